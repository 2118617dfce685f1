/*
 * Uses the shared data-frame parser with the TCP tunnel's open and close tags.
 */
#include "tcp_proxy/try_parse.hpp"

namespace quarrix::tcp_proxy {

wire::ParseResult try_parse(std::string_view bytes) {
    return wire::parse_data_frame(bytes, {"TCPO", "TCPC"});
}

}  // namespace quarrix::tcp_proxy
