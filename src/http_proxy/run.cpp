#include "http_proxy/run.hpp"

#include "http_proxy/try_parse.hpp"
#include "platform/console.hpp"
#include "tunnel/tunnel.hpp"
#include "wire/frame_builder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace quarrix::http_proxy {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> run_on_strand(std::shared_ptr<tunnel::Tunnel> core) {
    std::weak_ptr<tunnel::Tunnel> weak = core;
    // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
    tunnel::FrameParser parse = [](std::string_view bytes) { return try_parse(bytes); };
    tunnel::FrameHandler handle =
        [weak](const wire::ServerMessage& message) -> asio::awaitable<Result<void>> {
        // Requests are not relayed yet: open, close and data frames are dropped.
        if (message.kind == wire::MessageKind::Ping) {
            // The tunnel outlives its message loop: run() below holds it until the end.
            co_await weak.lock()->send(wire::build_pong());
        }
        co_return Result<void>{};
    };
    std::function<void()> on_stop = [] {};  // no local connections yet
    co_await core->run(std::move(parse), std::move(handle), std::move(on_stop));
}

}  // namespace

asio::awaitable<void> run(asio::ip::tcp::socket server, std::uint16_t local_port, rule::RuleList rules,
                          std::optional<std::string> inspector_line) {
    console::out("HTTP режим: проброс HTTP трафика на локальный порт " + std::to_string(local_port) +
                 " (правил: " + std::to_string(rules.size()) + ")\n");
    if (inspector_line) console::out(*inspector_line + "\n");

    auto core = std::make_shared<tunnel::Tunnel>(std::move(server));
    co_await asio::co_spawn(core->strand(), run_on_strand(core), asio::use_awaitable);
}

}  // namespace quarrix::http_proxy
