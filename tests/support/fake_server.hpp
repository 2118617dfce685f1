// A scripted stand-in for the service's server: a loopback listener that plays the server
// side of each connection from a script and records every byte the client sends.
//
// Each connection runs on threads of its own with plain blocking sockets, so the fake
// server works beside any io_context, and beside a client running as another process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace quarrix::testing {

using namespace std::chrono_literals;

// What the server does on one connection, step by step.
class Script {
public:
    // Waits until the client's next bytes are exactly these; a mismatch or a timeout is a
    // failure, which ends the script and closes the connection.
    Script& expect(std::string bytes);
    // One write of these bytes. A send that directly follows another send waits for the
    // gap first, so that the client reads each alone.
    Script& send(std::string bytes);
    Script& pause(std::chrono::milliseconds duration);
    // Closes the connection (both directions).
    Script& close();

    // The handshake of a successful session: EHLO.1, AUTH.{token}, {options}, the rules
    // (each an already-built RULE frame, the end marker added), CONN and the address.
    static Script handshake(std::string token, std::string options, std::vector<std::string> rule_frames = {},
                            std::string address = "demo.example:443");

    struct Expect {
        std::string bytes;
    };
    struct Send {
        std::string bytes;
    };
    struct Pause {
        std::chrono::milliseconds duration;
    };
    struct Close {};
    using Step = std::variant<Expect, Send, Pause, Close>;
    std::vector<Step> steps;
};

class FakeServer {
public:
    struct Options {
        // Port 0 lets the system choose; the client's fixed port 6565 is free only inside
        // a private network namespace.
        std::uint16_t port = 0;
        // Pause between two consecutive writes.
        std::chrono::milliseconds gap = 200ms;
        // How long an expect step waits for the client.
        std::chrono::milliseconds timeout = 10s;
    };

    // Connections take the scripts in order; connections beyond them are held open
    // without a word.
    explicit FakeServer(std::vector<Script> scripts);
    FakeServer(std::vector<Script> scripts, Options options);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }

    // Waits until `count` connections have been accepted.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = 10s);
    // Waits until connection `index` has received bytes that contain `bytes`.
    bool wait_for_received(std::size_t index, std::string_view bytes,
                           std::chrono::milliseconds timeout = 10s);
    // Waits until the script of connection `index` has run to its end.
    bool wait_for_script(std::size_t index, std::chrono::milliseconds timeout = 10s);
    // Waits until the client has closed (or reset) connection `index`.
    bool wait_for_client_close(std::size_t index, std::chrono::milliseconds timeout = 10s);

    std::size_t connections() const;
    // Every byte the client sent on connection `index`, in order.
    std::string received(std::size_t index) const;
    // Expect steps that did not hold, one line each.
    std::vector<std::string> failures() const;
    // Sends bytes on connection `index` outside its script (for frames during a tunnel).
    void send(std::size_t index, std::string_view bytes);

private:
    struct Connection;
    void accept_loop();
    void play(Connection& connection, const Script& script);
    void write_all(Connection& connection, std::string_view bytes);
    template <class Predicate>
    bool wait(std::chrono::milliseconds timeout, Predicate predicate);

    Options options_;
    std::vector<Script> scripts_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::string> failures_;
    bool stopping_ = false;
    std::thread acceptor_;
};

}  // namespace quarrix::testing
