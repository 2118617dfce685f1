// A data frame received from the server, as the tunnels see it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrix::wire {

enum class MessageKind { Open, Close, Data, Ping, Pong, Error };

struct ServerMessage {
    MessageKind kind = MessageKind::Pong;
    std::string id;            // Open, Close, Data: the id text (decoded with replacement)
    std::string_view payload;  // Data: a view into the parsed buffer, valid until it changes
    std::string text;          // Error: the server's text (decoded with replacement)
};

enum class ParseStatus {
    Incomplete,  // no whole frame yet; more bytes may complete it
    Malformed,   // the start of the buffer can never become a frame
    Frame,       // `message` holds a frame occupying `consumed` bytes
};

struct ParseResult {
    ParseStatus status = ParseStatus::Incomplete;
    ServerMessage message;
    std::size_t consumed = 0;
};

// The open and close kinds of a tunnel: "HTPO"/"HTPC", "TCPO"/"TCPC", or none (UDP).
struct TunnelKinds {
    std::string_view open;
    std::string_view close;
};

// The data-frame grammar shared by all tunnels. Looks at the start of `bytes` only and
// never modifies it; the caller removes `consumed` bytes.
ParseResult parse_data_frame(std::string_view bytes, TunnelKinds kinds);

}  // namespace quarrix::wire
