// How TCP and UDP tunnels end, and that an ended tunnel leaves nothing behind.
#include "support/loopback.hpp"
#include "support/tunnel_harness.hpp"
#include "tcp_proxy/run.hpp"
#include "udp_proxy/run.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <string>

namespace quarrix::test {
namespace {

using Start = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

struct Kind {
    const char* name;
    const char* opens;  // frames that open local connections before data flows
    std::function<Start(std::uint16_t tcp_port, std::uint16_t udp_port)> make;
};

const Kind kinds[] = {
    {"Tcp", "TCPO.1TCPO.2",
     [](std::uint16_t tcp_port, std::uint16_t) -> Start {
         return [tcp_port](boost::asio::ip::tcp::socket s) { return tcp_proxy::run(std::move(s), tcp_port); };
     }},
    {"Udp", "",
     [](std::uint16_t, std::uint16_t udp_port) -> Start {
         return [udp_port](boost::asio::ip::tcp::socket s) { return udp_proxy::run(std::move(s), udp_port); };
     }},
};

class TunnelEnd : public ::testing::TestWithParam<Kind> {
protected:
    Start start() { return GetParam().make(tcp_echo.port(), udp_echo.port()); }

    Runtime runtime;
    TcpEchoService tcp_echo;
    UdpEchoService udp_echo;
};

struct EndCase {
    const char* bytes;    // what the server sends after a PING
    const char* message;  // what the tunnel prints to standard error
};

TEST_P(TunnelEnd, ErrorFrameMalformedFrameAndEndOfStreamEndTheTunnel) {
    const EndCase cases[] = {
        {"ERRR.токен истёкPING.", "Ошибка от сервера: токен истёкPING.\n"},
        {"MESG.1.x.abcPING.", "Ошибка чтения от сервера: некорректный кадр от сервера\n"},
        {"", ""},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        testing::internal::CaptureStderr();
        TunnelRun tunnel(runtime, start());
        tunnel.server.write("PING.");
        EXPECT_EQ(tunnel.server.read_exactly(4), "PONG");
        tunnel.server.write(c.bytes);
        if (std::string(c.bytes).empty()) tunnel.server.shutdown_send();
        // The tunnel ends while the server end stays open; nothing after the end is answered.
        EXPECT_TRUE(tunnel.finished());
        EXPECT_TRUE(tunnel.server.wait_eof());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST_P(TunnelEnd, CancellingTheRunEndsEverythingAtOnce) {
    // The supervisor cancels the session on Ctrl+C: the tunnel must end although the server
    // link stays open, closing what it opened.
    auto pair = connected_pair(runtime.context());
    Peer server(std::move(pair.far));
    boost::asio::cancellation_signal cancel;
    auto done =
        boost::asio::co_spawn(runtime.context(), start()(std::move(pair.near)),
                              boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
    testing::internal::CaptureStdout();
    server.write(std::string(GetParam().opens) + "MESG.1.2.hiPING.");
    EXPECT_NE(server.read_for(100ms, 2s).find("PONG"), std::string::npos);
    boost::asio::post(runtime.context(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
    EXPECT_EQ(done.wait_for(default_timeout), std::future_status::ready);
    EXPECT_TRUE(server.wait_eof());
    EXPECT_TRUE(tcp_echo.wait_all_closed());
    testing::internal::GetCapturedStdout();
}

TEST_P(TunnelEnd, RepeatedSessionsWithOpenLocalPeersLeaveNothingBehind) {
    // Each session opens local TCP connections and UDP sockets, has traffic on them, and ends
    // while they are open. Afterwards the process holds what it held after the first.
    auto one_session = [&] {
        TunnelRun tunnel(runtime, start());
        tunnel.server.write(std::string(GetParam().opens) + "MESG.1.2.hiMESG.2.2.hiMESG.3.2.hiPING.");
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + default_timeout;
        while (seen.find("PONG") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            seen += tunnel.server.read_for(20ms, 100ms);
        EXPECT_NE(seen.find("PONG"), std::string::npos);
        tunnel.server.close();
        EXPECT_TRUE(tunnel.finished());
    };
    // (Standard output is not captured here: the test's own failure messages go there.)
    one_session();
    ASSERT_TRUE(tcp_echo.wait_all_closed());
    const std::size_t descriptors = open_descriptor_count();
    const std::size_t threads = thread_count();
    for (int i = 0; i < 199; ++i) one_session();
    ASSERT_TRUE(tcp_echo.wait_all_closed());
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(thread_count(), threads);
    if (GetParam().name == std::string("Tcp"))
        EXPECT_EQ(tcp_echo.accepted(), 400u);
    else
        EXPECT_GE(udp_echo.datagrams(), 600u);
}

INSTANTIATE_TEST_SUITE_P(Tunnels, TunnelEnd, ::testing::ValuesIn(kinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarrix::test
