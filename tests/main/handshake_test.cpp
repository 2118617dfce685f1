// The handshake of a session against a scripted server: the bytes on the wire, which
// failures stop the program and which are retried, and with which message.
#include "main/server_connect.hpp"
#include "main/session_fixture.hpp"

#include <gtest/gtest.h>

namespace quarrix {
namespace {

using namespace quarrix::testing;
using namespace std::chrono_literals;

// The key file written below pads this token with a leading space and a trailing CRLF, so every
// AUTH frame the scripts expect also checks that the token was trimmed.
constexpr const char* token = "tok-123";

// A RULE frame carrying a header rule.
std::string rule_frame(const std::string& json) { return "RULE." + std::to_string(json.size()) + "." + json; }
// One HEADER rule frame, with its length prefix counted in bytes by rule_frame. Passing it N times
// makes the tunnel request carry N rules, as the rules.size() checks show.
const std::string header_rule =
    rule_frame(R"({"type":"HEADER","dataType":"PLAIN","action":"CREATE","from":"X-A","to":"1",)"
               R"("applyToWebsocketUpgrade":false})");

class Handshake : public ::testing::Test {
protected:
    TempDir home;
    // Each test gets its own temporary home, so key files from different tests never mix.
    std::filesystem::path key = home.write("quarrix.key", std::string(" ") + token + "\r\n");
};

TEST_F(Handshake, SuccessfulSessionSendsExactBytesAndHandsOverTheConnection) {
    FakeServer server(
        {Script::handshake(token, "OPTS.HTTP.my.host", {header_rule, header_rule}, "a.example:80")
             .send("PING")
             .expect("PONG")});
    auto inputs = inputs_for(server, key);
    inputs.host_name = "my.host";
    inputs.inspector_line = "Веб-инспектор: http://127.0.0.1:4040";

    // The tunnel body runs on the handshake's own socket, so the PING that the script sends after
    // CONN is read here and answered with PONG.
    auto run =
        run_session_once(inputs, [](boost::asio::ip::tcp::socket& socket) -> boost::asio::awaitable<void> {
            // The tunnel owns the very connection of the handshake.
            EXPECT_EQ(co_await read_exactly(socket, 4), "PING");
            co_await boost::asio::async_write(socket, boost::asio::buffer(std::string("PONG")),
                                              boost::asio::as_tuple(boost::asio::use_awaitable));
        });

    ASSERT_TRUE(run.result.has_value());
    ASSERT_TRUE(run.result->has_value()) << run.result->error().message();
    EXPECT_EQ((*run.result)->kind, SessionOutcome::Kind::Ended);
    EXPECT_TRUE(server.wait_for_script(0));
    EXPECT_TRUE(server.failures().empty()) << server.failures().front();
    // Frames are written back to back with no separator: EHLO.1, AUTH with the trimmed token, OPTS
    // built from protocol and host name, CONN, and then the tunnel's PONG on the same connection.
    EXPECT_EQ(server.received(0), "EHLO.1AUTH.tok-123OPTS.HTTP.my.hostCONNPONG");
    // Only the public address line reaches standard output during the session. The inspector line
    // is handed to the tunnel rather than printed.
    EXPECT_EQ(run.out, "Для подключения используйте: a.example:80\n");
    EXPECT_EQ(run.connected_calls, 1);
    ASSERT_TRUE(run.tunnel.has_value());
    EXPECT_EQ(run.tunnel->protocol, ConnectProto::HTTP);
    // 8080 comes from inputs_for, not from anything the server sent.
    EXPECT_EQ(run.tunnel->local_port, 8080);
    EXPECT_EQ(run.tunnel->rules.size(), 2u);
    EXPECT_EQ(run.tunnel->inspector_line, "Веб-инспектор: http://127.0.0.1:4040");
}

TEST_F(Handshake, OptionsPacketFollowsProtocolAndReceivesRulesForEveryProtocol) {
    struct Case {
        ConnectProto protocol;
        std::string host;
        std::uint16_t port;
        std::string packet;
    };
    // OPTS carries the protocol name, then a dot and the host name for HTTP, or a dot and the
    // external port for TCP and UDP, only when those are set. An empty host or port 0 adds
    // nothing.
    const Case cases[] = {
        {ConnectProto::HTTP, "", 0, "OPTS.HTTP"}, {ConnectProto::HTTP, "name", 0, "OPTS.HTTP.name"},
        {ConnectProto::TCP, "", 0, "OPTS.TCP"},   {ConnectProto::TCP, "", 700, "OPTS.TCP.700"},
        {ConnectProto::UDP, "", 0, "OPTS.UDP"},   {ConnectProto::UDP, "", 65535, "OPTS.UDP.65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet);
        FakeServer server({Script::handshake(token, c.packet, {header_rule})});
        auto inputs = inputs_for(server, key);
        inputs.protocol = c.protocol;
        inputs.host_name = c.host;
        inputs.external_port = c.port;
        auto run = run_session_once(inputs);
        ASSERT_TRUE(run.result.has_value() && run.result->has_value());
        EXPECT_EQ((*run.result)->kind, SessionOutcome::Kind::Ended);
        // The packet under test sits between AUTH and CONN, and a single header rule is received
        // for every protocol.
        EXPECT_EQ(server.received(0), "EHLO.1AUTH.tok-123" + c.packet + "CONN");
        ASSERT_TRUE(run.tunnel.has_value());
        EXPECT_EQ(run.tunnel->protocol, c.protocol);
        EXPECT_EQ(run.tunnel->rules.size(), 1u);
    }
}

// How a session ends: Ended, Fatal with a message, or a retryable error with a message.
struct Expected {
    // Ended and Fatal are successful results that differ in their kind, while Retry is an error
    // result. Only Fatal and Retry compare a message.
    enum { Ended, Fatal, Retry } kind;
    std::string message;
};

// A failed ASSERT returns from this helper only, so the calling loop goes on to its next checks
// for the same case.
void expect_result(const SessionRun& run, const Expected& expected) {
    ASSERT_TRUE(run.result.has_value()) << "the session did not finish";
    const SessionResult& result = *run.result;
    switch (expected.kind) {
        case Expected::Ended:
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(result->kind, SessionOutcome::Kind::Ended);
            break;
        case Expected::Fatal:
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(result->kind, SessionOutcome::Kind::Fatal);
            EXPECT_EQ(result->message, expected.message);
            break;
        case Expected::Retry:
            ASSERT_FALSE(result.has_value())
                << "session succeeded, outcome " << static_cast<int>(result->kind);
            EXPECT_EQ(result.error().message(), expected.message);
            break;
    }
}

// The steps up to a reply under test.
Script until_ehlo() { return std::move(Script().expect("EHLO.1")); }
Script until_auth() { return std::move(until_ehlo().send("EHLO.1").expect("AUTH.tok-123")); }
Script until_opts() { return std::move(until_auth().send("AUTH.OK").expect("OPTS.HTTP")); }
Script until_rules() { return std::move(until_opts().send("OPTS.OK")); }
// After OPTS.OK the server sends RULE.0., a rule frame with an empty body, and the client answers
// with CONN.
Script until_conn() { return std::move(until_rules().send("RULE.0.").expect("CONN")); }
// Completes a successful handshake after a hello reply under test. The final CONN.x gives the
// public address x.
Script finish(Script script) {
    return std::move(script.expect("AUTH.tok-123")
                         .send("AUTH.OK")
                         .expect("OPTS.HTTP")
                         .send("OPTS.OK")
                         .send("RULE.0.")
                         .expect("CONN")
                         .send("CONN.x"));
}

TEST_F(Handshake, RepliesDecideBetweenSuccessFatalAndRetry) {
    const std::string version_message = "Несовместимые версии. Требуется обновление приложения";
    struct Case {
        const char* name;
        Script script;
        Expected expected;
    };
    // A version reply of 1 is accepted with a plus sign or a leading zero, while 2 is fatal and
    // text or an empty value is retried. Any AUTH reply other than exact AUTH.OK, a close
    // included, is fatal. An ERRR text is fatal only when it holds a fatal phrase, and otherwise
    // it is retried with the server's own text, even when that text is empty.
    const Case cases[] = {
        {"trailing line feed is trimmed", finish(until_ehlo().send("EHLO.1\n")), {Expected::Ended, ""}},
        {"version with plus", finish(until_ehlo().send("EHLO.+1")), {Expected::Ended, ""}},
        {"version with leading zero", finish(until_ehlo().send("EHLO.01")), {Expected::Ended, ""}},
        {"version 2", until_ehlo().send("EHLO.2"), {Expected::Fatal, version_message}},
        {"empty version", until_ehlo().send("EHLO."), {Expected::Retry, "Неверный формат версии"}},
        {"version not a number", until_ehlo().send("EHLO.x"), {Expected::Retry, "Неверный формат версии"}},
        {"short hello", until_ehlo().send("EHLO"), {Expected::Retry, "Неверный формат ответа EHLO"}},
        {"wrong hello", until_ehlo().send("HELO.1"), {Expected::Retry, "Неверный формат ответа EHLO"}},
        {"closed before hello", until_ehlo().close(), {Expected::Retry, "Неверный формат ответа EHLO"}},
        {"lower-case auth reply", until_auth().send("AUTH.ok"), {Expected::Fatal, "Ошибка авторизации"}},
        {"closed after the token", until_auth().close(), {Expected::Fatal, "Ошибка авторизации"}},
        {"expired token",
         until_auth().send("ERRR.Истекло время жизни токена"),
         {Expected::Fatal, "Истекло время жизни токена"}},
        {"invalid token in capitals",
         until_auth().send("ERRR.ТОКЕН НЕ ВАЛИДЕН"),
         {Expected::Fatal, "ТОКЕН НЕ ВАЛИДЕН"}},
        {"other server error",
         until_auth().send("ERRR.Сервер перегружен"),
         {Expected::Retry, "Сервер перегружен"}},
        {"error reply without text", until_ehlo().send("ERRR."), {Expected::Retry, ""}},
        {"options refused", until_opts().send("OPTS.NO"), {Expected::Retry, "Ошибка настройки подключения"}},
        {"options and rules in one read",
         until_opts().send("OPTS.OKRULE.0."),
         {Expected::Retry, "Ошибка настройки подключения"}},
        {"rule size not a number", until_rules().send("RULE.x."), {Expected::Retry, "размер RULE не число"}},
        {"rule frame too large",
         until_rules().send("RULE.1048577."),
         {Expected::Retry, "слишком большое правило"}},
        {"other frame instead of a rule",
         until_rules().send("ERRR.abc"),
         {Expected::Retry, "Неожиданный кадр вместо RULE: ERRR.abc"}},
        {"closed during the rules",
         until_rules().send("RULE.5.{").close(),
         {Expected::Retry, "сервер закрыл соединение до завершения передачи правил"}},
        {"connect reply malformed",
         until_conn().send("CONX.a"),
         {Expected::Retry, "Неверный формат ответа на подключение"}},
        {"connect reply short",
         until_conn().send("CONN"),
         {Expected::Retry, "Неверный формат ответа на подключение"}},
        {"empty public address", until_conn().send("CONN."), {Expected::Ended, ""}},
    };
    // Each case runs against a fresh server with one script. The tunnel starts, and on_connected
    // is called, exactly when the outcome is Ended.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server({c.script});
        auto run = run_session_once(inputs_for(server, key));
        expect_result(run, c.expected);
        EXPECT_EQ(run.connected_calls, c.expected.kind == Expected::Ended ? 1 : 0);
        EXPECT_EQ(run.tunnel.has_value(), c.expected.kind == Expected::Ended);
        EXPECT_TRUE(server.failures().empty()) << server.failures().front();
    }
}

// With CONN. the address is empty, yet the line is still printed, leaving nothing between the
// colon and space and the line feed.
TEST_F(Handshake, EmptyAddressIsPrinted) {
    FakeServer server({until_conn().send("CONN.")});
    auto run = run_session_once(inputs_for(server, key));
    EXPECT_EQ(run.out, "Для подключения используйте: \n");
}

TEST_F(Handshake, SilentServerFailsTheSessionAfterTheReplyLimit) {
    // Silence at three points: waiting for the hello, waiting for the rules, and partway through a
    // rule that declares 40 bytes but sends only 7. Each must end as a retry.
    const Script silent_at[] = {until_ehlo(), until_rules(), until_rules().send("RULE.40.{\"type\"")};
    for (const auto& script : silent_at) {
        FakeServer server({script});
        auto inputs = inputs_for(server, key);
        // A one-second limit keeps each case short. The message expected below names that 1
        // second.
        inputs.reply_limit = 1s;
        auto run = run_session_once(inputs);
        expect_result(run, {Expected::Retry, "Сервер не ответил за 1 сек"});
    }
}

// An error from the locator is passed on unchanged and ends as fatal, since its text holds a fatal
// phrase. A path that is a folder, or a file with a non-UTF-8 byte, gives the same retryable read
// error.
TEST_F(Handshake, KeyFileProblems) {
    const std::string missing_message = "Файл quarrix.key не найден\n\nИскали в:\n  /nowhere/quarrix.key";
    struct Case {
        const char* name;
        std::function<Result<std::filesystem::path>()> locate;
        Expected expected;
    };
    const auto folder = home.path() / "folder.key";
    std::filesystem::create_directories(folder);
    const auto not_utf8 = home.write("bad.key", "tok\xff");
    const Case cases[] = {
        {"missing",
         [&]() -> Result<std::filesystem::path> { return Error(missing_message); },
         {Expected::Fatal, missing_message}},
        {"a folder",
         [&]() -> Result<std::filesystem::path> { return folder; },
         {Expected::Retry, "Не удалось прочитать файл ключа"}},
        {"not UTF-8",
         [&]() -> Result<std::filesystem::path> { return not_utf8; },
         {Expected::Retry, "Не удалось прочитать файл ключа"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server({});
        auto inputs = inputs_for(server, key);
        inputs.locate_key_file = c.locate;
        auto run = run_session_once(inputs);
        expect_result(run, c.expected);
        // The key file is read after the connection is made, and nothing is sent.
        EXPECT_TRUE(server.wait_for_connections(1));
        EXPECT_EQ(server.received(0), "");
    }
}

TEST_F(Handshake, NoServerIsRetriedWithTheConnectMessage) {
    // The server in the inner scope is gone once that scope closes, so its port is used for a
    // connect that finds nothing listening. The session then asks for a retry with the shared
    // connect message.
    std::uint16_t closed_port = 0;
    {
        FakeServer gone({});
        closed_port = gone.port();
    }
    SessionInputs inputs;
    inputs.server_host = "127.0.0.1";
    inputs.server_port = std::to_string(closed_port);
    inputs.locate_key_file = [&]() -> Result<std::filesystem::path> { return key; };
    auto run = run_session_once(inputs);
    expect_result(run, {Expected::Retry, connect_failed_message});
}

}  // namespace
}  // namespace quarrix

namespace quarrix {
namespace {

using namespace quarrix::testing;

// The program's own tunnels take over after the handshake: each answers a ping on the
// handshake's connection and ends the session when the server closes it.
TEST(SessionTunnels, EachProtocolRunsItsTunnelUntilTheServerCloses) {
    // Unlike run_session_once, this test passes the program's own start_tunnel, also captures
    // standard error, and only checks that each protocol's banner appears somewhere in the output.
    TempDir home;
    const auto key = home.write("quarrix.key", "tok");
    const std::pair<ConnectProto, std::string> cases[] = {
        {ConnectProto::HTTP, "HTTP режим: проброс HTTP трафика на локальный порт 8080 (правил: 0)\n"},
        {ConnectProto::TCP, "TCP режим: проброс TCP трафика на локальный порт 8080\n"},
        {ConnectProto::UDP, "UDP режим: проброс UDP трафика на локальный порт 8080\n"},
    };
    for (const auto& [protocol, banner] : cases) {
        SCOPED_TRACE(banner);
        // connect_proto::name gives the word used in the OPTS frame, so one list of cases covers
        // all three protocols.
        const std::string options = "OPTS." + std::string(connect_proto::name(protocol));
        // After the handshake the script sends PING., expects PONG from the tunnel and then
        // closes, and that close is what ends the session as Ended.
        FakeServer server({Script::handshake("tok", options).send("PING.").expect("PONG").close()});
        auto inputs = inputs_for(server, key);
        inputs.protocol = protocol;
        inputs.on_connected = [] {};
        inputs.start_tunnel = start_tunnel;
        boost::asio::io_context context;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto result = run_async(context, run_session(inputs), std::chrono::seconds(20));
        ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result.has_value() && result->has_value());
        EXPECT_EQ((*result)->kind, SessionOutcome::Kind::Ended);
        EXPECT_NE(out.find(banner), std::string::npos) << out;
        EXPECT_EQ(server.received(0), "EHLO.1AUTH.tok" + options + "CONNPONG");
        EXPECT_TRUE(server.failures().empty());
    }
}

}  // namespace
}  // namespace quarrix
