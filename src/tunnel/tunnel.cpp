/*
 * Runs the tunnel as two task groups on one strand: producers (the message loop and every task
 * passed to spawn) put frames into the queue, and a single writer takes them out and writes them
 * to the server. stop raises the stopping flag once, calls the stop hook and cancels the
 * producers; run then waits for them, queues the end marker, waits for the writer and closes the
 * socket.
 */
#include "tunnel/tunnel.hpp"

#include "platform/console.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quarrix::tunnel {

namespace asio = boost::asio;

Tunnel::Tunnel(asio::ip::tcp::socket server)
    : strand_(asio::make_strand(server.get_executor())),
      server_(std::move(server)),
      queue_(strand_),
      producers_(strand_),
      writers_(strand_) {}

asio::awaitable<bool> Tunnel::send(std::string frame) {
    // Checked before pushing so a producer that resumes after stop queues nothing more.
    if (stopping_) co_return false;
    co_return co_await queue_.push(std::move(frame));
}

bool Tunnel::spawn(asio::awaitable<void> task) {
    if (stopping_) return false;
    producers_.spawn(std::move(task));
    return true;
}

void Tunnel::stop() {
    if (stopping_) return;
    stopping_ = true;
    // The hook runs first, before any cancelled task can resume on the strand.
    if (on_stop_) on_stop_();
    producers_.cancel_all();
}

asio::awaitable<void> Tunnel::message_loop(FrameParser parse, FrameHandler handle) {
    co_await read_server_frames(server_, std::move(parse), std::move(handle));
    stop();
}

asio::awaitable<void> Tunnel::writer() {
    for (;;) {
        std::optional<std::string> frame = co_await queue_.pop();
        if (!frame) break;
        auto [ec, n] =
            co_await asio::async_write(server_, asio::buffer(*frame), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            auto state = co_await asio::this_coro::cancellation_state;
            // An error caused by cancelling the writer is not printed.
            if (state.cancelled() == asio::cancellation_type::none)
                console::err("Ошибка записи на сервер: " + ec.message() + "\n");
            queue_.close();
            stop();
            co_return;
        }
    }
    // Closing after the end marker makes any later push fail at once instead of waiting for a
    // reader.
    queue_.close();
    boost::system::error_code ignored;
    server_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> Tunnel::run(FrameParser parse, FrameHandler handle, std::function<void()> on_stop) {
    on_stop_ = std::move(on_stop);
    writers_.spawn(writer());
    producers_.spawn(message_loop(std::move(parse), std::move(handle)));

    if (!co_await producers_.wait_all()) {
        // Cancelled from outside: end everything at once, the writer included.
        stop();
        queue_.close();
        writers_.cancel_all();
        // Clears the cancelled state so the second wait_all is not itself seen as cancelled.
        co_await asio::this_coro::reset_cancellation_state();
        co_await producers_.wait_all();
    }
    // Every producer has ended: what they queued is written before the writer ends.
    co_await queue_.finish();
    if (!co_await writers_.wait_all()) {
        queue_.close();
        writers_.cancel_all();
        co_await asio::this_coro::reset_cancellation_state();
        co_await writers_.wait_all();
    }
    boost::system::error_code ignored;
    server_.close(ignored);
    on_stop_ = nullptr;
}

}  // namespace quarrix::tunnel
