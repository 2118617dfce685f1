// Text replacement for PLAIN body rules.
#pragma once

#include <string>
#include <string_view>

namespace quarrix::http_proxy {

// Replaces every occurrence of `from` in `text` by `to`, left to right, without overlaps and
// without scanning replaced text again. An empty `from` puts `to` before every character
// (Unicode scalar value) and once at the end. `text` must be valid UTF-8.
std::string replace_plain(std::string_view text, std::string_view from, std::string_view to);

}  // namespace quarrix::http_proxy
