// Reading and setting the Content-Length line of a stored request head.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix::http_proxy {

// The number on the first Content-Length line; absent when there is no such line, when
// that line holds no number, or when the head is not UTF-8.
std::optional<std::uint64_t> extract_content_length(std::string_view head);

// The head with its first Content-Length line replaced by "Content-Length: {length}", or
// with that line added as the last header line when there is none. A head that is not
// UTF-8 comes back unchanged.
std::string set_content_length(std::string_view head, std::uint64_t length);

}  // namespace quarrix::http_proxy
