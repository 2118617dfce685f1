/*
 * Hands the buffer to the shared data-frame parser with this tunnel's tags.
 */
#include "http_proxy/try_parse.hpp"

namespace quarrix::http_proxy {

wire::ParseResult try_parse(std::string_view bytes) {
    return wire::parse_data_frame(bytes, {"HTPO", "HTPC"});
}

}  // namespace quarrix::http_proxy
