/*
 * Implements the UDP relay: each connection id from the server maps to a local UDP socket
 * connected to the loopback port, whose reader task sends datagrams back as data frames. Incoming
 * data frames reuse or create that socket; both directions refresh a shared millisecond stamp, and
 * idle_sweeper drops table entries whose stamp is too old.
 */
#include "udp_proxy/udp_tunnel.hpp"

#include "platform/console.hpp"
#include "wire/frame_builder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace quarrix::udp_proxy {

namespace asio = boost::asio;
using asio::ip::udp;

// Splits the duration into whole seconds and the remaining nanoseconds so the result is in
// milliseconds whatever the clock's tick; e.g. 3 s plus 250000000 ns gives 3250.
std::uint64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch gives 0 rather than a wrapped unsigned value.
    if (since_epoch.count() < 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1000 +
           static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

std::shared_ptr<udp::socket> obtain_socket(const std::shared_ptr<UdpTunnel>& tunnel, const std::string& id) {
    if (auto it = tunnel->connections.find(id); it != tunnel->connections.end()) {
        *it->second.last_active = now_ms();
        return it->second.socket;
    }

    // Created on the tunnel's strand so its completions run there with the other tasks.
    auto socket = std::make_shared<udp::socket>(tunnel->core.strand());
    boost::system::error_code ec;
    socket->open(udp::v4(), ec);
    // Binding to port 0 lets the system pick a local port; connect then fixes the peer so
    // async_send and async_receive need no endpoint.
    if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) {
        console::err("Не удалось забиндить локальный UDP-сокет: " + ec.message() + "\n");
        return nullptr;
    }
    socket->connect(udp::endpoint(asio::ip::address_v4::loopback(), tunnel->local_port), ec);
    if (ec) {
        console::err("Не удалось привязать локальный UDP к 127.0.0.1:" + std::to_string(tunnel->local_port) +
                     ": " + ec.message() + "\n");
        return nullptr;
    }

    auto last_active = std::make_shared<std::uint64_t>(now_ms());
    // The reader is started before the entry is stored; a refused spawn (tunnel stopping) leaves
    // no table entry.
    if (!tunnel->core.spawn(local_udp_reader_task(id, socket, tunnel, last_active))) return nullptr;
    tunnel->connections.emplace(id, LocalUdpEntry{socket, last_active});
    return socket;
}

asio::awaitable<void> handle_server_message(const wire::ServerMessage& message,
                                            const std::shared_ptr<UdpTunnel>& tunnel) {
    switch (message.kind) {
        case wire::MessageKind::Data: {
            auto socket = obtain_socket(tunnel, message.id);
            if (!socket) co_return;  // the datagram is lost
            auto [ec, n] =
                co_await socket->async_send(asio::buffer(message.payload.data(), message.payload.size()),
                                            asio::as_tuple(asio::use_awaitable));
            // After the suspension the tunnel may be ending; on_stop has then already emptied the
            // table, so nothing more is touched.
            if (tunnel->core.stopping()) co_return;
            if (!ec) {
                tunnel->counters.add_sent(message.payload.size());
                tunnel->counters.print_stats();
            } else {
                console::err("Ошибка отправки в локальный UDP-порт " + std::to_string(tunnel->local_port) +
                             " (connId=" + message.id + "): " + ec.message() + "\n");
                // Erasing drops the table's share; the reader task still holds the socket until it
                // ends.
                tunnel->connections.erase(message.id);
            }
            break;
        }
        case wire::MessageKind::Ping: co_await tunnel->core.send(wire::build_pong()); break;
        case wire::MessageKind::Open:
        case wire::MessageKind::Close:
        case wire::MessageKind::Pong:
        case wire::MessageKind::Error: break;
    }
}

asio::awaitable<void> local_udp_reader_task(std::string id, std::shared_ptr<udp::socket> socket,
                                            std::shared_ptr<UdpTunnel> tunnel,
                                            std::shared_ptr<std::uint64_t> last_active) {
    // Catches a task that starts only after stop, which the cancel signal would have missed.
    if (tunnel->core.stopping()) co_return;
    std::vector<char> buffer(local_receive_size);
    for (;;) {
        auto [ec, n] =
            co_await socket->async_receive(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (tunnel->core.stopping()) co_return;
        if (ec) {
            console::err("Ошибка чтения локального UDP-сокета " + id + ": " + ec.message() + "\n");
            tunnel->connections.erase(id);  // whichever socket the id has now
            co_return;
        }
        *last_active = now_ms();
        tunnel->counters.add_received(n);
        tunnel->counters.print_stats();
        // A failed send means the queue is closed or the tunnel is stopping, so the reader ends.
        if (!co_await tunnel->core.send(wire::build_data_frame(id, std::string_view(buffer.data(), n))))
            co_return;
    }
}

asio::awaitable<void> idle_sweeper(std::shared_ptr<UdpTunnel> tunnel) {
    asio::steady_timer timer(tunnel->core.strand());
    for (;;) {
        timer.expires_after(tunnel->timings.sweep_interval);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (tunnel->core.stopping() || ec) co_return;
        const std::uint64_t now = now_ms();
        for (auto it = tunnel->connections.begin(); it != tunnel->connections.end();) {
            // E.g. with the default 60000 ms timeout, a stamp 60001 ms old is erased and one
            // exactly 60000 ms old survives.
            if (idle_for(now, *it->second.last_active) > tunnel->timings.idle_timeout_ms) {
                console::err("UDP: connId=" + it->first + " закрыт по idle-таймауту\n");
                it = tunnel->connections.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace quarrix::udp_proxy
