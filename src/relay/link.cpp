/*
 * Serves one client connection of the relay. run times and runs the handshake: EHLO, AUTH, OPTS,
 * the rules, then CONN. It then starts a writer that drains the frame queue onto the control
 * socket and a ping loop. By protocol it also starts a TCP acceptor, or a UDP receiver and a
 * sweeper, while run itself reads client frames. Public connections and UDP peers get fixed-width
 * ids, and their bytes travel as frames through the shared queue. The client's frames are routed
 * back by those ids. stop tears everything down, and each task checks stopping_ after each wait.
 */
#include "relay/link.hpp"

#include "core/unicode.hpp"
#include "platform/console.hpp"
#include "relay/relay.hpp"
#include "tunnel/frame_buffer.hpp"
#include "wire/frame_builder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <vector>

namespace quarrix::relay {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

// The whole handshake must finish within this time, or a timer stops the link.
constexpr auto handshake_limit = std::chrono::seconds(30);
// A reply that nothing from the client follows must reach the client alone.
constexpr auto reply_gap = std::chrono::milliseconds(50);
// Each handshake packet must fit in one read of this size.
constexpr std::size_t packet_read_size = 4096;
constexpr std::size_t client_read_size = 65536;
constexpr std::size_t public_read_size = 32768;
constexpr std::size_t datagram_size = 65536;
// An idle peer is removed at the first sweep after 60 silent seconds. Sweeps run every 10 seconds,
// so the removal comes about 60 to 70 seconds after its last datagram.
constexpr auto udp_idle_limit = std::chrono::seconds(60);
constexpr auto udp_sweep_interval = std::chrono::seconds(10);

// Completion token that returns the error code next to the result instead of throwing.
constexpr auto token = asio::as_tuple(asio::use_awaitable);

// An open or close frame ends only where the next frame begins: the skipped "PONG." that
// follows it ends it even when nothing else is queued behind it.
std::string open_or_close(std::string_view kind, const std::string& id) {
    // open_or_close("TCPO", "0000000007") gives "TCPO.0000000007PONG.".
    return std::string(kind) + "." + id + "PONG.";
}

}  // namespace

Link::Link(std::shared_ptr<Relay> relay, tcp::socket control)
    : relay_(std::move(relay)),
      control_(std::move(control)),
      queue_(control_.get_executor()),
      handshake_timer_(control_.get_executor()),
      ping_timer_(control_.get_executor()),
      sweep_timer_(control_.get_executor()) {
    boost::system::error_code ec;
    const auto remote = control_.remote_endpoint(ec);
    // peer_ names the client in log lines, and is "?" when the remote endpoint cannot be read.
    peer_ = ec ? "?" : remote.address().to_string() + ":" + std::to_string(remote.port());
    // Nagle's algorithm is turned off, so small replies and frames are sent without delay.
    control_.set_option(tcp::no_delay(true), ec);
}

void Link::log(const std::string& text) const { console::err("Клиент " + peer_ + ": " + text + "\n"); }

// Tasks are detached on the control socket's executor. Each spawned task holds the link itself
// through shared_from_this.
void Link::spawn(asio::awaitable<void> task) {
    asio::co_spawn(control_.get_executor(), std::move(task), asio::detached);
}

// Skips counter values whose id is still held by a public connection or a UDP peer. This matters
// once format_id wraps the counter modulo 10^10.
std::string Link::next_id() {
    for (;;) {
        std::string id = format_id(++id_counter_);
        if (!connections_.contains(id) && !udp_peers_.contains(id)) return id;
    }
}

// ---- handshake ----------------------------------------------------------------------------

asio::awaitable<std::optional<std::string>> Link::read_packet() {
    // The client sends each packet with one write and waits for the answer before the next.
    std::array<char, packet_read_size> buffer;
    auto [ec, n] = co_await control_.async_read_some(asio::buffer(buffer), token);
    if (ec || n == 0) co_return std::nullopt;
    // Any received packet counts as activity for the ping check.
    last_heard_ = Clock::now();
    // Trimming means a trailing newline from the client does not change the packet.
    co_return std::string(unicode::trim_white_space(std::string_view(buffer.data(), n)));
}

