// The state of one TCP tunnel and the operations of its message loop and local readers.
//
// Ownership: a TcpTunnel is shared by the message loop and every local reader task; all of
// them run on the tunnel's strand, which guards `connections` (no mutex is needed: the table
// is only touched between suspensions). The counters are atomic.
#pragma once

#include "core/error.hpp"
#include "tunnel/byte_counters.hpp"
#include "tunnel/tunnel.hpp"
#include "wire/server_message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace quarrix::tcp_proxy {

inline constexpr std::size_t local_read_size = 32768;

// One local TCP connection opened for a remote connection. The table entry stands for its
// write side; its local reader task reads it. The socket closes when both have let it go.
struct LocalConnection {
    explicit LocalConnection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}

    // Shuts down the sending direction: the local service sees the end of the stream. While
    // the message loop is writing a payload, this waits until that write has finished.
    void drop_write_side();

    boost::asio::ip::tcp::socket socket;
    bool writing = false;           // the message loop is writing a payload to it
    bool shutdown_pending = false;  // drop_write_side was called during that write
};

// Connection id (as the frame's id text) -> the write side of its local connection.
using ConnectionTable = std::unordered_map<std::string, std::shared_ptr<LocalConnection>>;

struct TcpTunnel {
    TcpTunnel(boost::asio::ip::tcp::socket server, std::uint16_t port)
        : core(std::move(server)), local_port(port) {}

    // Removes the id's entry, whichever connection it holds, and drops its write side.
    void remove_entry(const std::string& id);

    tunnel::Tunnel core;
    ConnectionTable connections;
    tunnel::ByteCounters counters;
    std::uint16_t local_port;
};

// Acts on one parsed frame other than an error frame. The only error: the close frame after a
// refused local connect could not be queued.
boost::asio::awaitable<Result<void>> handle_server_message(const wire::ServerMessage& message,
                                                           const std::shared_ptr<TcpTunnel>& tunnel);

// Serves one local connection: everything it reads goes to the server as data frames for the
// id; when it ends, the server is told with a close frame and the id's entry is removed.
boost::asio::awaitable<void> local_reader_task(std::string id, std::shared_ptr<LocalConnection> connection,
                                               std::shared_ptr<TcpTunnel> tunnel);

}  // namespace quarrix::tcp_proxy
