#include "http_proxy/run.hpp"

#include "http_proxy/try_parse.hpp"
#include "platform/console.hpp"
#include "wire/frame_builder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <vector>

namespace quarrix::http_proxy {

namespace asio = boost::asio;

namespace {
constexpr std::size_t server_read_size = 65536;
}  // namespace

asio::awaitable<void> run(asio::ip::tcp::socket server, std::uint16_t local_port, rule::RuleList rules,
                          std::optional<std::string> inspector_line) {
    console::out("HTTP режим: проброс HTTP трафика на локальный порт " + std::to_string(local_port) +
                 " (правил: " + std::to_string(rules.size()) + ")\n");
    if (inspector_line) console::out(*inspector_line + "\n");

    std::vector<char> chunk(server_read_size);
    std::string pending;
    for (;;) {
        auto [ec, n] =
            co_await server.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::eof) co_return;
        if (ec) {
            console::err("Ошибка чтения от сервера: " + ec.message() + "\n");
            co_return;
        }
        pending.append(chunk.data(), n);
        for (;;) {
            auto parsed = try_parse(pending);
            if (parsed.status == wire::ParseStatus::Incomplete) break;
            if (parsed.status == wire::ParseStatus::Malformed) {
                console::err("Ошибка чтения от сервера: некорректный кадр от сервера\n");
                co_return;
            }
            const auto kind = parsed.message.kind;
            if (kind == wire::MessageKind::Error) {
                console::err("Ошибка от сервера: " + parsed.message.text + "\n");
                co_return;
            }
            pending.erase(0, parsed.consumed);
            if (kind == wire::MessageKind::Ping) {
                const std::string pong = wire::build_pong();
                auto [write_ec, written] = co_await asio::async_write(server, asio::buffer(pong),
                                                                      asio::as_tuple(asio::use_awaitable));
                if (write_ec) {
                    console::err("Ошибка записи на сервер: " + write_ec.message() + "\n");
                    co_return;
                }
            }
            // Requests are not relayed yet: open, close and data frames are dropped.
        }
    }
}

}  // namespace quarrix::http_proxy
