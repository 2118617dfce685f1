/*
 * Does the per-connection work of the TCP tunnel. Server frames open a loopback connection to
 * local_port, write payloads into it, or shut its write side. A reader task per connection
 * forwards local bytes as data frames and sends a close frame when the local side ends. Everything
 * runs on the tunnel strand, so the table changes only between suspensions. The writing and
 * shutdown_pending flags delay a half-close until an in-flight write has finished.
 */
#include "tcp_proxy/tcp_tunnel.hpp"

#include "platform/console.hpp"
#include "wire/frame_builder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <memory>
#include <vector>

namespace quarrix::tcp_proxy {

namespace asio = boost::asio;
using asio::ip::tcp;

void LocalConnection::drop_write_side() {
    // write_payload calls this again once its write completes.
    if (writing) {
        shutdown_pending = true;
        return;
    }
    boost::system::error_code ignored;
    // Errors are ignored, for example when on_stop has already closed the socket.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void TcpTunnel::remove_entry(const std::string& id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    // Moved out before the erase; the reader task keeps its own reference and goes on reading
    // until the local side ends.
    auto connection = std::move(it->second);
    connections.erase(it);
    connection->drop_write_side();
}

namespace {

asio::awaitable<Result<void>> open_connection(const std::string& id,
                                              const std::shared_ptr<TcpTunnel>& tunnel) {
    // Created on the strand so its completions resume there.
    tcp::socket socket(tunnel->core.strand());
    const tcp::endpoint local(asio::ip::address_v4::loopback(), tunnel->local_port);
    auto [ec] = co_await socket.async_connect(local, asio::as_tuple(asio::use_awaitable));
    // The tunnel may have ended during the connect; the new socket is then just destroyed.
    if (tunnel->core.stopping()) co_return Result<void>{};
    if (ec) {
        console::err("Не удалось подключиться к локальному порту " + std::to_string(tunnel->local_port) +
                     ": " + ec.message() + "\n");
        // A refused connect is reported with a close frame; failing to queue it is the only error
        // returned to the message loop.
        if (!co_await tunnel->core.send(wire::build_tcp_close(id)))
            co_return Error("очередь кадров к серверу закрыта");
        co_return Result<void>{};
    }
    auto connection = std::make_shared<LocalConnection>(std::move(socket));
    tunnel->remove_entry(id);  // a connection already open under this id loses its entry
    tunnel->connections.emplace(id, connection);
    // The reader gets its own copies of the id and both shared pointers.
    tunnel->core.spawn(local_reader_task(id, connection, tunnel));
    co_return Result<void>{};
}

asio::awaitable<void> write_payload(const std::string& id, std::string_view payload,
                                    const std::shared_ptr<TcpTunnel>& tunnel) {
    auto it = tunnel->connections.find(id);
    if (it == tunnel->connections.end()) co_return;  // unknown id: the payload is dropped
    // Copied so the connection outlives its entry if the entry is removed during the write.
    std::shared_ptr<LocalConnection> connection = it->second;

    // Set across the suspension so that a drop_write_side arriving meanwhile is deferred.
    connection->writing = true;
    auto [ec, n] =
        co_await asio::async_write(connection->socket, asio::buffer(payload.data(), payload.size()),
                                   asio::as_tuple(asio::use_awaitable));
    connection->writing = false;
    if (tunnel->core.stopping()) co_return;
    if (!ec) {
        tunnel->counters.add_sent(payload.size());
        tunnel->counters.print_stats();
        // Applies a half-close that was requested during the write.
        if (connection->shutdown_pending) connection->drop_write_side();
        co_return;
    }
    console::err("Ошибка записи в локальное подключение " + id + ": " + ec.message() + "\n");
    // Only the message loop opens connections, so the entry still holds this connection
    // unless its reader removed it meanwhile.
    auto current = tunnel->connections.find(id);
    if (current != tunnel->connections.end() && current->second == connection) tunnel->remove_entry(id);
    // The close frame is sent even if the entry was already gone.
    co_await tunnel->core.send(wire::build_tcp_close(id));
}

}  // namespace

asio::awaitable<Result<void>> handle_server_message(const wire::ServerMessage& message,
                                                    const std::shared_ptr<TcpTunnel>& tunnel) {
    switch (message.kind) {
        // Data is awaited here, so this handler returns only after the payload is written.
        case wire::MessageKind::Open: co_return co_await open_connection(message.id, tunnel);
        case wire::MessageKind::Close: tunnel->remove_entry(message.id); break;
        case wire::MessageKind::Data: co_await write_payload(message.id, message.payload, tunnel); break;
        case wire::MessageKind::Ping: co_await tunnel->core.send(wire::build_pong()); break;
        case wire::MessageKind::Pong:
        // Pong and error frames need no action.
        case wire::MessageKind::Error: break;
    }
    co_return Result<void>{};
}

asio::awaitable<void> local_reader_task(std::string id, std::shared_ptr<LocalConnection> connection,
                                        std::shared_ptr<TcpTunnel> tunnel) {
    // The tunnel may have stopped before this task first ran.
    if (tunnel->core.stopping()) co_return;
    // One buffer is reused for every read; each data frame copies only its first n bytes.
    std::vector<char> buffer(local_read_size);
    for (;;) {
        auto [ec, n] = co_await connection->socket.async_read_some(asio::buffer(buffer),
                                                                   asio::as_tuple(asio::use_awaitable));
        if (tunnel->core.stopping()) co_return;
        if (ec) {
            // End of stream is the normal finish and is not logged.
            if (ec != asio::error::eof)
                console::err("Ошибка чтения от локального подключения " + id + ": " + ec.message() + "\n");
            // The close frame goes out before the entry is removed; remove_entry also shuts the
            // write side of whatever the id's entry holds.
            co_await tunnel->core.send(wire::build_tcp_close(id));
            tunnel->remove_entry(id);
            co_return;
        }
        tunnel->counters.add_received(n);
        tunnel->counters.print_stats();
        // A closed frame queue ends the reader without a close frame.
        if (!co_await tunnel->core.send(wire::build_data_frame(id, std::string_view(buffer.data(), n))))
            co_return;
    }
}

}  // namespace quarrix::tcp_proxy
