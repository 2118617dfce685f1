// The data-frame parser of the HTTP tunnel: its open and close frames are "HTPO" and "HTPC".
#pragma once

#include "wire/server_message.hpp"

#include <string_view>

namespace quarrix::http_proxy {

// Looks at the start of the accumulation buffer; never modifies it.
wire::ParseResult try_parse(std::string_view bytes);

}  // namespace quarrix::http_proxy
