/*
 * Builds a multi-threaded Asio runtime, runs start-up as one coroutine on a strand, and turns that
 * coroutine's result into the exit status. Start-up reads the command line and checks once for the
 * key file. For HTTP it may also set up the sessions folder and the inspector listener. It then
 * gives the supervisor a session factory that fills SessionInputs from these fixed values on every
 * attempt. The coroutine's completion handler stores the status and stops the runtime, which ends
 * the process.
 */
#include "main/entry.hpp"

#include "inspector/bind.hpp"
#include "main/ansi.hpp"
#include "main/command_line.hpp"
#include "main/environment.hpp"
#include "main/key_file.hpp"
#include "main/run_session.hpp"
#include "main/start_tunnel.hpp"
#include "main/supervisor.hpp"
#include "platform/console.hpp"
#include "platform/platform.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace quarrix {

namespace {

namespace asio = boost::asio;

// "host:port" split at its last colon.
std::pair<std::string, std::string> split_address(const std::string& address) {
    // For "host:6565" this gives "host" and "6565". Splitting at the last colon keeps everything
    // before it in the host.
    const auto colon = address.rfind(':');
    return {address.substr(0, colon), address.substr(colon + 1)};
}

asio::awaitable<int> main_task(asio::io_context& runtime, std::string program,
                               std::vector<std::string> args) {
    // 1. Console escape sequences.
    if (!platform::enable_console_escapes()) ANSI_SUPPORTED = false;

    // 2. The command line.
    auto parsed = parse_command_line(program, args);
    if (auto* error = std::get_if<CommandLineError>(&parsed)) {
        console::err(error->text);
        co_return 1;
    }
    // Only reached when the parse produced settings, since the error case returned above.
    const auto settings = std::get<StartupSettings>(std::move(parsed));

    // 3. The key file must exist now; every session looks for it again.
    if (auto key = locate_key_file(); !key) {
        // A missing key file stops start-up with the message listing the searched paths, before
        // any connection is tried.
        console::err(key.error().message() + "\n");
        co_return 1;
    }

    // 4. Recording and the inspector: HTTP only, unless switched off.
    std::optional<std::filesystem::path> sessions;
    std::optional<std::string> inspector_line;
    // Held in this coroutine's frame, which lives until supervise returns, so the inspector port
    // stays bound while sessions come and go.
    std::optional<asio::ip::tcp::acceptor> inspector_listener;  // open for the life of the process
    if (inspector_enabled() && settings.protocol == ConnectProto::HTTP) {
        // Without a home folder, neither recording nor the inspector runs. The failure is reported
        // and start-up goes on.
        if (auto dir = sessions_dir(); !dir) {
            console::err("Инспектор выключен: " + dir.error().message() + "\n");
        } else {
            sessions = *dir;
            const std::uint16_t port = inspector_port();
            if (auto listener = inspector::bind(co_await asio::this_coro::executor, port); listener) {
                inspector_listener.emplace(std::move(*listener));
                inspector_line = "Веб-инспектор: http://127.0.0.1:" + std::to_string(port);
            } else {
                // A bind failure still leaves sessions set, so recording continues without the web
                // view.
                console::err("Веб-инспектор не поднят (порт " + std::to_string(port) +
                             " занят?): " + listener.error().message() +
                             ". Файлы сессий всё равно пишутся в " + sessions->string() + "\n");
            }
        }
    }

    // The supervisor loop.
    const auto [host, port] = split_address(server_addr());
    SupervisorHooks hooks;
    // Copies host, port, settings, sessions and inspector_line into the factory, so it can build
    // inputs for each session attempt on its own.
    hooks.session = [=](std::function<void()> on_connected) {
        SessionInputs inputs;
        inputs.server_host = host;
        inputs.server_port = port;
        inputs.protocol = settings.protocol;
        inputs.local_port = settings.local_port;
        inputs.external_port = settings.external_port;
        inputs.host_name = settings.host_name;
        inputs.sessions_dir = sessions;
        inputs.inspector_line = inspector_line;
        // The supervisor's callback, which run_session calls once a handshake succeeds.
        inputs.on_connected = std::move(on_connected);
        inputs.start_tunnel = start_tunnel;
        return run_session(std::move(inputs));
    };
    co_return co_await supervise(runtime, std::move(hooks));
}

}  // namespace

int entry(int argc, char** argv) {
    platform::init_process();

    // When argv[0] is missing, a fixed program name is used for the usage text.
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "quarrix-client";
    // Skips argv[0] when it is present. With argc equal to 0 the range is empty.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);

    // hardware_concurrency may return 0, so at least one thread is used.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::optional<asio::io_context> runtime;
    try {
        // The thread count is passed as the io_context's concurrency hint.
        runtime.emplace(static_cast<int>(threads));
    } catch (const std::exception&) {
        std::fputs("Failed building the Runtime\n", stderr);
        std::abort();
    }

    int status = 1;
    // The process ends when the main task does, whatever other tasks still run. A main
    // task that throws is a broken invariant: the exception leaves run() and ends the process.
    asio::co_spawn(asio::make_strand(*runtime), main_task(*runtime, program, std::move(args)),
                   [&runtime, &status](std::exception_ptr failure, int result) {
                       if (failure) std::rethrow_exception(failure);
                       status = result;
                       // Stopping makes every thread's run() return, even while other tasks still
                       // have work.
                       runtime->stop();
                   });
    {
        std::vector<std::jthread> workers;
        // Starts threads - 1 workers, and the calling thread runs the same io_context as well.
        // With 4 hardware threads, 3 workers are started.
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&runtime] { runtime->run(); });
        runtime->run();
        // Stops the runtime even when this thread's run() returned for another reason, so the
        // workers' run() calls also return and the jthread destructors at the end of the block can
        // join them.
        runtime->stop();
    }
    // status stays 1 unless the main task completed and its handler stored a result.
    return status;
}

}  // namespace quarrix
