/*
 * Runs the relay's two listeners and the registry its links share. start binds the control and
 * HTTP ports and spawns one accept loop for each. Every accepted control connection becomes a
 * Link, held only by a weak pointer in links_. Every public HTTP connection is routed to a link by
 * the host label of its request head. Links call back here to check tokens, claim or release HTTP
 * names, and open public TCP or UDP ports from the configured range. stop closes both listeners,
 * which aborts the accept loops, then stops each live link.
 */
#include "relay/relay.hpp"

#include "platform/console.hpp"
#include "relay/http_route.hpp"
#include "relay/link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <random>

namespace quarrix::relay {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// With this token, awaited operations return an (error_code, result) tuple instead of throwing, so
// each caller checks ec itself.
constexpr auto token = asio::as_tuple(asio::use_awaitable);
constexpr auto http_head_limit = std::chrono::seconds(30);

std::string random_name() {
    // The generator is seeded once and shared by every call; each name is 8 characters drawn from
    // 36 letters and digits.
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string name;
    for (int i = 0; i < 8; ++i) name += letters[pick(generator)];
    return name;
}

Result<tcp::acceptor> listen_tcp(asio::io_context& context, const asio::ip::address& address,
                                 std::uint16_t port) {
    tcp::acceptor acceptor(context);
    boost::system::error_code ec;
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, and the first error's message is returned.
    // reuse_address lets a recently used port be bound again.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(ec.message());
    return acceptor;
}

Result<udp::socket> bind_udp(asio::io_context& context, const asio::ip::address& address,
                             std::uint16_t port) {
    udp::socket socket(context);
    boost::system::error_code ec;
    const udp::endpoint endpoint(address, port);
    socket.open(endpoint.protocol(), ec);
    if (!ec) socket.bind(endpoint, ec);
    if (ec) return Error(ec.message());
    return socket;
}

}  // namespace

asio::awaitable<void> accept_pause(asio::io_context& context) {
    // An accept that fails (too many open files, say) is retried after a pause, not at once.
    asio::steady_timer timer(context, std::chrono::milliseconds(100));
    co_await timer.async_wait(token);
}

Relay::Relay(asio::io_context& context, RelayOptions options, std::optional<std::set<std::string>> tokens,
             std::string rule_frames)
    : context_(context),
      options_(std::move(options)),
      tokens_(std::move(tokens)),
      rule_frames_(std::move(rule_frames)),
      control_(context),
      http_(context) {}

Result<void> Relay::start() {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(options_.bind, ec);
    if (ec) return Error("Неверный адрес --bind: " + options_.bind);
    auto control = listen_tcp(context_, address, options_.control_port);
    if (!control) {
        return Error("Не удалось занять порт управления " + options_.bind + ":" +
                     std::to_string(options_.control_port) + ": " + control.error().message());
    }
    auto http = listen_tcp(context_, address, options_.http_port);
    if (!http) {
        return Error("Не удалось занять HTTP-порт " + options_.bind + ":" +
                     std::to_string(options_.http_port) + ": " + http.error().message());
    }
    // Members are replaced only after both ports are bound. If the HTTP port fails, the local
    // control acceptor is destroyed and closed.
    control_ = std::move(*control);
    http_ = std::move(*http);
    // With port 0 in the options the system picked the port, so the real one is read back from the
    // listener.
    control_port_ = control_.local_endpoint().port();
    http_port_ = http_.local_endpoint().port();
    asio::co_spawn(context_, accept_clients(), asio::detached);
    asio::co_spawn(context_, accept_http(), asio::detached);
    return {};
}

void Relay::stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::system::error_code ignored;
    control_.close(ignored);
    http_.close(ignored);
    // The loop walks a copy, so it does not depend on links_ staying unchanged while each link
    // stops. Links already gone fail to lock and are skipped.
    auto links = links_;
    for (auto& [key, weak] : links) {
        if (auto link = weak.lock()) link->stop();
    }
    links_.clear();
}

bool Relay::token_accepted(std::string_view token) const {
    // With no token set, every token passes; otherwise the token must match an entry exactly.
    if (!tokens_) return true;
    return tokens_->contains(std::string(token));
}

Result<std::string> Relay::claim_http_name(const std::string& requested, const std::shared_ptr<Link>& link) {
    if (!requested.empty()) {
        // A requested name is refused only while its holder is alive. An entry whose link has
        // expired is taken over.
        auto found = http_names_.find(requested);
        if (found != http_names_.end() && !found->second.expired())
            return Error("Имя " + requested + " уже занято");
        http_names_[requested] = link;
        return requested;
    }
    // With no name requested, random names are drawn until one is free or stale. The loop has no
    // bound, but with 36^8 names a repeat is rare.
    for (;;) {
        std::string name = random_name();
        auto found = http_names_.find(name);
        if (found != http_names_.end() && !found->second.expired()) continue;
        http_names_[name] = link;
        return name;
    }
}

void Relay::release_http_name(const std::string& name) { http_names_.erase(name); }

Result<std::uint16_t> Relay::check_requested_port(std::uint16_t requested) const {
    if (requested < options_.port_from || requested > options_.port_to) {
        return Error("Порт " + std::to_string(requested) + " вне допустимого диапазона " +
                     std::to_string(options_.port_from) + "-" + std::to_string(options_.port_to));
    }
    return requested;
}

