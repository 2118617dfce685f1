// The program's main loop: one server session at a time, each one and every pause between
// them raced against Ctrl+C, with a reconnect delay that doubles up to 30 seconds.
#pragma once

#include "main/session_outcome.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>

namespace quarrix {

struct SupervisorHooks {
    using session_type =
        std::function<boost::asio::awaitable<SessionResult>(std::function<void()> on_connected)>;
    using pause_type = std::function<boost::asio::awaitable<void>(std::uint64_t seconds)>;

    // One server session; it calls `on_connected` once its handshake has succeeded.
    session_type session;
    // The pause before a reconnect; a timer of that many seconds when not set. It may throw
    // only when cancelled.
    pause_type pause;
};

// The delay after `delay`: doubled, at most 30 seconds.
std::uint64_t next_retry_delay(std::uint64_t delay);

// Runs sessions until Ctrl+C (or SIGTERM), which returns 0, or a fatal session outcome,
// which returns 1. Each session runs as a task of its own on its own strand of `runtime`;
// the supervisor waits for its result or for Ctrl+C, whichever comes first. A session
// overtaken by Ctrl+C is cancelled and not waited for.
boost::asio::awaitable<int> supervise(boost::asio::io_context& runtime, SupervisorHooks hooks);

}  // namespace quarrix
