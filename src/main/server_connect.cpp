/*
 * Opens the control connection. It resolves the server name within a time limit, tries each
 * resolved address in turn under one shared deadline, and turns on TCP keep-alive for the socket
 * that connects. Any failure, whether in resolution or on every address, collapses into one fixed
 * connect-failure error. Resolution and connecting each get the full limit, so the whole call can
 * take up to twice that limit.
 */
#include "main/server_connect.hpp"

#include "main/time_limit.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <memory>

namespace quarrix {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// An integer TCP-level socket option.
template <int Name>
class TcpIntOption {
public:
    // Provides the level, name, data and size that Asio's socket-option interface asks for,
    // covering TCP options Asio has no type for.
    explicit TcpIntOption(int value) : value_(value) {}
    template <class Protocol>
    int level(const Protocol&) const {
        return IPPROTO_TCP;
    }
    template <class Protocol>
    int name(const Protocol&) const {
        return Name;
    }
    template <class Protocol>
    const int* data(const Protocol&) const {
        return &value_;
    }
    template <class Protocol>
    std::size_t size(const Protocol&) const {
        return sizeof(value_);
    }

private:
    int value_;
};

using ResolveChannel = asio::experimental::concurrent_channel<void(error_code, tcp::resolver::results_type)>;

// Name resolution does not stop when cancelled, so it is not awaited directly: it reports
// into a channel, and the wait on the channel is what gets cancelled or timed out.
asio::awaitable<std::optional<tcp::resolver::results_type>> resolve(
    const std::string& host, const std::string& port, std::chrono::steady_clock::duration limit) {
    auto executor = co_await asio::this_coro::executor;
    // Capacity 1 lets try_send store the one result even when nothing is waiting for it any more.
    auto channel = std::make_shared<ResolveChannel>(executor, 1);
    auto resolver = std::make_shared<tcp::resolver>(executor);
    resolver->async_resolve(host, port,
                            [channel, resolver](error_code ec, tcp::resolver::results_type results) {
                                channel->try_send(ec, std::move(results));
                            });
    auto received = co_await within(channel->async_receive(asio::as_tuple(asio::use_awaitable)), limit);
    if (!received) co_return std::nullopt;
    auto& [ec, results] = *received;
    // A resolution error gives the same empty result as a timeout.
    if (ec) co_return std::nullopt;
    co_return std::move(results);
}

}  // namespace

void enable_keep_alive(tcp::socket& socket) {
    // Each option's error is ignored, and the connection is returned either way.
    error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // Probes start after 30 s idle, repeat every 10 s, and 3 unanswered probes end the connection,
    // so a silent peer is noticed after about 30 + 3 × 10 = 60 s.
    socket.set_option(TcpIntOption<TCP_KEEPIDLE>(30), ignored);
    socket.set_option(TcpIntOption<TCP_KEEPINTVL>(10), ignored);
    socket.set_option(TcpIntOption<TCP_KEEPCNT>(3), ignored);
}

asio::awaitable<Result<tcp::socket>> connect_to_server(std::string host, std::string port,
                                                       std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    const Error failure(connect_failed_message);

    auto results = co_await resolve(host, port, limit);
    if (!results) co_return failure;

    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    // The timer is started once, so every address draws on the same remaining time instead of
    // getting a fresh limit.
    asio::steady_timer deadline(executor, limit);
    for (const auto& entry : *results) {
        error_code ec;
        // Closing first discards the socket from a failed attempt, since each address may need a
        // different protocol family.
        socket.close(ec);
        socket.open(entry.endpoint().protocol(), ec);
        if (ec) continue;
        // The || operator completes with whichever operation finishes first and cancels the other.
        // Index 0 is the connect and index 1 is the timer.
        auto attempt =
            co_await (socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable)) ||
                      deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (attempt.index() == 1) break;  // out of time
        // An error on this address moves on to the next one.
        if (!std::get<0>(std::get<0>(attempt))) {
            enable_keep_alive(socket);
            co_return std::move(socket);
        }
    }
    co_return failure;
}

}  // namespace quarrix