asio::awaitable<bool> Link::write_control(const std::string& bytes) {
    auto [ec, n] = co_await asio::async_write(control_, asio::buffer(bytes), token);
    co_return !ec;
}

asio::awaitable<void> Link::pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(control_.get_executor(), duration);
    co_await timer.async_wait(token);
}

asio::awaitable<void> Link::refuse(std::string reason) {
    log("отказ: " + reason);
    const std::string packet = "ERRR." + reason;
    co_await write_control(packet);
    boost::system::error_code ignored;
    // The send side is shut after the reason is written, so the client reads the ERRR packet and
    // then end of stream.
    control_.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<bool> Link::handshake() {
    auto hello = co_await read_packet();
    if (!hello) co_return false;
    const auto version = parse_hello(*hello);
    if (!version) {
        co_await refuse("Ожидался пакет EHLO");
        co_return false;
    }
    if (*version != 1) {
        co_await refuse("Несовместимые версии. Требуется обновление приложения");
        co_return false;
    }
    // Only version 1 is accepted, and the reply echoes it.
    if (!co_await write_control(std::string("EHLO.1"))) co_return false;

    auto auth = co_await read_packet();
    if (!auth) co_return false;
    // The token is everything after "AUTH.", and the relay decides whether it is accepted.
    if (!auth->starts_with("AUTH.") || !relay_->token_accepted(std::string_view(*auth).substr(5))) {
        {
            co_await refuse("Токен не валиден");
            co_return false;
        }
    }
    if (!co_await write_control(std::string("AUTH.OK"))) co_return false;

    auto options = co_await read_packet();
    if (!options) co_return false;
    auto request = parse_tunnel_request(*options);
    if (!request) {
        co_await refuse(request.error().message());
        co_return false;
    }
    // The request is stored before claiming, because claim_tunnel reads request_ to choose the
    // name or port.
    request_ = *request;
    if (auto claimed = claim_tunnel(); !claimed) {
        co_await refuse(claimed.error().message());
        co_return false;
    }
    if (!co_await write_control(std::string("OPTS.OK"))) co_return false;
    // The client reads "OPTS.OK" with one read: the rules must not share it.
    co_await pause(reply_gap);
    // Non-HTTP tunnels get only the end marker, so every client reads a rule list.
    const std::string rules =
        request_.proto == TunnelProto::Http ? relay_->rule_frames() : std::string("RULE.0.");
    if (!co_await write_control(rules)) co_return false;

    auto connect = co_await read_packet();
    // Anything other than exactly "CONN" ends the handshake without a reply.
    if (!connect || *connect != "CONN") co_return false;
    const std::string reply = "CONN." + address_;
    if (!co_await write_control(reply)) co_return false;
    // Nor may the first data frame share the address reply.
    co_await pause(reply_gap);
    // The handshake timer may have stopped the link during the pause.
    co_return !stopping_;
}

Result<void> Link::claim_tunnel() {
    const RelayOptions& settings = relay_->options();
    switch (request_.proto) {
        case TunnelProto::Http: {
            auto name = relay_->claim_http_name(request_.host_name, shared_from_this());
            if (!name) return std::move(name).error();
            // The granted name is kept so that stop can release it.
            http_name_ = *name;
            address_ = "http://" + http_name_ + "." + settings.public_host + ":" +
                       std::to_string(relay_->http_port());
            return {};
        }
        case TunnelProto::Tcp: {
            auto listener = relay_->open_tcp_port(request_.port);
            if (!listener) return std::move(listener).error();
            tcp_listener_.emplace(std::move(*listener));
            // The address carries the port actually bound, which is the one to publish when the
            // request asked for any port (0).
            address_ = settings.public_host + ":" + std::to_string(tcp_listener_->local_endpoint().port());
            return {};
        }
        case TunnelProto::Udp: {
            auto socket = relay_->open_udp_port(request_.port);
            if (!socket) return std::move(socket).error();
            udp_socket_.emplace(std::move(*socket));
            address_ = settings.public_host + ":" + std::to_string(udp_socket_->local_endpoint().port());
            return {};
        }
    }
    return Error("Неизвестный протокол");
}

// ---- the link -----------------------------------------------------------------------------

asio::awaitable<void> Link::run() {
    // self keeps the link alive for the whole of run, including the final stop.
    auto self = shared_from_this();
    last_heard_ = Clock::now();
    handshake_timer_.expires_after(handshake_limit);
    // The timer holds only a weak pointer, so it never keeps a finished link alive. A cancelled
    // wait arrives with ec set and does nothing.
    handshake_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;
        if (auto link = weak.lock()) {
            link->log("рукопожатие не завершено вовремя");
            link->stop();
        }
    });
    const bool ready = co_await handshake();
    handshake_timer_.cancel();
    if (!ready) {
        stop();
        co_return;
    }
    log(std::string(proto_word(request_.proto)) + "-туннель " + address_);

    // The background tasks start only after a successful handshake, so no frame goes out before
    // the CONN reply.
    spawn(writer());
    spawn(ping_loop());
    if (tcp_listener_) spawn(accept_tcp());
    if (udp_socket_) {
        spawn(receive_udp());
        spawn(sweep_udp());
    }
    // The client reader runs in this coroutine. However it returns, the whole link stops.
    co_await read_client();
    stop();
}

