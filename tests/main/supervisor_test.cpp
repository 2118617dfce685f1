// The supervisor loop: outcome lines, the reconnect delays, the exit statuses and the
// Ctrl+C paths, with stand-in sessions and a recorded pause.
#include "main/supervisor.hpp"

#include "main/session_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <thread>

namespace quarrix {
namespace {

namespace asio = boost::asio;
using namespace quarrix::testing;
using namespace std::chrono_literals;

using SessionFn = std::function<asio::awaitable<SessionResult>(std::function<void()>)>;

// Suspends the calling coroutine on a steady_timer; because the wait uses use_awaitable,
// cancelling the awaiting coroutine also cancels this wait, which is how the hour-long waits in
// the interrupt tests end well before the hour.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Coroutines that outlive the lambda that started them take everything by value.
asio::awaitable<SessionResult> failing_session(std::string message) { co_return Error(message); }
// A session that reports a fatal outcome with the given message; the runs in these tests end on it
// with status 1.
asio::awaitable<SessionResult> fatal_session(std::string message) {
    co_return SessionOutcome::fatal(message);
}
// Calls on_connected before reporting that it ended, so the supervisor counts it as a session that
// got connected and, as ConnectedSessionResetsTheDelay shows, starts the delay again from 1
// second.
asio::awaitable<SessionResult> ending_session(std::function<void()> on_connected) {
    on_connected();
    co_return SessionOutcome::ended();
}

// The lambda keeps its own copy of the message and hands another copy to the coroutine, so the
// coroutine frame never refers to the lambda; on_connected is ignored, so these sessions never
// count as connected.
SessionFn fails_with(std::string message) {
    return [message](std::function<void()>) { return failing_session(message); };
}
// The coroutine function converts directly to SessionFn because its signature already matches.
SessionFn connects_then_ends() { return ending_session; }
SessionFn fatal(std::string message) {
    return [message](std::function<void()>) { return fatal_session(message); };
}

// What one supervised run left behind: status is whatever run_async returned, out and err are the
// captured stdout and stderr, pauses lists every requested pause in seconds in call order, and
// sessions_started counts every call to the session hook, including the closing fatal one.
struct Supervised {
    std::optional<int> status;
    std::string out;
    std::string err;
    std::vector<std::uint64_t> pauses;
    std::size_t sessions_started = 0;
    bool left_no_work = false;
};

// Runs the supervisor over the sessions in order (a fatal outcome after the last) with a
// pause that records its length and returns at once unless `pause` is given.
Supervised supervise_sessions(std::vector<SessionFn> sessions, SupervisorHooks::pause_type pause = {},
                              bool stop_when_done = false) {
    Supervised run;
    SupervisorHooks hooks;
    // run is captured by reference and sessions by value; the post-increment gives the first call
    // index 0, and any call past the list gets a fatal session, so a run that is not interrupted
    // ends with status 1.
    hooks.session = [&run, sessions](std::function<void()> on_connected) {
        const std::size_t index = run.sessions_started++;
        if (index < sessions.size()) return sessions[index](std::move(on_connected));
        return fatal_session("конец сценария");
    };
    // The length is recorded before any waiting, so it is kept even when the pause is interrupted;
    // with no pause given, the coroutine returns at once and the backoff costs no real time.
    hooks.pause = [&run, pause](std::uint64_t seconds) -> asio::awaitable<void> {
        run.pauses.push_back(seconds);
        if (pause) co_await pause(seconds);
    };
    asio::io_context context;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // run_async gets the 20-second bound and stop_when_done unchanged, and its result becomes the
    // run's status.
    run.status = run_async(context, supervise(context, std::move(hooks)), 20s, stop_when_done);
    run.err = ::testing::internal::GetCapturedStderr();
    run.out = ::testing::internal::GetCapturedStdout();
    // stopped() is true once the context has stopped running, whether because it ran out of work
    // or because it was stopped.
    run.left_no_work = context.stopped();
    return run;
}

const std::string connect_message = "Не удалось подключиться к серверу";

// Seven connect failures, then a fatal one: the pause doubles from 1 second and is capped at 30,
// so 16 becomes 32, which is cut to 30, and it stays at 30. Each failure writes two stderr lines
// and the fatal outcome writes one more; nothing goes to stdout.
TEST(Supervisor, UnreachableServerPausesDoubleUpToThirtySeconds) {
    std::vector<SessionFn> sessions(7, fails_with(connect_message));
    sessions.push_back(fatal("Ошибка авторизации"));
    auto run = supervise_sessions(sessions);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.pauses, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 30, 30}));
    std::string expected;
    for (const auto seconds : run.pauses) {
        expected += "Не удалось подключиться: " + connect_message + "\nПовтор через " +
                    std::to_string(seconds) + " сек\n";
    }
    expected += "Фатальная ошибка, остановка: Ошибка авторизации\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.left_no_work);
}

