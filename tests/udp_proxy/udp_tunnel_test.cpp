// The UDP tunnel against a server end played by the test and real local UDP peers.
#include "support/loopback.hpp"
#include "support/tunnel_harness.hpp"
#include "udp_proxy/run.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarrix::test {
namespace {

using boost::asio::ip::udp;

auto udp_tunnel(std::uint16_t port, udp_proxy::IdleTimings timings = {}) {
    return [port, timings](boost::asio::ip::tcp::socket server) {
        return udp_proxy::run(std::move(server), port, timings);
    };
}

class UdpTunnelTest : public ::testing::Test {
protected:
    Runtime runtime;
    UdpPeer local;
};

TEST_F(UdpTunnelTest, EachIdHasItsOwnSocketAndRepliesComeBackUnderTheId) {
    testing::internal::CaptureStdout();
    TunnelRun tunnel(runtime, udp_tunnel(local.port()));
    tunnel.server.write("MESG.a.3.oneMESG.a.3.twoMESG.b.5.three");
    auto one = local.receive();
    auto two = local.receive();
    auto three = local.receive();
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(one->first, "one");
    EXPECT_EQ(two->first, "two");
    EXPECT_EQ(three->first, "three");
    EXPECT_EQ(one->second, two->second);    // same id, same source port
    EXPECT_NE(one->second, three->second);  // another id, another socket

    // Datagram boundaries are kept; an empty datagram is forwarded as an empty frame.
    local.send_to("reply", one->second);
    local.send_to("", three->second);
    ClientFrame first = read_client_frame(tunnel.server);
    ClientFrame second = read_client_frame(tunnel.server);
    if (first.id == "b") std::swap(first, second);
    EXPECT_EQ(first.kind, "MESG");
    EXPECT_EQ(first.id, "a");
    EXPECT_EQ(first.payload, "reply");
    EXPECT_EQ(second.kind, "MESG");
    EXPECT_EQ(second.id, "b");
    EXPECT_EQ(second.payload, "");

    // An empty datagram from the server is sent and leaves the counter unchanged.
    tunnel.server.write("MESG.a.0.PING.");
    auto empty = local.receive();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->first, "");
    EXPECT_EQ(read_client_frame(tunnel.server).kind, "PONG");
    tunnel.server.close();
    EXPECT_TRUE(tunnel.finished());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string last = "\x1b[2A\rПередано байт: 11\x1b[K\nПринято байт: 5\x1b[K\n";
    EXPECT_NE(out.find("UDP режим: проброс UDP трафика на локальный порт " + std::to_string(local.port()) +
                       "\nПередано байт: 0\nПринято байт: 0\n"),
              std::string::npos);
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST_F(UdpTunnelTest, IdleIdIsForgottenButItsOldSocketStillForwards) {
    testing::internal::CaptureStderr();
    TunnelRun tunnel(runtime, udp_tunnel(local.port(), {std::chrono::milliseconds(50), 500}));
    tunnel.server.write("MESG.7.1.x");
    auto first = local.receive();
    ASSERT_TRUE(first);

    // Traffic more often than the timeout keeps the id (with a wide margin for slow machines).
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(150ms);
        tunnel.server.write("MESG.7.1.y");
        auto again = local.receive();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->second, first->second);
    }
    std::this_thread::sleep_for(1000ms);
    tunnel.server.write("MESG.7.1.z");
    auto later = local.receive();
    ASSERT_TRUE(later);
    EXPECT_NE(later->second, first->second);  // a new socket after the idle removal

    // A late answer to the old socket still reaches the server under the same id.
    local.send_to("late", first->second);
    ClientFrame frame = read_client_frame(tunnel.server);
    EXPECT_EQ(frame.kind, "MESG");
    EXPECT_EQ(frame.id, "7");
    EXPECT_EQ(frame.payload, "late");
    tunnel.server.close();
    EXPECT_TRUE(tunnel.finished());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "UDP: connId=7 закрыт по idle-таймауту\n");
}

TEST_F(UdpTunnelTest, ReceiveErrorRemovesTheEntry) {
    // Nothing listens on the port: the refusal arrives as a receive error on the socket.
    const std::uint16_t closed_port = unused_udp_port();
    testing::internal::CaptureStderr();
    TunnelRun tunnel(runtime, udp_tunnel(closed_port));
    tunnel.server.write("MESG.5.1.x");
    std::this_thread::sleep_for(200ms);
    tunnel.server.write("PING.");
    EXPECT_EQ(read_client_frame(tunnel.server).kind, "PONG");
    tunnel.server.close();
    EXPECT_TRUE(tunnel.finished());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Ошибка чтения локального UDP-сокета 5: ", 0), 0u) << err;
}

TEST(UdpIdle, StampInTheFutureCountsAsNotIdle) {
    EXPECT_EQ(udp_proxy::idle_for(1000, 400), 600u);
    EXPECT_EQ(udp_proxy::idle_for(1000, 1000), 0u);
    EXPECT_EQ(udp_proxy::idle_for(1000, 5000), 0u);
    const std::uint64_t now = udp_proxy::now_ms();
    EXPECT_GT(now, 1'600'000'000'000u);  // after 2020, in milliseconds
}

}  // namespace
}  // namespace quarrix::test