void Link::stop() {
    // Repeated calls return at once; writer and run both call stop on their way out.
    if (stopping_) return;
    stopping_ = true;
    boost::system::error_code ignored;
    handshake_timer_.cancel();
    ping_timer_.cancel();
    sweep_timer_.cancel();
    if (tcp_listener_) tcp_listener_->close(ignored);
    if (udp_socket_) udp_socket_->close(ignored);
    // Public sockets are closed and the maps cleared, so pending reads fail and the tasks see
    // stopping_.
    for (auto& [id, connection] : connections_) connection->socket.close(ignored);
    connections_.clear();
    udp_peers_.clear();
    udp_ids_.clear();
    queue_.close();
    // The client connection closes last: once the client sees it end, the public side is gone.
    control_.close(ignored);
    if (!http_name_.empty()) relay_->release_http_name(http_name_);
    relay_->forget_link(this);
    if (!address_.empty()) log("отключён, туннель " + address_ + " закрыт");
}

asio::awaitable<bool> Link::send(std::string frame) {
    // Frames offered after stop are refused, and the callers end their loops on false.
    if (stopping_) co_return false;
    co_return co_await queue_.push(std::move(frame));
}

asio::awaitable<void> Link::writer() {
    auto self = shared_from_this();
    for (;;) {
        std::optional<std::string> frame = co_await queue_.pop();
        // The writer ends on a missing frame or on stopping, and then stops the link.
        if (!frame || stopping_) break;
        auto [ec, n] = co_await asio::async_write(control_, asio::buffer(*frame), token);
        if (ec) {
            // Errors caused by stop closing the socket are not logged.
            if (!stopping_) log("ошибка записи: " + ec.message());
            break;
        }
    }
    stop();
}

asio::awaitable<void> Link::ping_loop() {
    auto self = shared_from_this();
    const auto interval = relay_->options().ping;
    while (!stopping_) {
        ping_timer_.expires_after(interval);
        co_await ping_timer_.async_wait(token);
        if (stopping_) break;
        // With ping interval p, a client last heard more than 3p ago is dropped. With p = 10 s, a
        // silent client goes 30 to 40 s after it was last heard, depending on where the tick
        // falls.
        if (Clock::now() - last_heard_ > 3 * interval) {
            log("клиент молчит дольше трёх интервалов пинга, отключаю");
            stop();
            break;
        }
        // The ping waits for room on its own, so that a full queue never delays the check.
        if (ping_waiting_) continue;
        // ping_waiting_ keeps at most one ping waiting or queued at a time.
        ping_waiting_ = true;
        spawn(send_ping());
    }
}

