// Running a coroutine to its end in a test, under a deadline.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace quarrix::testing {

// Runs `task` on `context` until it finishes or `deadline` passes; nothing when it did
// not finish. With `stop_when_done` the context stops as soon as the task is done, even
// if other work is left; otherwise the context runs until it has no work left (or the
// deadline passes), and `context.stopped()` tells whether anything was left pending.
// An exception from the task is rethrown.
template <class T>
std::optional<T> run_async(boost::asio::io_context& context, boost::asio::awaitable<T> task,
                           std::chrono::steady_clock::duration deadline = std::chrono::seconds(20),
                           bool stop_when_done = false) {
    std::optional<T> result;
    std::exception_ptr failure;
    auto body = [&result, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
        result.emplace(co_await std::move(task));
    };
    boost::asio::co_spawn(boost::asio::make_strand(context), std::move(body), [&](std::exception_ptr e) {
        failure = e;
        if (stop_when_done) context.stop();
    });
    context.run_for(deadline);
    if (failure) std::rethrow_exception(failure);
    return result;
}

inline bool run_async(boost::asio::io_context& context, boost::asio::awaitable<void> task,
                      std::chrono::steady_clock::duration deadline = std::chrono::seconds(20),
                      bool stop_when_done = false) {
    auto wrapped = [](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<bool> {
        co_await std::move(inner);
        co_return true;
    };
    return run_async<bool>(context, wrapped(std::move(task)), deadline, stop_when_done).has_value();
}

}  // namespace quarrix::testing
