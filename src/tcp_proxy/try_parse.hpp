// The data-frame parser of the TCP tunnel: its open and close frames are "TCPO" and "TCPC".
#pragma once

#include "wire/server_message.hpp"

#include <string_view>

namespace quarrix::tcp_proxy {

// Looks at the start of the accumulation buffer; never modifies it.
wire::ParseResult try_parse(std::string_view bytes);

}  // namespace quarrix::tcp_proxy
