/*
 * Plays the server side of loopback TCP connections from scripts. An acceptor thread polls the
 * listener and a stop pipe. Each accepted connection gets a reader thread that appends to
 * `received`, plus a player thread that runs the script at the same index. All connection state
 * except write ordering is guarded by `mutex_`, and every change notifies `changed_`; both the
 * script steps and the test-side `wait_for_*` calls re-check their conditions there. The
 * destructor sets `stopping_`, shuts sockets down, wakes the acceptor through the pipe, and joins
 * every thread before closing descriptors.
 */
#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quarrix::testing {

// Each builder appends one step and returns `*this` so steps chain.
Script& Script::expect(std::string bytes) {
    steps.emplace_back(Expect{std::move(bytes)});
    return *this;
}

Script& Script::send(std::string bytes) {
    steps.emplace_back(Send{std::move(bytes)});
    return *this;
}

Script& Script::pause(std::chrono::milliseconds duration) {
    steps.emplace_back(Pause{duration});
    return *this;
}

Script& Script::close() {
    steps.emplace_back(Close{});
    return *this;
}

// The rule frames are joined with the end marker into one Send, so the client gets every rule in
// one write. With frames "A" and "B" the write is "ABRULE.0.". That send directly follows
// "OPTS.OK", so it waits for the gap.
Script Script::handshake(std::string token, std::string options, std::vector<std::string> rule_frames,
                         std::string address) {
    std::string rules;
    for (const auto& frame : rule_frames) rules += frame;
    rules += "RULE.0.";
    Script script;
    script.expect("EHLO.1")
        .send("EHLO.1")
        .expect("AUTH." + token)
        .send("AUTH.OK")
        .expect(std::move(options))
        .send("OPTS.OK")
        .send(std::move(rules))
        .expect("CONN")
        .send("CONN." + address);
    return script;
}

// `consumed` is the offset in `received` up to which expect steps have matched. `client_closed` is
// set only when the socket ends by neither the script nor the destructor. `write_mutex` orders
// writes from the player and from `FakeServer::send`.
struct FakeServer::Connection {
    int fd = -1;
    std::string received;  // guarded by FakeServer::mutex_
    std::size_t consumed = 0;
    bool client_closed = false;
    bool closed_by_script = false;
    bool script_done = false;
    std::mutex write_mutex;
    std::thread reader;
    std::thread player;
};

FakeServer::FakeServer(std::vector<Script> scripts) : FakeServer(std::move(scripts), Options{}) {}

FakeServer::FakeServer(std::vector<Script> scripts, Options options)
    : options_(options), scripts_(std::move(scripts)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("fake server: socket failed");
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options_.port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(listener_);
        throw std::runtime_error("fake server: cannot listen on port " + std::to_string(options_.port) +
                                 ": " + reason);
    }
    // With port 0 the kernel picked the port; getsockname reads it back.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The stop pipe must exist before the acceptor starts polling it.
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("fake server: pipe failed");
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Sets `stopping_` and shuts every socket down under the lock. That makes blocked recv calls
// return and lets script waits see the flag.
FakeServer::~FakeServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
    }
    changed_.notify_all();
    const char byte = 0;
    // The byte wakes the acceptor's poll; the write result is not needed.
    [[maybe_unused]] auto ignored = ::write(stop_pipe_[1], &byte, 1);
    acceptor_.join();
    // No connection is added once the acceptor has ended.
    for (auto& connection : connections_) {
        ::shutdown(connection->fd, SHUT_RDWR);
        // Descriptors are closed only after both threads of a connection are joined, so no thread
        // uses an fd number after it is reused.
        if (connection->player.joinable()) connection->player.join();
        connection->reader.join();
        ::close(connection->fd);
    }
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

// Blocks in poll on the listener and the stop pipe. A readable stop pipe ends the loop, and a
// failed accept is skipped.
void FakeServer::accept_loop() {
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // TCP_NODELAY sends each small write at once, so the gap between sends keeps them apart on
        // the wire.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        // Checking `stopping_` under the same lock the destructor sets it in means no connection
        // is added after shutdown began.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // Each Connection lives behind a unique_ptr, so the reference `c` captured by the threads
        // stays valid as the vector grows.
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection& c = *connection;
        const std::size_t index = connections_.size();
        connections_.push_back(std::move(connection));
        // The reader locks `mutex_` after each recv. EOF or an error ends it, and it counts as a
        // client close only if neither the script nor the destructor shut the socket.
        c.reader = std::thread([this, &c] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR) continue;
                std::lock_guard guard(mutex_);
                if (n <= 0) {
                    if (!c.closed_by_script && !stopping_) c.client_closed = true;
                    break;
                }
                c.received.append(buffer, static_cast<std::size_t>(n));
                changed_.notify_all();
            }
            changed_.notify_all();
        });
        // The index is the order of acceptance. Connections without a script count as done at once
        // and are only read.
        if (index < scripts_.size()) {
            c.player = std::thread([this, &c, index] { play(c, scripts_[index]); });
        } else {
            c.script_done = true;
        }
        changed_.notify_all();
    }
}

