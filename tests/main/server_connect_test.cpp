// Opening the server connection: keep-alive, and the time limit of a connect that hangs.
#include "main/server_connect.hpp"

#include "support/fake_server.hpp"
#include "support/run_async.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quarrix {
namespace {

namespace asio = boost::asio;
using namespace quarrix::testing;
using namespace std::chrono_literals;

// Returns -1 when getsockopt fails, and none of the expected values below is -1.
int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(fd, level, name, &value, &size);
    return value;
}

TEST(ServerConnect, ConnectionProbesAVanishedServer) {
    FakeServer server({});
    asio::io_context context;
    auto socket = run_async(context, connect_to_server("127.0.0.1", server.port_text(), 5s));
    ASSERT_TRUE(socket.has_value() && socket->has_value());
    const int fd = (*socket)->native_handle();
    // Keep-alive starts after 30 idle seconds, probes every 10 seconds and gives up after 3
    // unanswered probes, so a vanished server is noticed after about 30 + 3 × 10 = 60 seconds.
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
}

TEST(ServerConnect, ConnectThatHangsFailsAfterTheLimit) {
    // A listener whose accept queue is full leaves further connects hanging.
    asio::io_context context;
    asio::ip::tcp::acceptor full(context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    full.listen(0);
    asio::ip::tcp::socket first(context);
    first.connect(full.local_endpoint());

    // The outer 10 s bound only detects a connect that never ends. It is the 1 s limit passed to
    // connect_to_server that must end this one.
    auto result =
        run_async(context, connect_to_server("127.0.0.1", std::to_string(full.local_endpoint().port()), 1s),
                  10s, /*stop_when_done=*/true);
    ASSERT_TRUE(result.has_value()) << "the connect was not bounded";
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().message(), connect_failed_message);
}

TEST(ServerConnect, NameWithoutAddressFails) {
    asio::io_context context;
    // A name under the reserved .invalid domain never resolves, so the failure comes from name
    // resolution yet reports the same connect message.
    auto result = run_async(context, connect_to_server("no-such-host.invalid", "6565", 2s), 10s, true);
    ASSERT_TRUE(result.has_value()) << "the resolution was not bounded";
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().message(), connect_failed_message);
}

}  // namespace
}  // namespace quarrix
