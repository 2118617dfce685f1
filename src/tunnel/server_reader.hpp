// The read side of a tunnel's server connection: reads the server in chunks of up to 65536
// bytes, cuts the stream into frames and hands each to the tunnel, one at a time.
#pragma once

#include "core/error.hpp"
#include "wire/server_message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <string_view>

namespace quarrix::tunnel {

inline constexpr std::size_t server_read_size = 65536;

// One tunnel's frame parser (its open and close kinds fixed).
using FrameParser = std::function<wire::ParseResult(std::string_view)>;

// Acts on one frame other than an error frame. The payload of a data frame stays valid until
// the handler has finished. An error is printed, and the next frame is handled.
using FrameHandler = std::function<boost::asio::awaitable<Result<void>>(const wire::ServerMessage&)>;

// Runs until the server ends the stream, a read fails, an error frame arrives, the start of
// the buffer can never become a frame, or the task is cancelled; prints what ended it (nothing
// for the end of the stream or a cancellation). Frames are handled strictly in order, the next
// one only after the handler of the previous one has finished.
boost::asio::awaitable<void> read_server_frames(boost::asio::ip::tcp::socket& server, FrameParser parse,
                                                FrameHandler handle);

}  // namespace quarrix::tunnel