template <class Open>
Result<std::invoke_result_t<Open, std::uint16_t>> Relay::claim_port(std::uint16_t requested, Open open) {
    // An explicit port must lie inside the range. Any failure to open it is reported as the port
    // being taken.
    if (requested != 0) {
        if (auto checked = check_requested_port(requested); !checked) return std::move(checked).error();
        auto opened = open(requested);
        if (!opened) return Error("Порт " + std::to_string(requested) + " уже занят");
        return opened;
    }
    // For port 0, the range is walked from port_cursor_, which persists across calls, so each port
    // is tried once per call. Example: for range 20000-20002, count is 3; with the cursor at 4,
    // the tries are 20001, 20002, then 20000.
    const std::uint32_t count = std::uint32_t(options_.port_to) - options_.port_from + 1;
    for (std::uint32_t tries = 0; tries < count; ++tries) {
        const auto port = static_cast<std::uint16_t>(options_.port_from + port_cursor_ % count);
        ++port_cursor_;
        auto opened = open(port);
        if (opened) return opened;
    }
    return Error("Нет свободных портов в диапазоне " + std::to_string(options_.port_from) + "-" +
                 std::to_string(options_.port_to));
}

Result<tcp::acceptor> Relay::open_tcp_port(std::uint16_t requested) {
    const auto address = asio::ip::make_address(options_.bind);
    auto result =
        claim_port(requested, [&](std::uint16_t port) { return listen_tcp(context_, address, port); });
    if (!result) return std::move(result).error();
    return std::move(*result);
}

Result<udp::socket> Relay::open_udp_port(std::uint16_t requested) {
    const auto address = asio::ip::make_address(options_.bind);
    auto result =
        claim_port(requested, [&](std::uint16_t port) { return bind_udp(context_, address, port); });
    if (!result) return std::move(result).error();
    return std::move(*result);
}

asio::awaitable<void> Relay::accept_clients() {
    // self keeps the relay alive while the loop runs. A failed accept other than cancellation
    // pauses 100 ms and retries.
    auto self = shared_from_this();
    while (!stopped_) {
        auto [ec, socket] = co_await control_.async_accept(token);
        // A connection accepted just as stop runs is dropped rather than given a link.
        if (stopped_ || ec == asio::error::operation_aborted) break;
        if (ec) {
            co_await accept_pause(context_);
            continue;
        }
        auto link = std::make_shared<Link>(self, std::move(socket));
        // The entry is keyed by raw pointer and stores a weak reference, so the registry never
        // keeps a link alive.
        links_.emplace(link.get(), link);
        asio::co_spawn(context_, link->run(), asio::detached);
    }
}

asio::awaitable<void> Relay::accept_http() {
    auto self = shared_from_this();
    while (!stopped_) {
        auto [ec, socket] = co_await http_.async_accept(token);
        if (stopped_ || ec == asio::error::operation_aborted) break;
        if (ec) {
            co_await accept_pause(context_);
            continue;
        }
        // Each connection is routed on its own coroutine, so a slow head does not hold up
        // accepting others.
        asio::co_spawn(context_, route_http(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> Relay::route_http(tcp::socket socket) {
    auto self = shared_from_this();
    auto connection = std::make_shared<PublicConnection>(std::move(socket));
    boost::system::error_code ignored;
    connection->socket.set_option(tcp::no_delay(true), ignored);

    // A peer that never completes its head is closed after a while.
    auto routed = std::make_shared<bool>(false);
    asio::steady_timer limit(context_, http_head_limit);
    limit.async_wait([connection, routed](boost::system::error_code ec) {
        boost::system::error_code ignored_error;
        if (!ec && !*routed) connection->socket.close(ignored_error);
    });

    std::string head;
    std::vector<char> buffer(16384);
    std::optional<std::size_t> head_end;
    // Reading stops once the blank line ending the head is found or more than max_http_head bytes
    // have arrived. Bytes read past the head stay in `head`.
    while (!head_end && head.size() <= max_http_head) {
        auto [ec, n] = co_await connection->socket.async_read_some(asio::buffer(buffer), token);
        if (ec) {
            limit.cancel();
            co_return;
        }
        head.append(buffer.data(), n);
        head_end = find_head_end(head);
    }
    *routed = true;
    limit.cancel();
    // The head is too large when no end was found within the limit, or the end lies past it. The
    // peer gets that response and the send side is shut.
    if (!head_end || *head_end > max_http_head) {
        const std::string response = head_too_large_response();
        co_await asio::async_write(connection->socket, asio::buffer(response), token);
        connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }

    std::shared_ptr<Link> target;
    const std::string label = host_label(std::string_view(head).substr(0, *head_end));
    // The link named by the Host label gets the request. If nothing matches and exactly one name
    // is registered, that single link takes it whatever the host. An expired holder yields no
    // target and gets not-found.
    if (auto found = http_names_.find(label); found != http_names_.end()) target = found->second.lock();
    if (!target && http_names_.size() == 1) target = http_names_.begin()->second.lock();
    if (!target) {
        const std::string response = not_found_response();
        co_await asio::async_write(connection->socket, asio::buffer(response), token);
        connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }
    // The whole head, with any body bytes read along with it, goes to the link, so they can be
    // forwarded before further reads.
    target->adopt_http(std::move(connection), std::move(head));
}

}  // namespace quarrix::relay