// Failures a to d give pauses 1, 2, 4 and 8. The connected session that then ends prints the
// lost-connection line instead of a connect failure and resets the pause to 1, so failure e waits
// 2. The seventh call gets the closing fatal session.
TEST(Supervisor, ConnectedSessionResetsTheDelay) {
    auto run = supervise_sessions({fails_with("a"), fails_with("b"), fails_with("c"), fails_with("d"),
                                   connects_then_ends(), fails_with("e")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.pauses, (std::vector<std::uint64_t>{1, 2, 4, 8, 1, 2}));
    EXPECT_NE(run.err.find("Не удалось подключиться: d\nПовтор через 8 сек\n"
                           "Соединение с сервером потеряно, переподключаюсь…\nПовтор через 1 сек\n"
                           "Не удалось подключиться: e\nПовтор через 2 сек\n"),
              std::string::npos)
        << run.err;
}

// Each signal in turn: the session signals its own process and then waits an hour. The supervisor
// must abandon it, print the interrupt line on stdout and return 0 without starting a second
// session. The Guard destructor runs only when the coroutine frame is destroyed.
TEST(Supervisor, InterruptDuringASessionEndsWithStatusZero) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        bool unwound = false;
        auto waits_for_ever = [&unwound, signal](std::function<void()>) -> asio::awaitable<SessionResult> {
            struct Guard {
                bool& flag;
                ~Guard() { flag = true; }
            } guard{unwound};
            ::kill(::getpid(), signal);
            co_await sleep_for(1h);
            co_return SessionOutcome::ended();
        };
        auto run = supervise_sessions({waits_for_ever});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "\nЗавершение по Ctrl+C\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.sessions_started, 1u);
        // The abandoned session is cancelled and lets go of what it holds.
        EXPECT_TRUE(unwound);
        EXPECT_TRUE(run.left_no_work);
    }
}

// The first session fails, so the supervisor asks for a 1-second pause; that pause raises SIGINT
// and then waits. A count of one session proves the interrupt ended the loop before another
// session, or the closing fatal one, began.
TEST(Supervisor, InterruptDuringThePauseStartsNoOtherSession) {
    auto interrupted_pause = [](std::uint64_t) -> asio::awaitable<void> {
        ::kill(::getpid(), SIGINT);
        co_await sleep_for(1h);
    };
    auto run = supervise_sessions({fails_with("x")}, interrupted_pause);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\nЗавершение по Ctrl+C\n");
    EXPECT_EQ(run.err, "Не удалось подключиться: x\nПовтор через 1 сек\n");
    EXPECT_EQ(run.sessions_started, 1u);
    EXPECT_TRUE(run.left_no_work);
}

// Binding the wait to a default-constructed, unconnected cancellation_slot means no cancellation
// reaches it. finished staying false shows that the supervisor returned 0 without waiting the 5
// seconds for this session to end.
TEST(Supervisor, InterruptDoesNotWaitForASessionThatIgnoresCancellation) {
    bool finished = false;
    auto deaf = [&finished](std::function<void()>) -> asio::awaitable<SessionResult> {
        ::kill(::getpid(), SIGINT);
        asio::steady_timer timer(co_await asio::this_coro::executor, 5s);
        co_await timer.async_wait(
            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        finished = true;
        co_return SessionOutcome::ended();
    };
    auto run = supervise_sessions({deaf}, {}, /*stop_when_done=*/true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\nЗавершение по Ctrl+C\n");
    EXPECT_FALSE(finished);
}

// The throw is inside a coroutine body, so it happens when the supervisor awaits the session, not
// when the lambda is called. The supervisor reports the exception's text as a connect failure and
// retries; the retry gets the closing fatal session, hence status 1. Only the first stderr line is
// compared.
TEST(Supervisor, SessionThatThrowsIsRetried) {
    auto throws = [](std::function<void()>) -> asio::awaitable<SessionResult> {
        throw std::runtime_error("сбой");
        co_return SessionOutcome::ended();
    };
    auto run = supervise_sessions({throws});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "Не удалось подключиться: сбой\n");
}

// The real session against a server that stops answering, interrupted from outside while
// the supervisor runs on two threads.
TEST(Supervisor, InterruptDuringTheHandshakeClosesTheConnection) {
    TempDir home;
    const auto key = home.write("quarrix.key", "tok");
    // The server expects only the greeting and never answers it, so the real session stays stuck
    // in the handshake until it is interrupted.
    FakeServer server({Script().expect("EHLO.1")});

    SupervisorHooks hooks;
    // Fresh inputs are built for each call to the hook; the tunnel starter does nothing, because
    // no tunnel is meant to open here.
    hooks.session = [&](std::function<void()> on_connected) {
        auto inputs = inputs_for(server, key);
        inputs.on_connected = std::move(on_connected);
        inputs.start_tunnel = [](asio::ip::tcp::socket, TunnelRequest) -> asio::awaitable<void> {
            co_return;
        };
        return run_session(std::move(inputs));
    };
    // The context runs on two threads (the concurrency hint is 2), and the supervisor is spawned
    // on a strand, so its own handlers are serialised while the session's work may run on either
    // thread.
    asio::io_context context(2);
    std::optional<int> status;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The completion handler keeps the returned status and ignores any exception, which leaves
    // status empty.
    asio::co_spawn(asio::make_strand(context), supervise(context, std::move(hooks)),
                   [&](std::exception_ptr, int result) { status = result; });
    std::thread interrupter([&] {
        // The signal is sent only after the server has seen the greeting on its first connection,
        // so the interrupt falls during the handshake. If that wait fails, no signal is sent, and
        // run_for's 20-second limit ends the test.
        if (server.wait_for_received(0, "EHLO.1")) ::kill(::getpid(), SIGINT);
    });
    std::thread second([&] { context.run_for(20s); });
    // Both threads run the context for at most 20 seconds; run_for returns early once no work is
    // left.
    context.run_for(20s);
    second.join();
    interrupter.join();
    const auto err = ::testing::internal::GetCapturedStderr();
    const auto out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "\nЗавершение по Ctrl+C\n");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(context.stopped()) << "work left pending";
    // The server must see its first connection closed within 5 seconds, so interrupting the
    // handshake also closed the socket.
    EXPECT_TRUE(server.wait_for_client_close(0, 5s));
}

}  // namespace
}  // namespace quarrix