asio::awaitable<void> Link::send_ping() {
    auto self = shared_from_this();
    co_await send("PING.");
    // Cleared once the push finishes, whether or not it succeeded.
    ping_waiting_ = false;
}

asio::awaitable<void> Link::read_client() {
    tunnel::FrameBuffer buffer;
    while (!stopping_) {
        auto space = buffer.prepare(client_read_size);
        auto [ec, n] = co_await control_.async_read_some(asio::buffer(space.data(), client_read_size), token);
        if (stopping_) co_return;
        if (ec) {
            if (ec != asio::error::eof) log("ошибка чтения: " + ec.message());
            co_return;
        }
        last_heard_ = Clock::now();
        buffer.commit(n);
        // Handles every complete frame in the buffer before the next read. An incomplete frame
        // breaks this loop and waits for more bytes.
        for (;;) {
            const ClientParseResult result = parse_client_frame(buffer.data());
            if (result.status == ClientParseStatus::Incomplete) break;
            // A malformed frame ends the reader, and so the link, because the byte stream cannot
            // be resynchronised.
            if (result.status == ClientParseStatus::Malformed) {
                log("некорректный кадр от клиента");
                co_return;
            }
            // Consuming only moves the start: the frame's views stay valid until the next read.
            buffer.consume(result.consumed);
            co_await handle(result.frame);
            if (stopping_) co_return;
        }
    }
}

asio::awaitable<void> Link::handle(const ClientFrame& frame) {
    // The id is copied because the frame's views point into the read buffer, which the next read
    // may change.
    const std::string id(frame.id);
    switch (frame.kind) {
        case ClientFrameKind::Pong: co_return;
        case ClientFrameKind::Data: {
            // On a UDP tunnel every data frame is for a peer. Frames for unknown or swept ids are
            // dropped, and send errors are ignored.
            if (udp_socket_) {
                auto peer = udp_peers_.find(id);
                if (peer == udp_peers_.end()) co_return;
                peer->second.last_active = Clock::now();
                const udp::endpoint endpoint = peer->second.endpoint;
                co_await udp_socket_->async_send_to(asio::buffer(frame.payload), endpoint, token);
                co_return;
            }
            auto found = connections_.find(id);
            // Data for an unknown connection, or one whose write side is done, is dropped.
            if (found == connections_.end() || found->second->write_done) co_return;
            auto connection = found->second;
            auto [ec, n] = co_await asio::async_write(connection->socket, asio::buffer(frame.payload), token);
            if (ec && !stopping_) {
                // The public side is gone: close it; its reader tells the client.
                boost::system::error_code ignored;
                // Marking write_done lets forget_if_done remove the connection once its reader has
                // also finished.
                connection->write_done = true;
                connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
            }
            co_return;
        }
        case ClientFrameKind::TcpClose:
        case ClientFrameKind::HttpClose: {
            // Every byte before the close has been written: frames are handled in order and
            // each write completes before the next frame is read.
            auto found = connections_.find(id);
            if (found == connections_.end()) co_return;
            auto connection = found->second;
            connection->write_done = true;
            connection->client_closed = true;
            boost::system::error_code ignored;
            connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
            // The entry is removed only if the public reader has already ended; otherwise the
            // reader removes it later.
            forget_if_done(id, connection);
            co_return;
        }
    }
}

void Link::forget_if_done(const std::string& id, const std::shared_ptr<PublicConnection>& connection) {
    // A connection is forgotten only when both directions are done: the reader has ended, and the
    // client closed or a write failed.
    if (!connection->read_done || !connection->write_done) return;
    boost::system::error_code ignored;
    connection->socket.close(ignored);
    auto found = connections_.find(id);
    // Erases the entry only when the id still maps to this same connection object.
    if (found != connections_.end() && found->second == connection) connections_.erase(found);
}

// ---- TCP and HTTP public connections ------------------------------------------------------

