// Loopback fixtures for tunnel tests: a runtime for the code under test, connected socket
// pairs whose test end is driven with blocking calls under time limits, and local TCP and UDP
// services (echo services on a thread of their own, or listeners the test drives itself).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quarrix::test {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;
inline constexpr Millis default_timeout = 5s;

// A multi-threaded io_context that runs until destroyed.
class Runtime {
public:
    explicit Runtime(unsigned threads = 4);
    ~Runtime();
    boost::asio::io_context& context() { return context_; }

private:
    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

// One end of a TCP connection, driven with blocking calls that give up after a timeout.
class Peer {
public:
    explicit Peer(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

    void write(std::string_view bytes);
    // Exactly n bytes, or what arrived before the timeout or the end of the stream.
    std::string read_exactly(std::size_t n, Millis timeout = default_timeout);
    // Whatever arrives within `quiet` after the last byte (at most `timeout` in all).
    std::string read_for(Millis quiet, Millis timeout = default_timeout);
    // True when the peer closes its sending direction (after discarding any bytes) in time.
    bool wait_eof(Millis timeout = default_timeout);
    void shutdown_send();
    void close();
    boost::asio::ip::tcp::socket& socket() { return socket_; }
    // Puts bytes back in front of what arrives next.
    void unread(std::string_view bytes) { pending_.insert(0, bytes); }

private:
    // Waits up to `timeout` for bytes and appends them to pending_; false on timeout or end.
    bool fill(Millis timeout);

    boost::asio::ip::tcp::socket socket_;
    std::string pending_;
    bool eof_ = false;
};

// A connected loopback pair: `near` for the code under test (on its context), `far` for the test.
struct SocketPair {
    boost::asio::ip::tcp::socket near;
    Peer far;
};
SocketPair connected_pair(boost::asio::io_context& near_context);

// A TCP listener on 127.0.0.1 whose connections the test accepts and drives itself.
class TcpListener {
public:
    TcpListener();
    std::uint16_t port() const { return port_; }
    std::optional<Peer> accept(Millis timeout = default_timeout);

private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;
};

// A TCP echo service on 127.0.0.1, on a thread of its own: every connection gets back what it
// sends, and is closed when its client closes.
class TcpEchoService {
public:
    TcpEchoService();
    ~TcpEchoService();
    std::uint16_t port() const { return port_; }
    std::size_t accepted() const { return accepted_; }
    std::size_t open_connections() const { return open_; }
    // Waits until no connection is open; false on timeout.
    bool wait_all_closed(Millis timeout = default_timeout) const;

private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_;
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> open_{0};
    std::thread thread_;
};

// A UDP echo service on 127.0.0.1, on a thread of its own: each datagram goes back to its sender.
class UdpEchoService {
public:
    UdpEchoService();
    ~UdpEchoService();
    std::uint16_t port() const { return port_; }
    std::size_t datagrams() const { return datagrams_; }

private:
    boost::asio::io_context context_;
    boost::asio::ip::udp::socket socket_;
    std::uint16_t port_;
    std::atomic<std::size_t> datagrams_{0};
    std::thread thread_;
};

// A UDP socket on 127.0.0.1 that the test drives itself, playing a local UDP service.
class UdpPeer {
public:
    UdpPeer();
    std::uint16_t port() const { return socket_.local_endpoint().port(); }
    // One datagram and its sender, or nothing on timeout.
    std::optional<std::pair<std::string, boost::asio::ip::udp::endpoint>> receive(
        Millis timeout = default_timeout);
    void send_to(std::string_view bytes, const boost::asio::ip::udp::endpoint& to);

private:
    boost::asio::io_context context_;
    boost::asio::ip::udp::socket socket_;
};

// A frame the client sent, read from the test's end of the server connection.
struct ClientFrame {
    std::string kind;  // "MESG", "TCPC", "PONG", or "" when nothing (whole) arrived in time
    std::string id;
    std::string payload;  // MESG only
};
// Reads one frame. A "TCPC.{id}" has no end mark: its id is taken as the digits available
// within a short wait.
ClientFrame read_client_frame(Peer& server, Millis timeout = default_timeout);

// Descriptors and threads the process holds now.
std::size_t open_descriptor_count();
std::size_t thread_count();

// A loopback port that was just free: nothing listens on it, so connects are refused.
inline std::uint16_t unused_tcp_port() { return TcpListener().port(); }
inline std::uint16_t unused_udp_port() { return UdpPeer().port(); }

}  // namespace quarrix::test
