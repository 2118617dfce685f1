/*
 * Delegates every parse to wire::parse_data_frame with a value-initialized second argument.
 */
#include "udp_proxy/try_parse.hpp"

namespace quarrix::udp_proxy {

wire::ParseResult try_parse(std::string_view bytes) { return wire::parse_data_frame(bytes, {}); }

}  // namespace quarrix::udp_proxy