asio::awaitable<void> Link::accept_tcp() {
    auto self = shared_from_this();
    while (!stopping_) {
        auto [ec, socket] = co_await tcp_listener_->async_accept(token);
        if (stopping_) break;
        if (ec) {
            // operation_aborted means the listener was closed. Other accept errors wait in
            // accept_pause and then try again.
            if (ec == asio::error::operation_aborted) break;
            co_await accept_pause(relay_->context());
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<PublicConnection>(std::move(socket));
        std::string id = next_id();
        connections_.emplace(id, connection);
        // The reader announces the connection to the client before relaying any of its bytes.
        spawn(public_reader(std::move(id), std::move(connection), {}));
    }
}

void Link::adopt_http(std::shared_ptr<PublicConnection> connection, std::string head) {
    // head holds bytes already read from the connection, and the reader forwards them first.
    if (stopping_) return;
    std::string id = next_id();
    connections_.emplace(id, connection);
    spawn(public_reader(std::move(id), std::move(connection), std::move(head)));
}

asio::awaitable<void> Link::public_reader(std::string id, std::shared_ptr<PublicConnection> connection,
                                          std::string first_bytes) {
    auto self = shared_from_this();
    const bool http = request_.proto == TunnelProto::Http;
    // The open frame goes first so the client knows the id before any data for it. HTTP uses HTPO
    // and HTPC, TCP uses TCPO and TCPC.
    if (!co_await send(open_or_close(http ? "HTPO" : "TCPO", id))) co_return;
    if (!first_bytes.empty() && !co_await send(wire::build_data_frame(id, first_bytes))) co_return;
    // Releases the head's memory before the long-running read loop.
    first_bytes = {};
    std::vector<char> buffer(public_read_size);
    for (;;) {
        auto [ec, n] = co_await connection->socket.async_read_some(asio::buffer(buffer), token);
        if (ec || stopping_) break;
        // Waits while the queue is full: the socket is not read meanwhile.
        if (!co_await send(wire::build_data_frame(id, std::string_view(buffer.data(), n)))) co_return;
    }
    // After stop no close frame is sent, and the socket is left to stop's cleanup.
    if (stopping_) co_return;
    connection->read_done = true;
    // No close frame is sent when the client has already closed this id itself.
    if (!connection->client_closed) co_await send(open_or_close(http ? "HTPC" : "TCPC", id));
    forget_if_done(id, connection);
}

// ---- UDP ----------------------------------------------------------------------------------

asio::awaitable<void> Link::receive_udp() {
    auto self = shared_from_this();
    std::vector<char> buffer(datagram_size);
    while (!stopping_) {
        udp::endpoint from;
        auto [ec, n] = co_await udp_socket_->async_receive_from(asio::buffer(buffer), from, token);
        if (stopping_ || ec == asio::error::operation_aborted) break;
        if (ec) continue;  // e.g. an ICMP error for an earlier reply
        // A new source endpoint gets an id and a peer record. The two maps are kept in step, so
        // replies find the endpoint and datagrams find the id.
        auto known = udp_ids_.find(from);
        std::string id;
        if (known == udp_ids_.end()) {
            id = next_id();
            udp_ids_.emplace(from, id);
            udp_peers_.emplace(id, UdpPeer{from, Clock::now()});
        } else {
            id = known->second;
            udp_peers_[id].last_active = Clock::now();
        }
        // Waits while the queue is full; datagrams that arrive meanwhile wait in the socket
        // and are dropped by the system when its buffer is full.
        if (!co_await send(wire::build_data_frame(id, std::string_view(buffer.data(), n)))) break;
    }
}

asio::awaitable<void> Link::sweep_udp() {
    auto self = shared_from_this();
    while (!stopping_) {
        sweep_timer_.expires_after(udp_sweep_interval);
        co_await sweep_timer_.async_wait(token);
        if (stopping_) break;
        const auto now = Clock::now();
        for (auto peer = udp_peers_.begin(); peer != udp_peers_.end();) {
            if (now - peer->second.last_active > udp_idle_limit) {
                // The endpoint mapping goes too, so a later datagram from the same endpoint gets a
                // new id.
                udp_ids_.erase(peer->second.endpoint);
                peer = udp_peers_.erase(peer);
            } else {
                ++peer;
            }
        }
    }
}

}  // namespace quarrix::relay
