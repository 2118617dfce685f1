// Throughput of the TCP tunnel against a plain loopback TCP connection.
//
// A fake server peer opens one tunnelled connection and streams data frames of 32768 payload
// bytes through tcp_proxy::run to a local echo service, reading the echo back in the data
// frames the tunnel sends. The same byte count is then echoed over a direct loopback
// connection. Figures go to standard error; run with standard output to /dev/null (the tunnel
// rewrites its counters there for every chunk):
//   bench_tcp_tunnel_throughput [MiB] > /dev/null
#include "tcp_proxy/run.hpp"
#include "wire/frame_builder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Payload bytes in each tunnel data frame and in each direct write.
constexpr std::size_t chunk = 32768;

// Reads up to 64 KiB and writes back exactly the n bytes it got. Any error ends the coroutine and
// closes the socket, and so does the peer closing its end.
asio::awaitable<void> echo_connection(tcp::socket socket) {
    std::vector<char> buffer(65536);
    for (;;) {
        auto [ec, n] =
            co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(buffer.data(), n),
                                                    asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
    }
}

// Each accepted connection gets its own coroutine on the acceptor's executor. The loop ends only
// on an accept error; main stops the context instead.
asio::awaitable<void> echo_accept(tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        asio::co_spawn(acceptor.get_executor(), echo_connection(std::move(socket)), asio::detached);
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads data frames from the client until `total` payload bytes have arrived.
void read_frames(tcp::socket& socket, std::size_t total) {
    // begin..end marks the received bytes that are not yet parsed.
    std::vector<char> buffer(1 << 20);
    std::size_t begin = 0, end = 0, payload = 0;
    for (;;) {
        // Parse whole frames at the front.
        for (;;) {
            std::string_view data(buffer.data() + begin, end - begin);
            // A frame reads "MESG.<id>.<length>.<payload>". For id "1" and length 32768, d1 = 6
            // and d2 = 12, so the frame takes 13 + 32768 = 32781 bytes.
            if (data.size() < 5) break;
            if (data.substr(0, 5) != "MESG.") throw std::runtime_error("unexpected frame from the client");
            const auto d1 = data.find('.', 5);
            if (d1 == std::string_view::npos) break;
            const auto d2 = data.find('.', d1 + 1);
            if (d2 == std::string_view::npos) break;
            // stoul throws on a length that is not a number, and that ends the benchmark.
            const std::size_t length = std::stoul(std::string(data.substr(d1 + 1, d2 - d1 - 1)));
            // A partial payload waits for the next read.
            if (data.size() < d2 + 1 + length) break;
            payload += length;
            begin += d2 + 1 + length;
        }
        // Payload is counted in whole frames, so the total can end up above the target.
        if (payload >= total) return;
        // When everything has been parsed, the buffer restarts at the front and no bytes need to
        // be moved.
        if (begin == end) begin = end = 0;
        // With less than 64 KiB free at the tail, the unparsed bytes move to the front so the next
        // read has room.
        if (buffer.size() - end < 65536) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        // read_some without an error code throws on failure, closed connection included.
        end += socket.read_some(asio::buffer(buffer.data() + end, buffer.size() - end));
    }
}

double through_tunnel(asio::io_context& runtime, std::uint16_t echo_port, std::size_t total) {
    asio::io_context peer_context;
    // The acceptor's context is never run. It serves only the blocking accept below, which finds
    // the connection the client already made.
    tcp::acceptor acceptor(peer_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(runtime);
    client.connect(acceptor.local_endpoint());
    tcp::socket server(peer_context);
    acceptor.accept(server);
    // The client end goes to the tunnel, which runs on the runtime threads. The future reports
    // when run ends and rethrows anything it threw.
    auto done =
        asio::co_spawn(runtime, quarrix::tcp_proxy::run(std::move(client), echo_port), asio::use_future);

    const std::string payload(chunk, 'q');
    const std::string frame = quarrix::wire::build_data_frame("1", payload);
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        // The opening bytes go out before any data frame. Then frames are sent until sent reaches
        // total; 256 MiB, for example, is 8192 frames of 32768 bytes.
        asio::write(server, asio::buffer(std::string("TCPO.1")));
        for (std::size_t sent = 0; sent < total; sent += chunk) asio::write(server, asio::buffer(frame));
    });
    // The echo is read on this thread while the writer sends, so neither side stalls on a full
    // socket buffer.
    read_frames(server, total);
    const double elapsed = seconds_since(start);
    writer.join();
    // Closing the peer end lets the tunnel finish, so that done.get() can return.
    server.close();
    done.get();
    return elapsed;
}

// The same traffic goes straight to the echo service with no framing. The socket closes when this
// function returns, which ends that echo coroutine.
double direct(std::uint16_t echo_port, std::size_t total) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), echo_port));
    const std::string payload(chunk, 'q');
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < total; sent += chunk) asio::write(socket, asio::buffer(payload));
    });
    std::vector<char> buffer(1 << 20);
    // read_some may return any count, so the loop adds them up until total bytes are back.
    for (std::size_t got = 0; got < total;) got += socket.read_some(asio::buffer(buffer));
    const double elapsed = seconds_since(start);
    writer.join();
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument is the size in MiB, 256 if none is given. Text that is not a number reads
    // as 0.
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    // For example, 256 << 20 = 268435456 bytes.
    const std::size_t total = mib << 20;

    asio::io_context echo_context;
    tcp::acceptor echo(echo_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(echo_context, echo_accept(echo), asio::detached);
    std::thread echo_thread([&] { echo_context.run(); });

    asio::io_context runtime(2);
    // The work guard keeps both run() calls from returning while the runtime has nothing queued,
    // before the tunnel starts.
    auto work = asio::make_work_guard(runtime);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { runtime.run(); });

    const std::uint16_t port = echo.local_endpoint().port();
    const double tunnel_seconds = through_tunnel(runtime, port, total);
    const double direct_seconds = direct(port, total);

    // Releasing the guard lets the runtime threads finish once their work is done.
    work.reset();
    for (auto& t : threads) t.join();
    // The accept loop never ends by itself, so the context is stopped.
    echo_context.stop();
    echo_thread.join();

    // ru_maxrss is the peak resident size in kilobytes.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Rates use MB of 10^6 bytes while the first line prints MiB; 256 MiB is about 268.4 MB.
    const double megabytes = static_cast<double>(total) / 1e6;
    const double tunnel_rate = megabytes / tunnel_seconds;
    const double direct_rate = megabytes / direct_seconds;
    std::fprintf(stderr,
                 "bytes echoed: %zu MiB in frames of %zu bytes\n"
                 "tunnel: %.1f MB/s\n"
                 "direct: %.1f MB/s\n"
                 "ratio:  %.2f\n"
                 "peak memory: %ld KiB\n",
                 mib, chunk, tunnel_rate, direct_rate, tunnel_rate / direct_rate, usage.ru_maxrss);
    return 0;
}