// The predicate is evaluated with `mutex_` held.
template <class Predicate>
bool FakeServer::wait(std::chrono::milliseconds timeout, Predicate predicate) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(); });
}

// An expect step waits until `want` unread bytes exist, or until the client closes, the server
// stops or the timeout passes. It then takes up to `want` bytes. For example, with "EHLO.1AUTH.x"
// received and `consumed` 0, want 6 takes "EHLO.1" and sets `consumed` to 6. A short read
// mismatches and is recorded as a failure, even during shutdown. Bytes past the last expect are
// never checked.
void FakeServer::play(Connection& c, const Script& script) {
    auto fail = [&](std::string what) {
        std::lock_guard lock(mutex_);
        failures_.push_back(std::move(what));
    };
    bool after_send = false;
    bool ok = true;
    for (const auto& step : script.steps) {
        if (const auto* expect = std::get_if<Script::Expect>(&step)) {
            const std::size_t want = expect->bytes.size();
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, options_.timeout, [&] {
                return stopping_ || c.client_closed || c.received.size() >= c.consumed + want;
            });
            const std::string got = c.received.substr(c.consumed, want);
            c.consumed += got.size();
            lock.unlock();
            if (got != expect->bytes) {
                fail("expected \"" + expect->bytes + "\" from the client, got \"" + got + "\"");
                ok = false;
                break;
            }
            // An expect resets the flag, so a send that follows it goes out without the gap.
            after_send = false;
        } else if (const auto* send = std::get_if<Script::Send>(&step)) {
            // The gap and pause waits return true only on `stopping_`, which ends the script
            // early.
            if (after_send) {
                std::unique_lock lock(mutex_);
                if (changed_.wait_for(lock, options_.gap, [&] { return stopping_; })) break;
            }
            write_all(c, send->bytes);
            after_send = true;
        } else if (const auto* pause = std::get_if<Script::Pause>(&step)) {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, pause->duration, [&] { return stopping_; })) break;
        } else {
            std::lock_guard lock(mutex_);
            c.closed_by_script = true;
            ::shutdown(c.fd, SHUT_RDWR);
        }
    }
    if (!ok) {
        std::lock_guard lock(mutex_);
        c.closed_by_script = true;
        ::shutdown(c.fd, SHUT_RDWR);
    }
    // `script_done` is set on every way out of the loop: completion, failure or stop.
    std::lock_guard lock(mutex_);
    c.script_done = true;
    changed_.notify_all();
}

// Each condition checks the index first, because the connection may not have been accepted yet.
bool FakeServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) {
    return wait(timeout, [&] { return connections_.size() >= count; });
}

bool FakeServer::wait_for_received(std::size_t index, std::string_view bytes,
                                   std::chrono::milliseconds timeout) {
    return wait(timeout, [&] {
        return index < connections_.size() && connections_[index]->received.find(bytes) != std::string::npos;
    });
}

bool FakeServer::wait_for_script(std::size_t index, std::chrono::milliseconds timeout) {
    return wait(timeout, [&] { return index < connections_.size() && connections_[index]->script_done; });
}

bool FakeServer::wait_for_client_close(std::size_t index, std::chrono::milliseconds timeout) {
    return wait(timeout, [&] { return index < connections_.size() && connections_[index]->client_closed; });
}

std::size_t FakeServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// Returns a copy, or an empty string for an index not yet accepted.
std::string FakeServer::received(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < connections_.size() ? connections_[index]->received : std::string();
}

std::vector<std::string> FakeServer::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

// Takes the pointer under the lock but writes outside it, so a blocking send does not hold
// `mutex_`. Connections live until the destructor, and an unknown index is ignored.
void FakeServer::send(std::size_t index, std::string_view bytes) {
    Connection* c = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (index >= connections_.size()) return;
        c = connections_[index].get();
    }
    write_all(*c, bytes);
}

// Loops over partial writes. MSG_NOSIGNAL makes a write to a closed peer fail with an error
// instead of raising SIGPIPE, and any error ends the write silently.
void FakeServer::write_all(Connection& c, std::string_view bytes) {
    std::lock_guard guard(c.write_mutex);
    while (!bytes.empty()) {
        const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace quarrix::testing
