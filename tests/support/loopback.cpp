#include "support/loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace quarrix::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

// Waits until `fd` is readable; false on timeout.
bool wait_readable(int fd, Millis timeout) {
    // A zero timeout makes poll return at once. An interrupted poll restarts with the whole
    // timeout again, and any other poll failure reads as a timeout.
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Clamps to zero once the deadline has passed, because poll would wait without limit on a negative
// timeout.
Millis left_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    return left.count() > 0 ? left : Millis(0);
}

}  // namespace

Runtime::Runtime(unsigned threads) : context_(static_cast<int>(threads)) {
    // The work guard keeps run() from returning while no handler is queued, so the threads stay up
    // for tasks posted later.
    work_.emplace(context_.get_executor());
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
    // Dropping the guard and then calling stop() makes every run() return even with handlers still
    // queued, so the joins cannot hang.
    work_.reset();
    context_.stop();
    for (auto& t : threads_) t.join();
}

void Peer::write(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
}

bool Peer::fill(Millis timeout) {
    // Once the end was seen, this returns false at once without polling again.
    if (eof_ || !wait_readable(socket_.native_handle(), timeout)) return false;
    char buffer[65536];
    const ssize_t n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
    // An orderly end (0) and a failure (-1) both count as end of stream, and eof_ stays set from
    // then on.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string Peer::read_exactly(std::size_t n, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    // Each wait gets only what is left of the one deadline, so the whole call takes at most
    // `timeout`.
    while (pending_.size() < n && fill(left_until(deadline))) {
    }
    // Bytes beyond n stay pending. With "TCPC.4PONG" pending, read_exactly(4) returns "TCPC" and
    // leaves ".4PONG". On timeout or end the result is shorter than n.
    std::string out = pending_.substr(0, n);
    pending_.erase(0, out.size());
    return out;
}

std::string Peer::read_for(Millis quiet, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    // Stops at the first `quiet` gap, the overall deadline or end of stream. With quiet 200ms and
    // bytes every 100ms it keeps reading until the 5s default runs out.
    while (fill(std::min(quiet, left_until(deadline)))) {
    }
    return std::exchange(pending_, {});
}

bool Peer::wait_eof(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    // Bytes are dropped before and after each fill, so nothing read here reaches later reads.
    pending_.clear();
    while (!eof_) {
        if (!fill(left_until(deadline))) break;
        pending_.clear();
    }
    return eof_;
}

void Peer::shutdown_send() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void Peer::close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

