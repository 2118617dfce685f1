// The HTTP tunnel's message loop against a scripted server: banner, PING, and the ways
// the loop ends.
#include "http_proxy/run.hpp"

#include "support/fake_server.hpp"
#include "support/run_async.hpp"

#include <gtest/gtest.h>

namespace quarrix {
namespace {

namespace asio = boost::asio;
using namespace quarrix::testing;
using namespace std::chrono_literals;

// Outcome of one tunnel run: ended is run_async's result for the 20-second limit, and out and err
// hold everything the run printed.
struct TunnelRun {
    bool ended = false;
    std::string out;
    std::string err;
};

// Connects a client socket to the scripted server on loopback and runs http_proxy::run with local
// port 3000 on a fresh io_context. Both output streams are captured before the run starts and read
// back right after it. context.stopped() confirms the context has no work left.
TunnelRun run_tunnel(FakeServer& server, rule::RuleList rules, std::optional<std::string> inspector_line) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::address_v4::loopback(), server.port()});
    TunnelRun run;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run.ended =
        run_async(context, http_proxy::run(std::move(socket), 3000, std::move(rules), inspector_line), 20s);
    run.err = ::testing::internal::GetCapturedStderr();
    run.out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(context.stopped());
    return run;
}

TEST(HttpTunnel, PrintsBannerAnswersPingsAndEndsOnAnErrorFrame) {
    // The first PING reaches the loop in two writes, "PING" then ".", and its PONG is expected
    // only after the second write.
    FakeServer server({Script()
                           .send("PING")
                           .send(".")
                           .expect("PONG")
                           // Request frames are not relayed yet; a ping between them is answered.
                           .send("HTPO.1MESG.1.3.abcPONG.PING.HTPC.1")
                           .expect("PONG")
                           .send("ERRR.Сессия закрыта")});
    auto run = run_tunnel(server, rule::RuleList(2), "Веб-инспектор: http://127.0.0.1:4040");
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.out,
              "HTTP режим: проброс HTTP трафика на локальный порт 3000 (правил: 2)\n"
              "Веб-инспектор: http://127.0.0.1:4040\n");
    EXPECT_EQ(run.err, "Ошибка от сервера: Сессия закрыта\n");
    // The server sees both PONG answers joined in one received stream.
    EXPECT_EQ(server.received(0), "PONGPONG");
    EXPECT_TRUE(server.failures().empty());
}

TEST(HttpTunnel, EndsOnAMalformedFrameOrTheEndOfTheStream) {
    struct Case {
        Script script;
        std::string err;
    };
    // Two malformed frames both end the loop with the same read error. In the third case the
    // server closes after the PONG, and the loop ends with nothing on stderr. Empty rules make the
    // banner report zero rules.
    const Case cases[] = {
        {std::move(Script().send("HTPO.x1")), "Ошибка чтения от сервера: некорректный кадр от сервера\n"},
        {std::move(Script().send("MESG.1.99999999999999999999999.")),
         "Ошибка чтения от сервера: некорректный кадр от сервера\n"},
        {std::move(Script().send("PING.").expect("PONG").close()), ""},
    };
    for (const auto& c : cases) {
        FakeServer server({c.script});
        auto run = run_tunnel(server, {}, std::nullopt);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.out, "HTTP режим: проброс HTTP трафика на локальный порт 3000 (правил: 0)\n");
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
}  // namespace quarrix
