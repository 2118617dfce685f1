/*
 * Each spawned task gets its own cancellation signal in a list and is counted in live_; its
 * completion handler, run on the strand, later erases the signal and, when the count reaches zero,
 * cancels the idle timer. wait_all sleeps on that timer, which never expires by itself, so only
 * that cancel or a cancellation of the waiter wakes it.
 */
#include "tunnel/task_group.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace quarrix::tunnel {

namespace asio = boost::asio;

TaskGroup::TaskGroup(const Strand& strand) : strand_(strand), idle_(strand) {
    // Expiry at time_point::max keeps every wait pending until the timer is cancelled.
    idle_.expires_at(asio::steady_timer::time_point::max());
}

void TaskGroup::spawn(asio::awaitable<void> task) {
    auto signal = signals_.emplace(signals_.end());
    ++live_;
    asio::co_spawn(strand_, std::move(task),
                   asio::bind_cancellation_slot(
                       signal->slot(), asio::bind_executor(strand_, [this, signal](std::exception_ptr) {
                           // The finished task's frame still refers to the signal until this
                           // handler has returned: forget the signal a step later.
                           asio::post(strand_, [this, signal] {
                               signals_.erase(signal);
                               if (--live_ == 0) idle_.cancel();
                           });
                       })));
}

void TaskGroup::cancel_all() {
    for (auto& signal : signals_) signal.emit(asio::cancellation_type::terminal);
}

asio::awaitable<bool> TaskGroup::wait_all() {
    // Rechecks the count after each wake-up.
    while (live_ > 0) {
        co_await idle_.async_wait(asio::as_tuple(asio::use_awaitable));
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return false;
    }
    co_return true;
}

}  // namespace quarrix::tunnel
