// The data-frame parser of the UDP tunnel, which has no open or close frames: a
// conversation is known only by the id of its data frames.
#pragma once

#include "wire/server_message.hpp"

#include <string_view>

namespace quarrix::udp_proxy {

// Looks at the start of the accumulation buffer; never modifies it.
wire::ParseResult try_parse(std::string_view bytes);

}  // namespace quarrix::udp_proxy
