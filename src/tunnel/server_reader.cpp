/*
 * Reads the server socket into a FrameBuffer and repeatedly asks the parser for a frame at the
 * buffer's start, handing each complete one to the handler before parsing the next. Each outer
 * pass prepares room for one read; the inner loop drains every complete frame the buffer holds,
 * then goes back to read more. Cancellation is checked after each suspension, so a terminal cancel
 * ends the loop without a message.
 */
#include "tunnel/server_reader.hpp"

#include "platform/console.hpp"
#include "tunnel/frame_buffer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>

namespace quarrix::tunnel {

namespace asio = boost::asio;

namespace {

// Reads the coroutine's own cancellation state, so a cancel that arrives while a read or handler
// still completes without error stops the loop all the same.
asio::awaitable<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<void> read_server_frames(asio::ip::tcp::socket& server, FrameParser parse,
                                         FrameHandler handle) {
    FrameBuffer buffer;
    for (;;) {
        auto space = buffer.prepare(server_read_size);
        auto [ec, n] = co_await server.async_read_some(asio::buffer(space.data(), server_read_size),
                                                       asio::as_tuple(asio::use_awaitable));
        if (co_await cancelled()) co_return;
        if (ec == asio::error::eof) co_return;
        if (ec) {
            console::err("Ошибка чтения от сервера: " + ec.message() + "\n");
            co_return;
        }
        buffer.commit(n);

        for (;;) {
            wire::ParseResult result = parse(buffer.data());
            // Incomplete leaves the partial frame in the buffer; the next read appends its bytes
            // behind it.
            if (result.status == wire::ParseStatus::Incomplete) break;
            if (result.status == wire::ParseStatus::Malformed) {
                console::err("Ошибка чтения от сервера: некорректный кадр от сервера\n");
                co_return;
            }
            if (result.message.kind == wire::MessageKind::Error) {
                console::err("Ошибка от сервера: " + result.message.text + "\n");
                co_return;
            }
            // Consuming only moves the start offset: the payload, a view into the buffer, stays
            // valid until the next read.
            buffer.consume(result.consumed);
            Result<void> handled = co_await handle(result.message);
            if (co_await cancelled()) co_return;
            if (!handled) console::err("Ошибка обработки сообщения: " + handled.error().message() + "\n");
        }
    }
}

}  // namespace quarrix::tunnel
