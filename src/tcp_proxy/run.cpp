#include "tcp_proxy/run.hpp"

#include "platform/console.hpp"
#include "tcp_proxy/tcp_tunnel.hpp"
#include "tcp_proxy/try_parse.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <string>

namespace quarrix::tcp_proxy {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> run_on_strand(std::shared_ptr<TcpTunnel> tunnel) {
    std::weak_ptr<TcpTunnel> weak = tunnel;
    // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
    tunnel::FrameParser parse = [](std::string_view bytes) { return try_parse(bytes); };
    tunnel::FrameHandler handle =
        [weak](const wire::ServerMessage& message) -> asio::awaitable<Result<void>> {
        // The tunnel outlives its message loop: run() below holds it until the end.
        co_return co_await handle_server_message(message, weak.lock());
    };
    std::function<void()> on_stop = [weak] {
        // The tunnel ends: every local connection still in the table closes now; those
        // that left it already belong to reader tasks, which are being cancelled.
        auto tunnel = weak.lock();
        for (auto& [id, connection] : tunnel->connections) {
            boost::system::error_code ignored;
            connection->socket.close(ignored);
        }
        tunnel->connections.clear();
    };
    co_await tunnel->core.run(std::move(parse), std::move(handle), std::move(on_stop));
}

}  // namespace

asio::awaitable<void> run(asio::ip::tcp::socket server, std::uint16_t local_port) {
    console::out("TCP режим: проброс TCP трафика на локальный порт " + std::to_string(local_port) + "\n");
    auto tunnel = std::make_shared<TcpTunnel>(std::move(server), local_port);
    tunnel::ByteCounters::print_initial();
    co_await asio::co_spawn(tunnel->core.strand(), run_on_strand(tunnel), asio::use_awaitable);
}

}  // namespace quarrix::tcp_proxy
