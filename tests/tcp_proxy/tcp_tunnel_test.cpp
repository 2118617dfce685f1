// The TCP tunnel against a server end played by the test and real local TCP services.
#include "support/loopback.hpp"
#include "support/tunnel_harness.hpp"
#include "tcp_proxy/run.hpp"
#include "wire/frame_builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarrix::test {
namespace {

// Binds the local port, so TunnelRun can start the tunnel on the client's end of the server
// connection.
auto tcp_tunnel(std::uint16_t port) {
    return [port](boost::asio::ip::tcp::socket server) { return tcp_proxy::run(std::move(server), port); };
}

class TcpTunnelTest : public ::testing::Test {
protected:
    Runtime runtime;
};

TEST_F(TcpTunnelTest, RelaysBothWaysAndPrintsCountersInPlace) {
    TcpListener local;
    // Capture starts before the tunnel prints its header. It ends only after the block, once the
    // run has returned and printed its last update.
    testing::internal::CaptureStdout();
    {
        TunnelRun tunnel(runtime, tcp_tunnel(local.port()));
        // Opens connection 1 to the local port and sends it 5 bytes.
        tunnel.server.write("TCPO.1MESG.1.5.hello");
        auto service = local.accept();
        ASSERT_TRUE(service);
        EXPECT_EQ(service->read_exactly(5), "hello");

        // An empty payload writes nothing and still rewrites the counters.
        tunnel.server.write("MESG.1.0.PING.");
        EXPECT_EQ(read_client_frame(tunnel.server).kind, "PONG");
        service->write("answer");
        ClientFrame frame = read_client_frame(tunnel.server);
        EXPECT_EQ(frame.kind, "MESG");
        EXPECT_EQ(frame.id, "1");
        EXPECT_EQ(frame.payload, "answer");

        // The local service closes: exactly one close frame.
        service->close();
        frame = read_client_frame(tunnel.server);
        EXPECT_EQ(frame.kind, "TCPC");
        EXPECT_EQ(frame.id, "1");
        // No second close frame arrives within 200 ms of quiet.
        EXPECT_EQ(tunnel.server.read_for(200ms), "");

        tunnel.server.close();
        ASSERT_TRUE(tunnel.finished());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // First a header line with the port, then both counters at zero, then one update per data
    // frame. Each update uses \x1b[2A to move up two lines, \r to go to the line start and \x1b[K
    // to clear the rest, so it overwrites the two counter lines.
    const std::string expected_start = "TCP режим: проброс TCP трафика на локальный порт " +
                                       std::to_string(local.port()) +
                                       "\nПередано байт: 0\nПринято байт: 0\n"
                                       "\x1b[2A\rПередано байт: 5\x1b[K\nПринято байт: 0\x1b[K\n"
                                       "\x1b[2A\rПередано байт: 5\x1b[K\nПринято байт: 0\x1b[K\n";
    EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);
    // The local read may arrive in pieces, each one update; the last shows the whole answer.
    const std::string last = "\x1b[2A\rПередано байт: 5\x1b[K\nПринято байт: 6\x1b[K\n";
    ASSERT_GE(out.size(), last.size());
    // After the 6 bytes of "answer" came back, the last update shows 5 sent and 6 received.
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST_F(TcpTunnelTest, UnknownIdsChangeNothingAndPingIsAnsweredWithExactlyPong) {
    TcpListener local;
    TunnelRun tunnel(runtime, tcp_tunnel(local.port()));
    // Data and a close for id 9, which was never opened, must produce no close frame and no local
    // connection. The only bytes back are two PONG replies.
    tunnel.server.write("MESG.9.3.abcTCPC.9PING");
    tunnel.server.write("PONG.ABCD.PING.");
    EXPECT_EQ(tunnel.server.read_for(300ms), "PONGPONG");
    EXPECT_FALSE(local.accept(100ms));
    tunnel.server.close();
    EXPECT_TRUE(tunnel.finished());
}

TEST_F(TcpTunnelTest, RefusedLocalPortAnswersWithCloseAtOnce) {
    // The port's listener is closed at once, so the tunnel's connect is refused.
    const std::uint16_t closed_port = unused_tcp_port();
    testing::internal::CaptureStderr();
    TunnelRun tunnel(runtime, tcp_tunnel(closed_port));
    tunnel.server.write("TCPO.4PING.");
    ClientFrame frame = read_client_frame(tunnel.server);
    EXPECT_EQ(frame.kind, "TCPC");
    EXPECT_EQ(frame.id, "4");
    // The refusal does not stop frame handling: the ping after it is still answered.
    EXPECT_EQ(read_client_frame(tunnel.server).kind, "PONG");
    tunnel.server.close();
    EXPECT_TRUE(tunnel.finished());
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind at position 0 checks that stderr starts with the message.
    EXPECT_EQ(
        err.rfind("Не удалось подключиться к локальному порту " + std::to_string(closed_port) + ": ", 0), 0u)
        << err;
}

TEST_F(TcpTunnelTest, FramesQueuedBeforeAnErrorFrameAreStillWritten) {
    const std::uint16_t closed_port = unused_tcp_port();
    testing::internal::CaptureStderr();
    TunnelRun tunnel(runtime, tcp_tunnel(closed_port));
    tunnel.server.write("TCPO.4PING.TCPO.5ERRR.конец");
    // The ERRR frame ends the run without the server closing.
    EXPECT_TRUE(tunnel.finished());
    // Everything queued before the end reaches the server, then its sending side closes.
    EXPECT_EQ(tunnel.server.read_for(200ms), "TCPC.4PONGTCPC.5");
    EXPECT_TRUE(tunnel.server.wait_eof());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Ошибка от сервера: конец\n"), std::string::npos) << err;
}

TEST_F(TcpTunnelTest, ServerCloseShutsLocalWriteSideAndLocalCloseStillReported) {
    TcpListener local;
    TunnelRun tunnel(runtime, tcp_tunnel(local.port()));
    // Open, then close from the server. The local service must see end of stream while its own
    // direction stays open.
    tunnel.server.write("TCPO.2TCPC.2PING.");
    auto service = local.accept();
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->wait_eof());
    EXPECT_EQ(read_client_frame(tunnel.server).kind, "PONG");
    // The local side may still send; then its close is reported once.
    service->write("late");
    ClientFrame frame = read_client_frame(tunnel.server);
    EXPECT_EQ(frame.kind, "MESG");
    EXPECT_EQ(frame.payload, "late");
    service->close();
    frame = read_client_frame(tunnel.server);
    EXPECT_EQ(frame.kind, "TCPC");
    EXPECT_EQ(frame.id, "2");
    tunnel.server.close();
    EXPECT_TRUE(tunnel.finished());
}

TEST_F(TcpTunnelTest, SecondOpenWithSameIdReplacesTheConnection) {
    TcpListener local;
    TunnelRun tunnel(runtime, tcp_tunnel(local.port()));
    tunnel.server.write("TCPO.3PING.");
    auto first = local.accept();
    ASSERT_TRUE(first);
    EXPECT_EQ(read_client_frame(tunnel.server).kind, "PONG");
    // Reopening id 3 makes a second local connection and routes the new data there.
    tunnel.server.write("TCPO.3MESG.3.3.new");
    auto second = local.accept();
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->wait_eof());  // the old write side is shut down
    EXPECT_EQ(second->read_exactly(3), "new");

