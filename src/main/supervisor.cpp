#include "main/supervisor.hpp"

#include "platform/console.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace quarrix {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

constexpr std::uint64_t max_retry_delay = 30;

asio::awaitable<void> sleep_seconds(std::uint64_t seconds) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(seconds));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

void report_interrupt() { console::out("\nЗавершение по Ctrl+C\n"); }

// Runs one session as a task of its own and waits for its result, or for an interrupt,
// whichever comes first. Nothing means the interrupt came first; the session is then
// cancelled and left to unwind by itself.
asio::awaitable<std::optional<SessionResult>> race_session(asio::io_context& runtime,
                                                           const SupervisorHooks& hooks,
                                                           std::function<void()> on_connected,
                                                           asio::signal_set& interrupts) {
    auto executor = co_await asio::this_coro::executor;
    auto session_strand = asio::make_strand(runtime);
    auto done = std::make_shared<asio::experimental::channel<void(error_code)>>(executor, 1);
    auto result = std::make_shared<std::optional<SessionResult>>();
    auto stop = std::make_shared<asio::cancellation_signal>();

    auto task = [session = hooks.session, on_connected = std::move(on_connected),
                 result]() -> asio::awaitable<void> { result->emplace(co_await session(on_connected)); };
    // The completion runs on the supervisor's executor, so `result` is read there only
    // after the session has written it.
    auto completion = [done, result, stop](std::exception_ptr failure) {
        if (failure && !result->has_value()) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                result->emplace(Error(e.what()));
            } catch (...) {
                result->emplace(Error("неизвестная ошибка"));
            }
        }
        done->try_send(error_code{});
    };
    asio::co_spawn(
        session_strand, std::move(task),
        asio::bind_cancellation_slot(stop->slot(), asio::bind_executor(executor, std::move(completion))));

    auto first = co_await (done->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           interrupts.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1) {
        // The cancellation must be emitted where the session runs.
        asio::post(session_strand, [stop] { stop->emit(asio::cancellation_type::terminal); });
        co_return std::nullopt;
    }
    co_return std::move(**result);
}

}  // namespace

std::uint64_t next_retry_delay(std::uint64_t delay) { return std::min(delay * 2, max_retry_delay); }

asio::awaitable<int> supervise(asio::io_context& runtime, SupervisorHooks hooks) {
    auto executor = co_await asio::this_coro::executor;
    if (!hooks.pause) hooks.pause = sleep_seconds;

    // SIGTERM is treated like Ctrl+C. Should a signal not be taken over, its default
    // action still ends the process.
    asio::signal_set interrupts(executor);
    error_code ignored;
    interrupts.add(SIGINT, ignored);
    interrupts.add(SIGTERM, ignored);

    // Set back to 1 by a session whose handshake succeeded, from the session's own strand.
    auto delay = std::make_shared<std::atomic<std::uint64_t>>(1);
    auto on_connected = [delay] { delay->store(1); };

    for (;;) {
        auto result = co_await race_session(runtime, hooks, on_connected, interrupts);
        if (!result) {
            report_interrupt();
            co_return 0;
        }
        if (!result->has_value()) {
            console::err("Не удалось подключиться: " + result->error().message() + "\n");
        } else if ((*result)->kind == SessionOutcome::Kind::Fatal) {
            console::err("Фатальная ошибка, остановка: " + (*result)->message + "\n");
            co_return 1;
        } else {
            console::err("Соединение с сервером потеряно, переподключаюсь…\n");
        }

        const std::uint64_t seconds = delay->load();
        console::err("Повтор через " + std::to_string(seconds) + " сек\n");
        auto paused =
            co_await (hooks.pause(seconds) || interrupts.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (paused.index() == 1) {
            report_interrupt();
            co_return 0;
        }
        delay->store(next_retry_delay(seconds));
    }
}

}  // namespace quarrix
