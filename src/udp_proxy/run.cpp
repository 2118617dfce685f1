#include "udp_proxy/run.hpp"

#include "platform/console.hpp"
#include "udp_proxy/try_parse.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <string>

namespace quarrix::udp_proxy {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> run_on_strand(std::shared_ptr<UdpTunnel> tunnel) {
    std::weak_ptr<UdpTunnel> weak = tunnel;
    tunnel->core.spawn(idle_sweeper(tunnel));
    // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
    tunnel::FrameParser parse = [](std::string_view bytes) { return try_parse(bytes); };
    tunnel::FrameHandler handle =
        [weak](const wire::ServerMessage& message) -> asio::awaitable<Result<void>> {
        co_await handle_server_message(message, weak.lock());
        co_return Result<void>{};
    };
    std::function<void()> on_stop = [weak] {
        // The tunnel ends: every local socket in the table closes now; sockets that left
        // it already belong to reader tasks, which are being cancelled.
        auto tunnel = weak.lock();
        for (auto& [id, entry] : tunnel->connections) {
            boost::system::error_code ignored;
            entry.socket->close(ignored);
        }
        tunnel->connections.clear();
    };
    co_await tunnel->core.run(std::move(parse), std::move(handle), std::move(on_stop));
}

}  // namespace

asio::awaitable<void> run(asio::ip::tcp::socket server, std::uint16_t local_port) {
    co_await run(std::move(server), local_port, IdleTimings{});
}

asio::awaitable<void> run(asio::ip::tcp::socket server, std::uint16_t local_port, IdleTimings timings) {
    console::out("UDP режим: проброс UDP трафика на локальный порт " + std::to_string(local_port) + "\n");
    auto tunnel = std::make_shared<UdpTunnel>(std::move(server), local_port, timings);
    tunnel::ByteCounters::print_initial();
    co_await asio::co_spawn(tunnel->core.strand(), run_on_strand(tunnel), asio::use_awaitable);
}

}  // namespace quarrix::udp_proxy
