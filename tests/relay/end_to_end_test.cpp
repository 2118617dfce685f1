// The built relay and the built client with real programs between them, each test in a
// private network namespace (the client always dials port 6565).
#include "support/child_process.hpp"
#include "support/loopback.hpp"
#include "support/network_namespace.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <poll.h>

#include <csignal>
#include <random>

namespace quarrix {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace quarrix::testing;
using namespace std::chrono_literals;
using Env = std::map<std::string, std::optional<std::string>>;

// The rest of a test body runs only when in_private_network() is true; otherwise the test calls
// rerun_in_private_network() and returns, and so passes without checking anything in this process.
#define RUN_IN_PRIVATE_NETWORK()    \
    if (!in_private_network()) {    \
        rerun_in_private_network(); \
        return;                     \
    }

// The full path of a program, or empty when it is not installed.
std::string which(const std::string& program) {
    // Asks the shell through `command -v` with a 5-second limit. The result is empty on a non-zero
    // status or empty output; otherwise it is only the first line, which drops the trailing
    // newline.
    auto result = test::run_process({"/bin/sh", "-c", "command -v " + program}, {}, 5s);
    if (result.status != 0 || result.out.empty()) return {};
    return result.out.substr(0, result.out.find('\n'));
}

bool have(const std::string& program) { return !which(program).empty(); }

class EndToEnd : public ::testing::Test {
protected:
    // A temporary directory for each test; it holds the client's home with its key file and any
    // files a test writes.
    TempDir dir;

    // The relay executable is put first in the argument list. Startup counts as done when the
    // expected line shows up on stderr within 10 seconds; a timeout is only a non-fatal failure,
    // so the process is returned anyway.
    std::unique_ptr<test::ChildProcess> relay(std::vector<std::string> args = {}) {
        args.insert(args.begin(), QUARRIX_RELAY_EXE);
        auto process = std::make_unique<test::ChildProcess>(args);
        EXPECT_TRUE(process->wait_for_err("quarrix-relay: управление", 10s)) << process->err();
        return process;
    }

    // Each call rewrites the key file with the token "tok" and points HOME at that home, so every
    // client started here reads the same token. QUARRIX_INSPECTOR is set to "off" for every
    // client.
    std::unique_ptr<test::ChildProcess> client(std::vector<std::string> args) {
        dir.write("home/.quarrix/quarrix.key", "tok\n");
        args.insert(args.begin(), QUARRIX_CLIENT_EXE);
        return std::make_unique<test::ChildProcess>(
            args, Env{{"HOME", (dir.path() / "home").string()}, {"QUARRIX_INSPECTOR", "off"}});
    }

