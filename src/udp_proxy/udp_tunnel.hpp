// The state of one UDP tunnel: a local UDP socket per remote peer (connection id), the local
// reader tasks that send what the local service answers back to the server, and idle expiry.
//
// Ownership: a UdpTunnel is shared by the message loop, the idle sweeper and every local
// reader task, all running on the tunnel's strand, which guards `connections` and the
// activity stamps (they are only touched between suspensions, so no mutex is needed). The
// counters are atomic.
#pragma once

#include "tunnel/byte_counters.hpp"
#include "tunnel/tunnel.hpp"
#include "wire/server_message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace quarrix::udp_proxy {

inline constexpr std::size_t local_receive_size = 65535;

// How often the idle sweeper looks, and how long an id may go without traffic.
struct IdleTimings {
    std::chrono::milliseconds sweep_interval{10000};
    std::uint64_t idle_timeout_ms = 60000;
};

// Milliseconds since the Unix epoch by the wall clock; 0 before it.
std::uint64_t now_ms();

// How long an id has been idle at `now`; a stamp in the future (the clock went back) is 0.
inline std::uint64_t idle_for(std::uint64_t now, std::uint64_t last_active) {
    return now > last_active ? now - last_active : 0;
}

// The value stored for one connection id. The id's local reader task holds the same socket
// and stamp; the socket closes when both have let it go.
struct LocalUdpEntry {
    std::shared_ptr<boost::asio::ip::udp::socket> socket;
    std::shared_ptr<std::uint64_t> last_active;  // ms since the epoch of the id's last traffic
};

using ConnectionTable = std::unordered_map<std::string, LocalUdpEntry>;

struct UdpTunnel {
    UdpTunnel(boost::asio::ip::tcp::socket server, std::uint16_t port, IdleTimings t)
        : core(std::move(server)), local_port(port), timings(t) {}

    tunnel::Tunnel core;
    ConnectionTable connections;
    tunnel::ByteCounters counters;
    std::uint16_t local_port;
    IdleTimings timings;
};

// The id's local socket, created (bound, connected to 127.0.0.1:{port}, entered in the table,
// its reader task started) when the id has none; refreshes the id's stamp. Null when no socket
// could be had (the failure has been printed).
std::shared_ptr<boost::asio::ip::udp::socket> obtain_socket(const std::shared_ptr<UdpTunnel>& tunnel,
                                                            const std::string& id);

// Acts on one parsed frame other than an error frame.
boost::asio::awaitable<void> handle_server_message(const wire::ServerMessage& message,
                                                   const std::shared_ptr<UdpTunnel>& tunnel);

// Forwards every datagram that reaches the socket to the server as a data frame for the id.
boost::asio::awaitable<void> local_udp_reader_task(std::string id,
                                                   std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                                   std::shared_ptr<UdpTunnel> tunnel,
                                                   std::shared_ptr<std::uint64_t> last_active);

// Forgets ids idle for longer than the timeout, looking once per interval until the tunnel ends.
boost::asio::awaitable<void> idle_sweeper(std::shared_ptr<UdpTunnel> tunnel);

}  // namespace quarrix::udp_proxy