    // The old connection's end is reported for the id and removes whatever entry holds it.
    first->close();
    ClientFrame frame = read_client_frame(tunnel.server);
    EXPECT_EQ(frame.kind, "TCPC");
    EXPECT_EQ(frame.id, "3");
    EXPECT_TRUE(second->wait_eof());
    tunnel.server.close();
    EXPECT_TRUE(tunnel.finished());
}

TEST_F(TcpTunnelTest, OneMebibyteRelayedIntactBothWays) {
    TcpEchoService echo;
    TunnelRun tunnel(runtime, tcp_tunnel(echo.port()));
    std::string data(1 << 20, '\0');
    // A byte pattern that depends on position, so a lost, doubled or reordered chunk changes the
    // result.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);

    std::string frames = "TCPO.77";
    // 35 data frames: 34 of 30000 bytes and a last one of 28576 (1048576 − 34 × 30000).
    for (std::size_t at = 0; at < data.size(); at += 30000)
        frames += wire::build_data_frame("77", std::string_view(data).substr(at, 30000));
    // Written from another thread. Otherwise the blocking write of a mebibyte could wait on the
    // tunnel while echoed frames pile up unread, and neither side would move.
    std::thread writer([&] { tunnel.server.write(frames); });

    std::string echoed;
    while (echoed.size() < data.size()) {
        ClientFrame frame = read_client_frame(tunnel.server);
        ASSERT_EQ(frame.kind, "MESG") << "after " << echoed.size() << " bytes";
        ASSERT_EQ(frame.id, "77");
        // Each relayed chunk is capped at 32768 bytes.
        ASSERT_LE(frame.payload.size(), 32768u);
        echoed += frame.payload;
    }
    writer.join();
    // EXPECT_TRUE rather than EXPECT_EQ keeps a mismatch from printing both mebibyte strings.
    EXPECT_TRUE(echoed == data);
    tunnel.server.close();
    EXPECT_TRUE(tunnel.finished());
    // Ending the tunnel also closes its connection to the echo service.
    EXPECT_TRUE(echo.wait_all_closed());
}

TEST_F(TcpTunnelTest, EndingTunnelClosesLocalConnections) {
    TcpListener local;
    TunnelRun tunnel(runtime, tcp_tunnel(local.port()));
    // Opens 1 and 2, then closes 2 from the server side.
    tunnel.server.write("TCPO.1TCPO.2TCPC.2PING.");
    auto one = local.accept();
    auto two = local.accept();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(read_client_frame(tunnel.server).kind, "PONG");
    // Connection 2 left the table but its reader still holds it; both must close.
    tunnel.server.close();
    ASSERT_TRUE(tunnel.finished());
    // Both local connections see end of stream within a second of the tunnel ending.
    EXPECT_TRUE(one->wait_eof(1s));
    EXPECT_TRUE(two->wait_eof(1s));
}

}  // namespace
}  // namespace quarrix::test