SocketPair connected_pair(asio::io_context& near_context) {
    // Blocking connect and accept need no run(). Being static, this context outlives every far
    // socket handed out.
    static asio::io_context far_context;  // blocking calls only; never run
    tcp::acceptor acceptor(far_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket near(near_context);
    // The blocking connect returns before accept is called because the kernel completes the
    // handshake into the listen backlog.
    near.connect(acceptor.local_endpoint());
    tcp::socket far(far_context);
    acceptor.accept(far);
    return SocketPair{std::move(near), Peer(std::move(far))};
}

// Port 0 lets the system pick a free port, and port_ reads it back. That relies on acceptor_ being
// declared before port_.
TcpListener::TcpListener()
    : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      port_(acceptor_.local_endpoint().port()) {}

std::optional<Peer> TcpListener::accept(Millis timeout) {
    // A listening socket turns readable when a connection waits in the backlog, so the blocking
    // accept that follows does not stall.
    if (!wait_readable(acceptor_.native_handle(), timeout)) return std::nullopt;
    tcp::socket socket(context_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return std::nullopt;
    return Peer(std::move(socket));
}

namespace {

// Owns the moved-in socket. It echoes each read back in full before reading again, and ends on any
// error, including the client's close.
asio::awaitable<void> echo_connection(tcp::socket socket, std::atomic<std::size_t>& open) {
    char buffer[16384];
    for (;;) {
        auto [ec, n] =
            co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
        auto [wec, wn] =
            co_await asio::async_write(socket, asio::buffer(buffer, n), asio::as_tuple(asio::use_awaitable));
        if (wec) break;
    }
    boost::system::error_code ignored;
    socket.close(ignored);
    --open;
}

asio::awaitable<void> echo_accept(tcp::acceptor& acceptor, std::atomic<std::size_t>& accepted,
                                  std::atomic<std::size_t>& open) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        // Both counters rise before the connection coroutine is spawned, so its decrement of open
        // can never come first.
        ++accepted;
        ++open;
        asio::co_spawn(acceptor.get_executor(), echo_connection(std::move(socket), open), asio::detached);
    }
}

asio::awaitable<void> udp_echo(udp::socket& socket, std::atomic<std::size_t>& count) {
    std::vector<char> buffer(65536);
    for (;;) {
        udp::endpoint from;
        auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from,
                                                          asio::as_tuple(asio::use_awaitable));
        // Cancellation ends the loop. Any other receive error is skipped and receiving goes on.
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) continue;
        ++count;
        // The send is awaited before the next receive because both use the same buffer. Its result
        // is ignored.
        co_await socket.async_send_to(asio::buffer(buffer.data(), n), from,
                                      asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace

TcpEchoService::TcpEchoService()
    : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      port_(acceptor_.local_endpoint().port()) {
    // Spawned before the thread starts, so run() has the accept loop as work and does not return
    // at once.
    asio::co_spawn(context_, echo_accept(acceptor_, accepted_, open_), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

TcpEchoService::~TcpEchoService() {
    context_.stop();
    thread_.join();
}

bool TcpEchoService::wait_all_closed(Millis timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (open_ > 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

UdpEchoService::UdpEchoService()
    : socket_(context_, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
      port_(socket_.local_endpoint().port()) {
    asio::co_spawn(context_, udp_echo(socket_, datagrams_), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

UdpEchoService::~UdpEchoService() {
    context_.stop();
    thread_.join();
}

UdpPeer::UdpPeer() : socket_(context_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

std::optional<std::pair<std::string, udp::endpoint>> UdpPeer::receive(Millis timeout) {
    if (!wait_readable(socket_.native_handle(), timeout)) return std::nullopt;
    // 64 KiB holds any UDP datagram over IPv4.
    std::vector<char> buffer(65536);
    udp::endpoint from;
    boost::system::error_code ec;
    const std::size_t n = socket_.receive_from(asio::buffer(buffer), from, 0, ec);
    if (ec) return std::nullopt;
    return std::make_pair(std::string(buffer.data(), n), from);
}

void UdpPeer::send_to(std::string_view bytes, const udp::endpoint& to) {
    boost::system::error_code ignored;
    socket_.send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ignored);
}

// Leaves kind empty whenever a frame is cut short, so callers check kind alone. "MESG.1.6.answer"
// yields id "1", length "6" and payload "answer". A four-byte kind other than MESG, TCPC or PONG
// is consumed with its dot and gives an empty frame.
ClientFrame read_client_frame(Peer& server, Millis timeout) {
    ClientFrame frame;
    std::string kind = server.read_exactly(4, timeout);
    if (kind.size() < 4) return frame;
    if (kind == "PONG") {
        frame.kind = kind;
        return frame;
    }
    if (server.read_exactly(1, timeout) != ".") return frame;
    if (kind == "TCPC") {
        for (;;) {
            // Each further digit gets only 200 ms, since nothing marks the end of the id.
            std::string c = server.read_exactly(1, 200ms);
            if (c.empty()) break;
            if (c[0] < '0' || c[0] > '9') {
                // This byte starts the next frame. In "TCPC.4PONG" the P goes back so the next
                // read starts at PONG.
                server.unread(c);
                break;
            }
            frame.id += c;
        }
        frame.kind = kind;
        return frame;
    }
    if (kind != "MESG") return frame;
    for (std::string c; (c = server.read_exactly(1, timeout)) != ".";) {
        if (c.empty()) return frame;
        frame.id += c;
    }
    std::string length;
    for (std::string c; (c = server.read_exactly(1, timeout)) != ".";) {
        if (c.empty()) return frame;
        length += c;
    }
    const std::size_t n = std::stoul(length);
    frame.payload = server.read_exactly(n, timeout);
    // kind is set only once the whole payload arrived.
    if (frame.payload.size() == n) frame.kind = kind;
    return frame;
}

std::size_t open_descriptor_count() {
    std::size_t n = 0;
    // The listing holds a descriptor on /proc/self/fd while it runs, and that one is counted too.
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace quarrix::test
