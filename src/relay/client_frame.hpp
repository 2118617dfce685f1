// The frames a client sends in the data phase, as the relay reads them:
//   "PONG"                          answer to a ping (four bytes, no full stop)
//   "MESG.{id}.{length}.{payload}"  bytes for public connection or peer {id}
//   "TCPC.{id}"                     the client closed TCP connection {id} (no full stop)
//   "HTPC.{id}."                    the client finished HTTP request {id}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarrix::relay {

// Every id the relay hands out has this many decimal digits (a zero-padded counter), so the
// end of a "TCPC.{id}" that ends a read is known without waiting for the next frame.
inline constexpr std::size_t id_width = 10;

// A connection id for counter value `n` (taken modulo 10^id_width).
std::string format_id(std::uint64_t n);

// The largest payload a client frame may announce; the client never sends more than one
// datagram (65535 bytes) in a frame. A larger length is a broken stream.
inline constexpr std::uint64_t max_client_payload = 1024 * 1024;

enum class ClientFrameKind { Pong, Data, TcpClose, HttpClose };

struct ClientFrame {
    ClientFrameKind kind = ClientFrameKind::Pong;
    std::string_view id;       // Data, TcpClose, HttpClose: a view into the parsed bytes
    std::string_view payload;  // Data: a view into the parsed bytes
};

enum class ClientParseStatus { Incomplete, Malformed, Frame };

struct ClientParseResult {
    ClientParseStatus status = ClientParseStatus::Incomplete;
    ClientFrame frame;
    std::size_t consumed = 0;
};

// Looks at the start of `bytes` only; the caller removes `consumed` bytes.
ClientParseResult parse_client_frame(std::string_view bytes);

}  // namespace quarrix::relay
