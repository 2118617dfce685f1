#include "main/entry.hpp"

#include "main/ansi.hpp"
#include "main/command_line.hpp"
#include "main/key_file.hpp"
#include "platform/console.hpp"
#include "platform/platform.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace quarrix {

namespace {

namespace asio = boost::asio;

asio::awaitable<int> main_task(std::string program, std::vector<std::string> args) {
    // 1. Console escape sequences.
    if (!platform::enable_console_escapes()) ANSI_SUPPORTED = false;

    // 2. The command line.
    auto parsed = parse_command_line(program, args);
    if (auto* error = std::get_if<CommandLineError>(&parsed)) {
        console::err(error->text);
        co_return 1;
    }

    // 3. The key file must exist now; every session looks for it again.
    if (auto key = locate_key_file(); !key) {
        console::err(key.error().message() + "\n");
        co_return 1;
    }
    co_return 0;
}

}  // namespace

int entry(int argc, char** argv) {
    platform::init_process();

    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "quarrix-client";
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::future<int> status;
    asio::io_context runtime(static_cast<int>(threads));
    try {
        status = asio::co_spawn(runtime, main_task(program, std::move(args)), asio::use_future);
        std::vector<std::jthread> workers;
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&runtime] { runtime.run(); });
        runtime.run();
        runtime.stop();
    } catch (const std::exception&) {
        std::fputs("Failed building the Runtime\n", stderr);
        std::abort();
    }
    return status.get();
}

}  // namespace quarrix