    // A non-zero exit is recorded as a failure that shows the command and its stderr, but stdout
    // is returned in any case, so callers can still compare it.
    static std::string sh(const std::string& command, std::chrono::milliseconds timeout = 60s) {
        auto result = test::run_process({"/bin/sh", "-c", command}, {}, timeout);
        EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
        return result.out;
    }
};

// 104857600 bytes is exactly 100 MiB of random data. socat -u receives a single connection on port
// 7001 and writes it to the output file. The client tunnels local port 7001 to public port 20001,
// and success means the two files have identical SHA-256 sums.
TEST_F(EndToEnd, TcpTunnelCarries100MiBIntactAndAnIperf3Run) {
    RUN_IN_PRIVATE_NETWORK();
    if (!have("socat") || !have("iperf3"))
        GTEST_SKIP() << "socat or iperf3 missing (scripts/setup.sh installs them)";
    auto server = relay();
    const auto in = dir.path() / "in.bin";
    const auto out = dir.path() / "out.bin";
    sh("head -c 104857600 /dev/urandom > '" + in.string() + "'");
    test::ChildProcess sink({which("socat"), "-u", "TCP-LISTEN:7001,reuseaddr", "CREATE:" + out.string()});
    auto tunnel = client({"TCP", "7001", "20001"});
    ASSERT_TRUE(tunnel->wait_for_out("Для подключения используйте: localhost:20001", 10s)) << tunnel->err();
    // Sends the file through the relay's public port, with up to 120 seconds for the transfer.
    sh("socat -u 'OPEN:" + in.string() + "' TCP:127.0.0.1:20001", 120s);
    // The sink exits only after the tunnelled connection has closed, so this also checks that the
    // close is passed along.
    EXPECT_EQ(sink.wait(30s), 0);
    EXPECT_EQ(sh("sha256sum < '" + out.string() + "'"), sh("sha256sum < '" + in.string() + "'"));
    tunnel->send_signal(SIGINT);
    // SIGINT must end the client with status 0.
    EXPECT_EQ(tunnel->wait(10s), 0);

    // -1 makes iperf3 serve a single test and then exit; the client run must print its receiver
    // summary, which shows that a full measurement passed through the tunnel.
    test::ChildProcess iperf({which("iperf3"), "-s", "-1", "-p", "5201"});
    auto second = client({"TCP", "5201", "20002"});
    ASSERT_TRUE(second->wait_for_out("localhost:20002", 10s)) << second->err();
    std::this_thread::sleep_for(300ms);  // iperf3 -s is listening by now
    EXPECT_NE(sh("iperf3 -c 127.0.0.1 -p 20002 -t 1", 30s).find("receiver"), std::string::npos);
    second->send_signal(SIGINT);
    EXPECT_EQ(second->wait(10s), 0);
    server->send_signal(SIGTERM);
    EXPECT_EQ(server->wait(10s), 0);
}

TEST_F(EndToEnd, UdpTunnelAnswersDigAndEchoes10000Datagrams) {
    RUN_IN_PRIVATE_NETWORK();
    if (!have("dnsmasq") || !have("dig"))
        GTEST_SKIP() << "dnsmasq or dig missing (scripts/setup.sh installs them)";
    auto server = relay();
    test::ChildProcess dns({which("dnsmasq"), "--no-daemon", "--conf-file=/dev/null", "--user=root",
                            "--group=root", "--pid-file=", "--port=5353", "--listen-address=127.0.0.1",
                            "--bind-interfaces", "--no-resolv", "--no-hosts",
                            "--address=/relay.test/192.0.2.7"});
    auto dns_tunnel = client({"UDP", "5353", "20053"});
    ASSERT_TRUE(dns_tunnel->wait_for_out("localhost:20053", 10s)) << dns_tunnel->err();
    EXPECT_EQ(sh("dig @127.0.0.1 -p 20053 relay.test +short +time=2 +tries=3"), "192.0.2.7\n") << dns.err();

    test::UdpEchoService echo;
    auto echo_tunnel = client({"UDP", std::to_string(echo.port()), "20054"});
    ASSERT_TRUE(echo_tunnel->wait_for_out("localhost:20054", 10s)) << echo_tunnel->err();
    asio::io_context context;
    udp::socket socket(context, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const udp::endpoint relay_end(asio::ip::address_v4::loopback(), 20054);
    // The fixed seed makes payload sizes the same from run to run.
    std::mt19937 random(7);
    constexpr int total = 10000;
    constexpr int window = 64;
    std::vector<std::string> sent(total);
    std::vector<bool> echoed(total, false);
    int corrupted = 0, received = 0;
    // The 10000 datagrams go out in windows of 64, which makes 156 full windows and a last one of
    // 16. Each window gets up to three rounds, and a round resends only the datagrams not yet
    // echoed.
    for (int start = 0; start < total; start += window) {
        const int end = std::min(total, start + window);
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (int i = start; i < end; ++i) {
                if (echoed[i]) continue;
                // A payload is built once, as its index, a colon, and 1 to 1200 copies of one
                // letter, so a resend is byte-for-byte identical to the first send.
                if (sent[i].empty()) {
                    sent[i] = std::to_string(i) + ":" + std::string(1 + random() % 1200, char('a' + i % 26));
                }
                socket.send_to(asio::buffer(sent[i]), relay_end);
            }
            std::array<char, 2048> buffer;
            ::pollfd wait{socket.native_handle(), POLLIN, 0};
            // Reads until the socket has been silent for 1 second or the whole window has been
            // echoed.
            while (::poll(&wait, 1, 1000) == 1) {
                udp::endpoint from;
                const std::string datagram(buffer.data(), socket.receive_from(asio::buffer(buffer), from));
                const int i = std::stoi(datagram.substr(0, datagram.find(':')));
                // An echo whose index is out of range or whose bytes differ from what was sent
                // counts as corrupted; a duplicate of an echo already counted is ignored.
                if (i < 0 || i >= total || datagram != sent[i]) {
                    ++corrupted;
                } else if (!echoed[i]) {
                    echoed[i] = true;
                    ++received;
                }
                if (std::all_of(echoed.begin() + start, echoed.begin() + end, [](bool b) { return b; }))
                    break;
            }
            if (std::all_of(echoed.begin() + start, echoed.begin() + end, [](bool b) { return b; })) break;
        }
    }
    // Every datagram must come back intact within its three rounds; loss beyond that shows up as a
    // lower count.
    EXPECT_EQ(corrupted, 0);
    EXPECT_EQ(received, total);
    server->send_signal(SIGTERM);
    EXPECT_EQ(server->wait(10s), 0);
}

TEST_F(EndToEnd, ClientReconnectsAfterARelayRestart) {
    RUN_IN_PRIVATE_NETWORK();
    // The echo service returns what it receives, so a probe that reads back its own "ping" shows
    // that the whole path works.
    test::TcpEchoService echo;
    auto server = relay();
    auto tunnel = client({"TCP", std::to_string(echo.port()), "20010"});
    ASSERT_TRUE(tunnel->wait_for_out("localhost:20010", 10s)) << tunnel->err();
    // socat waits 2 seconds after its input ends so that the echo can arrive before it closes.
    const std::string probe = "printf ping | socat -t 2 - TCP:127.0.0.1:20010";
    EXPECT_EQ(sh(probe, 10s), "ping");

    server->send_signal(SIGTERM);
    EXPECT_EQ(server->wait(10s), 0);
    // The new relay is started with the same default arguments, so it listens on the same control
    // port.
    server = relay();
    // The client finds the link gone, waits a second and connects again to the same port.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // The client prints its address once for each successful connection, so a second address line
    // means it has reconnected. The loop gives up after 15 seconds, and the probe below then
    // reports the failure with the client's output.
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = tunnel->out();
        std::size_t count = 0;
        for (std::size_t at = out.find("localhost:20010"); at != std::string::npos;
             at = out.find("localhost:20010", at + 1))
            ++count;
        if (count >= 2) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(sh(probe, 10s), "ping") << tunnel->out() << tunnel->err();
    tunnel->send_signal(SIGINT);
    EXPECT_EQ(tunnel->wait(10s), 0);
}

// The relay knows only the token "other", while the client sends "tok", so the client must stop
// with status 1 and exactly the one fatal line on stderr.
TEST_F(EndToEnd, UnknownTokenStopsTheClient) {
    RUN_IN_PRIVATE_NETWORK();
    const auto tokens = dir.write("tokens", "other\n");
    auto server = relay({"--tokens", tokens.string()});
    auto tunnel = client({"TCP", "7000"});
    EXPECT_EQ(tunnel->wait(10s), 1);
    EXPECT_EQ(tunnel->err(), "Фатальная ошибка, остановка: Токен не валиден\n");
    server->send_signal(SIGTERM);
    EXPECT_EQ(server->wait(10s), 0);
}

// This test uses port 0 everywhere and so needs no private network. A rule of unknown type makes
// the relay exit with status 1 and an error that names the file and rule number 1.
TEST_F(EndToEnd, BadRulesFileStopsTheRelayAndSigtermEndsItCleanly) {
    const auto rules = dir.write("rules.json", "[{\"type\":\"NOPE\"}]");
    auto bad =
        test::run_process({QUARRIX_RELAY_EXE, "--rules", rules.string(), "--control-port", "0"}, {}, 10s);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.starts_with("Файл правил " + rules.string() + ": правило №1 неверно")) << bad.err;

    const auto tokens = dir.write("tokens", "secret\n");
    test::ChildProcess good(
        {QUARRIX_RELAY_EXE, "--control-port", "0", "--http-port", "0", "--tokens", tokens.string()});
    // Waits for the startup line that reports one loaded token; the token value itself must never
    // be printed on stderr.
    ASSERT_TRUE(good.wait_for_err("токенов: 1", 10s)) << good.err();
    EXPECT_EQ(good.err().find("secret"), std::string::npos);
    good.send_signal(SIGTERM);
    EXPECT_EQ(good.wait(10s), 0);
}

}  // namespace
}  // namespace quarrix
