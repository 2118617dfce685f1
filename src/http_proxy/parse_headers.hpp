// The questions the HTTP tunnel asks of a request head as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix::http_proxy {

// Header slots of the tunnel's head parser: a head with more header lines is refused.
inline constexpr std::size_t kRequestHeaderSlots = 64;

struct ParsedHead {
    std::string method;        // as written
    std::string path;          // the request target as written (bytes that are not UTF-8 become U+FFFD)
    std::size_t head_len = 0;  // bytes up to and including the empty line
    std::uint64_t content_length = 0;  // the last Content-Length line; 0 when absent or not a number
    bool websocket_upgrade = false;    // an Upgrade header names websocket

    friend bool operator==(const ParsedHead&, const ParsedHead&) = default;
};

// Absent while the bytes hold no complete head, and for a malformed head (including one
// with more than kRequestHeaderSlots header lines).
std::optional<ParsedHead> parse_headers(std::string_view bytes);

}  // namespace quarrix::http_proxy
