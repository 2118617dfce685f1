// Runs a tunnel under test against a server end that the test plays.
#pragma once

#include "support/loopback.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <utility>

namespace quarrix::test {

// `start` receives the client's end of the server connection and returns the tunnel's task.
struct TunnelRun {
    template <class Start>
    TunnelRun(Runtime& runtime, Start start) : TunnelRun(runtime, connected_pair(runtime.context()), start) {}

    // True when the tunnel's run has returned within the timeout.
    bool finished(Millis timeout = default_timeout) {
        return done.wait_for(timeout) == std::future_status::ready;
    }

    Peer server;
    std::future<void> done;

private:
    template <class Start>
    TunnelRun(Runtime& runtime, SocketPair pair, Start start)
        : server(std::move(pair.far)),
          done(boost::asio::co_spawn(runtime.context(), start(std::move(pair.near)),
                                     boost::asio::use_future)) {}
};

}  // namespace quarrix::test
