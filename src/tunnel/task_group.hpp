// A set of tasks started on one strand that can all be cancelled and waited for.
//
// Not thread-safe: every member is called on the strand given at construction, and the tasks
// run on it too.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <list>

namespace quarrix::tunnel {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

class TaskGroup {
public:
    explicit TaskGroup(const Strand& strand);
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `task` on the strand. How it ends (an exception included) is not reported.
    void spawn(boost::asio::awaitable<void> task);

    // Asks every running task to stop: the operation each one waits in is cancelled. A task
    // that has not started yet misses the signal, so tasks also check their owner's stop flag.
    void cancel_all();

    // Waits until no task of the group runs. False when the wait itself was cancelled.
    boost::asio::awaitable<bool> wait_all();

    std::size_t size() const { return live_; }

private:
    Strand strand_;
    std::list<boost::asio::cancellation_signal> signals_;  // one per running task, stable addresses
    std::size_t live_ = 0;
    boost::asio::steady_timer idle_;  // cancelled when the last task has ended
};

}  // namespace quarrix::tunnel
