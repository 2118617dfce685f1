// Running one session against the fake server, with a stand-in tunnel that records what
// it was handed.
#pragma once

#include "main/run_session.hpp"
#include "support/fake_server.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <optional>
#include <string>

namespace quarrix::testing {

struct SessionRun {
    std::optional<SessionResult> result;
    std::string out;
    int connected_calls = 0;
    std::optional<TunnelRequest> tunnel;  // what the tunnel was handed
};

// Inputs aimed at `server`, with the key file `key` and a tunnel that records its request
// and then runs `tunnel_body` on the connection (by default it returns at once).
inline SessionInputs inputs_for(const FakeServer& server, std::filesystem::path key) {
    SessionInputs inputs;
    inputs.server_host = "127.0.0.1";
    inputs.server_port = server.port_text();
    inputs.protocol = ConnectProto::HTTP;
    inputs.local_port = 8080;
    inputs.locate_key_file = [key]() -> Result<std::filesystem::path> { return key; };
    return inputs;
}

using TunnelBody = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket&)>;

inline SessionRun run_session_once(SessionInputs inputs, TunnelBody tunnel_body = {},
                                   std::chrono::seconds deadline = std::chrono::seconds(20)) {
    SessionRun run;
    inputs.on_connected = [&run] { ++run.connected_calls; };
    inputs.start_tunnel = [&run, tunnel_body](boost::asio::ip::tcp::socket server,
                                              TunnelRequest request) -> boost::asio::awaitable<void> {
        run.tunnel = std::move(request);
        if (tunnel_body) co_await tunnel_body(server);
    };
    boost::asio::io_context context;
    ::testing::internal::CaptureStdout();
    run.result = run_async(context, run_session(std::move(inputs)), deadline);
    run.out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(context.stopped()) << "the session left work pending";
    return run;
}

// Reads exactly `size` bytes from the tunnel's connection.
inline boost::asio::awaitable<std::string> read_exactly(boost::asio::ip::tcp::socket& socket,
                                                        std::size_t size) {
    std::string bytes(size, '\0');
    auto [ec, n] = co_await boost::asio::async_read(socket, boost::asio::buffer(bytes),
                                                    boost::asio::as_tuple(boost::asio::use_awaitable));
    bytes.resize(n);
    co_return bytes;
}

}  // namespace quarrix::testing
