// One server session: connect, handshake, then the tunnel until it ends.
#pragma once

#include "connect_proto/connect_proto.hpp"
#include "core/error.hpp"
#include "main/session_outcome.hpp"
#include "main/start_tunnel.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quarrix {

struct SessionInputs {
    std::string server_host;
    std::string server_port;
    ConnectProto protocol = ConnectProto::HTTP;
    std::uint16_t local_port = 0;
    std::uint16_t external_port = 0;                    // TCP and UDP; 0 = none
    std::string host_name;                              // HTTP; empty = none
    std::optional<std::filesystem::path> sessions_dir;  // present when recording is on
    std::optional<std::string> inspector_line;          // present when the inspector runs
    // Called once, when the handshake has succeeded.
    std::function<void()> on_connected;

    // Time allowed for connecting, and for each reply of the handshake.
    std::chrono::steady_clock::duration connect_limit = std::chrono::seconds(30);
    std::chrono::steady_clock::duration reply_limit = std::chrono::seconds(30);
    // Where the key file is looked for (each session looks again); locate_key_file() when
    // not set.
    std::function<Result<std::filesystem::path>()> locate_key_file;
    // The tunnel that takes over the connection after the handshake (the program passes
    // quarrix::start_tunnel).
    TunnelStarter start_tunnel;
};

// A session either ends (Ended, or Fatal when retrying cannot help) or fails with an error
// worth retrying. It prints nothing about its own failure; the supervisor does.
boost::asio::awaitable<SessionResult> run_session(SessionInputs inputs);

}  // namespace quarrix
