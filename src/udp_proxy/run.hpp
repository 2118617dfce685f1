// The UDP tunnel: one local UDP socket per remote peer, datagrams relayed both ways.
#pragma once

#include "udp_proxy/udp_tunnel.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace quarrix::udp_proxy {

// Takes over the server connection after the handshake and relays until the server link ends.
// Returns once every task it started (the idle sweeper included) has ended and every local
// socket is closed.
boost::asio::awaitable<void> run(boost::asio::ip::tcp::socket server, std::uint16_t local_port);

// The same with other idle timings.
boost::asio::awaitable<void> run(boost::asio::ip::tcp::socket server, std::uint16_t local_port,
                                 IdleTimings timings);

}  // namespace quarrix::udp_proxy
