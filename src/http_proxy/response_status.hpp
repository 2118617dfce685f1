// The status and the head length of a response from the local server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quarrix::http_proxy {

// The second space-separated field of the first line, when that line has ended (CR or LF)
// and the field is a decimal number up to 65535.
std::optional<std::uint16_t> parse_status_code(std::string_view bytes);

// The offset just past the first CR LF CR LF and the status code (0 when none can be read);
// absent while the head has not ended.
std::optional<std::pair<std::size_t, std::uint16_t>> split_response_headers(std::string_view bytes);

}  // namespace quarrix::http_proxy
