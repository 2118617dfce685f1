// The built program as a process, against the fake server on the fixed port 6565 inside
// a private network namespace.
#include "support/child_process.hpp"
#include "support/fake_server.hpp"
#include "support/network_namespace.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <csignal>

namespace quarrix {
namespace {

using namespace quarrix::testing;
using namespace std::chrono_literals;

// server_addr ends in this port, so each test runs inside its own network namespace, where the
// server can bind 6565 without clashing.
constexpr std::uint16_t server_port = 6565;

// Starts the program with a home folder that holds (or not) a key file.
class ClientProcess : public ::testing::Test {
protected:
    TempDir home;

    // Writes the key under HOME/.quarrix unless with_key is false, and puts the executable first
    // in argv. The child gets HOME set, QUARRIX_INSPECTOR with no value, and
    // QUARRIX_INSPECTOR_PORT as given.
    std::unique_ptr<test::ChildProcess> start(std::vector<std::string> args, bool with_key = true,
                                              std::optional<std::string> inspector_port = std::nullopt) {
        if (with_key) home.write(".quarrix/quarrix.key", "tok\n");
        args.insert(args.begin(), QUARRIX_CLIENT_EXE);
        return std::make_unique<test::ChildProcess>(args, std::map<std::string, std::optional<std::string>>{
                                                              {"HOME", home.path().string()},
                                                              {"QUARRIX_INSPECTOR", std::nullopt},
                                                              {"QUARRIX_INSPECTOR_PORT", inspector_port}});
    }

    static FakeServer::Options on_fixed_port() {
        FakeServer::Options options;
        options.port = server_port;
        return options;
    }
};

// The test body runs only inside a private network. Otherwise rerun_in_private_network is called,
// and this run returns without checking anything.
#define RUN_IN_PRIVATE_NETWORK()    \
    if (!in_private_network()) {    \
        rerun_in_private_network(); \
        return;                     \
    }

// A fatal ERRR reply ends the client with status 1 and a single line on standard error, after
// nothing was printed to standard output.
TEST_F(ClientProcess, FatalHandshakeExitsWithOne) {
    RUN_IN_PRIVATE_NETWORK();
    FakeServer server(
        {Script().expect("EHLO.1").send("EHLO.1").expect("AUTH.tok").send("ERRR.Токен не валиден")},
        on_fixed_port());
    auto client = start({"TCP", "22"});
    EXPECT_EQ(client->wait(20s), 1);
    EXPECT_EQ(client->err(), "Фатальная ошибка, остановка: Токен не валиден\n");
    EXPECT_EQ(client->out(), "");
}

TEST_F(ClientProcess, MissingKeyFileExitsBeforeConnecting) {
    RUN_IN_PRIVATE_NETWORK();
    FakeServer server({}, on_fixed_port());
    // Without a key file the client exits before opening any connection, so the server counts
    // none.
    auto client = start({"TCP", "22"}, /*with_key=*/false);
    EXPECT_EQ(client->wait(20s), 1);
    EXPECT_EQ(client->err().rfind("Файл quarrix.key не найден\n", 0), 0u) << client->err();
    EXPECT_EQ(client->err().back(), '\n');
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ClientProcess, CtrlCDuringTheHandshakeExitsWithZero) {
    RUN_IN_PRIVATE_NETWORK();
    FakeServer server({Script().expect("EHLO.1")}, on_fixed_port());
    auto client = start({"TCP", "22"});
    // Waits until the client is in the handshake, so the signal arrives before any reply. The exit
    // is still 0, and the server sees the connection closed.
    ASSERT_TRUE(server.wait_for_script(0, 20s));
    client->send_signal(SIGINT);
    EXPECT_EQ(client->wait(20s), 0);
    EXPECT_EQ(client->out(), "\nЗавершение по Ctrl+C\n");
    EXPECT_EQ(client->err(), "");
    EXPECT_TRUE(server.wait_for_client_close(0, 5s));
}

TEST_F(ClientProcess, CtrlCWhileATunnelRunsExitsWithZero) {
    RUN_IN_PRIVATE_NETWORK();
    FakeServer server({Script::handshake("tok", "OPTS.TCP.700", {}, "tcp.example:700")}, on_fixed_port());
    auto client = start({"TCP", "22", "700"});
    // The TCP banner is printed only once the tunnel runs, so the signal is sent while the tunnel
    // is active.
    ASSERT_TRUE(client->wait_for_out("TCP режим", 20s)) << client->err();
    client->send_signal(SIGINT);
    EXPECT_EQ(client->wait(20s), 0);
    EXPECT_NE(client->out().find("\nЗавершение по Ctrl+C\n"), std::string::npos) << client->out();
    EXPECT_EQ(client->err(), "");
    EXPECT_TRUE(server.wait_for_client_close(0, 5s));
}

TEST_F(ClientProcess, LostServerIsReconnectedAfterOneSecond) {
    RUN_IN_PRIVATE_NETWORK();
    // The server pauses 100 ms after the handshake and then closes. The client reports the loss,
    // waits one second and connects again, and the second connection proves it.
    FakeServer server({Script::handshake("tok", "OPTS.HTTP.my", {}, "my.example:80").pause(100ms).close()},
                      on_fixed_port());
    auto client = start({"http", "8080", "my"});
    ASSERT_TRUE(server.wait_for_connections(2, 20s)) << client->err();
    // SIGTERM also ends the client with status 0 and prints the same Ctrl+C line as SIGINT.
    client->send_signal(SIGTERM);
    EXPECT_EQ(client->wait(20s), 0);
    // The inspector line shows the default port 4040, because QUARRIX_INSPECTOR_PORT is left
    // unset.
    EXPECT_EQ(client->out(),
              "Для подключения используйте: my.example:80\n"
              "HTTP режим: проброс HTTP трафика на локальный порт 8080 (правил: 0)\n"
              "Веб-инспектор: http://127.0.0.1:4040\n"
              "\nЗавершение по Ctrl+C\n");
    EXPECT_EQ(client->err(), "Соединение с сервером потеряно, переподключаюсь…\nПовтор через 1 сек\n");
}

TEST_F(ClientProcess, TakenInspectorPortLeavesRecordingOn) {
    RUN_IN_PRIVATE_NETWORK();
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor taken(context, {boost::asio::ip::address_v4::loopback(), 4041});
    FakeServer server({Script().expect("EHLO.1")}, on_fixed_port());
    auto client = start({"HTTP", "8080"}, true, "4041");
    ASSERT_TRUE(server.wait_for_script(0, 20s));
    client->send_signal(SIGINT);
    EXPECT_EQ(client->wait(20s), 0);
    EXPECT_EQ(client->err(),
              "Веб-инспектор не поднят (порт 4041 занят?): не удалось занять порт инспектора 127.0.0.1:4041. "
              "Файлы сессий всё равно пишутся в " +
                  (home.path() / ".quarrix" / "sessions").string() + "\n");
}

}  // namespace
}  // namespace quarrix
