// The TCP tunnel: one local TCP connection per remote connection, bytes relayed both ways.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace quarrix::tcp_proxy {

// Takes over the server connection after the handshake and relays until the server link ends.
// Returns once every task it started has ended and every local connection is closed.
boost::asio::awaitable<void> run(boost::asio::ip::tcp::socket server, std::uint16_t local_port);

}  // namespace quarrix::tcp_proxy
