// The relay in this process, driven by a scripted client peer over loopback sockets.
#include "relay/relay.hpp"
#include "support/loopback.hpp"
#include "wire/server_message.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <poll.h>

#include <thread>

namespace quarrix::relay {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using test::Peer;
using namespace std::chrono_literals;

// If it were longer than that pause, two successive replies could be read as one and the exact
// comparisons in handshake would fail.
constexpr auto reply_quiet = 25ms;  // shorter than the relay's pause between replies

// The relay on a thread of its own, with system-chosen control and HTTP ports.
class RelayTest : public ::testing::Test {
protected:
    // With no token set, the relay accepts the token "tok" that handshake sends; the default rules
    // are the bare terminator frame.
    void start(std::optional<std::set<std::string>> tokens = std::nullopt, std::string rules = "RULE.0.",
               std::chrono::seconds ping = 30s) {
        RelayOptions options;
        options.control_port = 0;
        options.http_port = 0;
        // A range of its own for each test process, so that parallel runs rarely meet.
        options.port_from = static_cast<std::uint16_t>(30000 + (::getpid() % 200) * 100);
        options.port_to = static_cast<std::uint16_t>(options.port_from + 99);
        options.ping = ping;
        relay_ = std::make_shared<Relay>(relay_context_, options, std::move(tokens), std::move(rules));
        ASSERT_TRUE(relay_->start());
        // The relay's context runs on its own thread while the test blocks on plain sockets in
        // context_.
        thread_ = std::thread([this] { relay_context_.run(); });
    }

    void TearDown() override {
        if (!relay_) return;
        // stop() is posted to run on the relay's thread, and the lambda holds its own shared_ptr,
        // so the relay outlives that handler.
        asio::post(relay_context_, [relay = relay_] { relay->stop(); });
        relay_context_.stop();
        thread_.join();
    }

    Peer connect(std::uint16_t port) {
        tcp::socket socket(context_);
        socket.connect({asio::ip::address_v4::loopback(), port});
        return Peer(std::move(socket));
    }

    Peer client() { return connect(relay_->control_port()); }

    // One reply, as the client reads it: whatever arrives before a short silence.
    static std::string reply(Peer& peer) { return peer.read_for(reply_quiet); }

    // The whole handshake up to the address; every reply must arrive alone.
    std::string handshake(Peer& peer, const std::string& options,
                          const std::string& expected_rules = "RULE.0.") {
        // Each step waits for its own reply before the next is written, because the relay answers
        // step by step and reply() reads one answer at a time.
        peer.write("EHLO.1");
        EXPECT_EQ(reply(peer), "EHLO.1");
        peer.write("AUTH.tok");
        EXPECT_EQ(reply(peer), "AUTH.OK");
        peer.write(options);
        EXPECT_EQ(reply(peer), "OPTS.OK");
        // The rules follow OPTS.OK with no pause between them, so they are read by their exact
        // length instead of by silence.
        EXPECT_EQ(peer.read_exactly(expected_rules.size()), expected_rules);
        EXPECT_EQ(peer.read_for(reply_quiet, 100ms), "");  // nothing until CONN
        peer.write("CONN");
        std::string address = reply(peer);
        EXPECT_TRUE(address.starts_with("CONN.")) << address;
        // Strips "CONN."; the min keeps substr in range when the reply is shorter than the prefix.
        return address.substr(std::min<std::size_t>(5, address.size()));
    }

    static std::uint16_t port_of(const std::string& address) {
        return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    }

    asio::io_context relay_context_{1};  // outlives the relay's own reference
    std::shared_ptr<Relay> relay_;
    asio::io_context context_;  // the test's own blocking sockets
    std::thread thread_;
};

// A connection to the public port is announced as TCPO with the next id, followed by a PONG. (15 +
// 5 = 20 bytes.) Data from the public side arrives as MESG, id, length 5 and the bytes (23 bytes
// in all). Ids count up from 1 within this link.
TEST_F(RelayTest, TcpTunnelCarriesBytesBothWaysAndCountsIds) {
    start();
    Peer link = client();
    const std::string address = handshake(link, "OPTS.TCP");
    ASSERT_TRUE(address.starts_with("localhost:")) << address;

    Peer first = connect(port_of(address));
    EXPECT_EQ(link.read_exactly(20), "TCPO.0000000001PONG.");
    first.write("hello");
    EXPECT_EQ(link.read_exactly(23), "MESG.0000000001.5.hello");
    link.write("MESG.0000000001.3.abc");
    EXPECT_EQ(first.read_exactly(3), "abc");
    // A close that ends the client's write takes effect at once.
    link.write("TCPC.0000000001");
    EXPECT_TRUE(first.wait_eof());

    Peer second = connect(port_of(address));
    EXPECT_EQ(link.read_exactly(20), "TCPO.0000000002PONG.");
    // Only the public side's sending half is closed; the relay reports it as TCPC, but the other
    // direction stays open.
    second.shutdown_send();
    EXPECT_EQ(link.read_exactly(20), "TCPC.0000000002PONG.");
    // Half-closed: the client's answer still reaches the public side, then its close ends it.
    link.write("MESG.0000000002.2.ok");
    EXPECT_EQ(second.read_exactly(2), "ok");
    // A close followed by PONG in the same write must still be acted on.
    link.write("TCPC.0000000002PONG");
    EXPECT_TRUE(second.wait_eof());
}

TEST_F(RelayTest, TokensAreChecked) {
    // With a token set, "tok" is refused: the relay sends the error and closes the link.
    start(std::set<std::string>{"good"});
    Peer bad = client();
    bad.write("EHLO.1");
    EXPECT_EQ(reply(bad), "EHLO.1");
    bad.write("AUTH.tok");
    EXPECT_EQ(bad.read_for(reply_quiet), "ERRR.Токен не валиден");
    EXPECT_TRUE(bad.wait_eof());

    Peer good = client();
    good.write("EHLO.1");
    EXPECT_EQ(reply(good), "EHLO.1");
    good.write("AUTH.good");
    EXPECT_EQ(reply(good), "AUTH.OK");
}

TEST_F(RelayTest, RefusesTakenAndForeignPortsAndTakenNames) {
    start();
    const std::uint16_t from = relay_->options().port_from;
    // The first two ports of the range are taken from outside the relay, one over TCP and one over
    // UDP, and the holder claims the name "app" before the refusals are tried.
    tcp::acceptor taken_tcp(context_, {asio::ip::address_v4::loopback(), from});
    udp::socket taken_udp(context_, {asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(from + 1)});
    Peer holder = client();
    handshake(holder, "OPTS.HTTP.app");

    const std::string range = std::to_string(from) + "-" + std::to_string(relay_->options().port_to);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"OPTS.TCP." + std::to_string(from), "ERRR.Порт " + std::to_string(from) + " уже занят"},
        {"OPTS.UDP." + std::to_string(from + 1), "ERRR.Порт " + std::to_string(from + 1) + " уже занят"},
        {"OPTS.TCP.1", "ERRR.Порт 1 вне допустимого диапазона " + range},
        {"OPTS.HTTP.APP", "ERRR.Имя app уже занято"},
        {"OPTS.HTTP.a_b", "ERRR.Недопустимое имя хоста: a_b"},
    };
    // Each refusal comes as the reply to OPTS and is followed by the link being closed. "APP"
    // clashes with "app" because names are lowercased.
    for (const auto& [options, refusal] : cases) {
        SCOPED_TRACE(options);
        Peer peer = client();
        peer.write("EHLO.1");
        EXPECT_EQ(reply(peer), "EHLO.1");
        peer.write("AUTH.tok");
        EXPECT_EQ(reply(peer), "AUTH.OK");
        peer.write(options);
        EXPECT_EQ(reply(peer), refusal);
        EXPECT_TRUE(peer.wait_eof());
    }
    // A free port of the range is given when the requested one is free.
    Peer tcp_link = client();
    EXPECT_EQ(handshake(tcp_link, "OPTS.TCP." + std::to_string(from + 5)),
              "localhost:" + std::to_string(from + 5));
}

TEST_F(RelayTest, HttpRequestsAreRoutedByHost) {
    const std::string record =
        R"({"type":"HEADER","dataType":"PLAIN","action":"CREATE","from":"","to":"X-A: 1"})";
    // Rules are framed as "RULE.", the record's length, a dot and the record, then the terminator;
    // the client must read back these exact bytes after OPTS.OK.
    const std::string rules = "RULE." + std::to_string(record.size()) + "." + record + "RULE.0.";
    start(std::nullopt, rules);
    Peer a = client();
    const std::string address = handshake(a, "OPTS.HTTP.a", rules);
    EXPECT_EQ(address, "http://a.localhost:" + std::to_string(relay_->http_port()));
    Peer b = client();
    handshake(b, "OPTS.HTTP.b", rules);

    const std::string request = "GET /x HTTP/1.1\r\nHost: B.localhost:8080\r\n\r\n";
    Peer browser = connect(relay_->http_port());
    browser.write(request);
    // "B.localhost:8080" reaches tunnel b because the label is lowercased and the port ignored.
    // The request arrives after HTPO as one MESG carrying the whole head.
    EXPECT_EQ(b.read_exactly(20), "HTPO.0000000001PONG.");
    const std::string data = "MESG.0000000001." + std::to_string(request.size()) + "." + request;
    EXPECT_EQ(b.read_exactly(data.size()), data);
    // Keep-alive follow-ups flow on under the same id.
    browser.write("GET /y");
    EXPECT_EQ(b.read_exactly(24), "MESG.0000000001.6.GET /y");
    // The 19-byte answer (15 + 4) and the HTPC with its closing dot arrive in one write; the
    // browser gets the answer and then end of file.
    b.write("MESG.0000000001.19.HTTP/1.1 200 OK\r\n\r\nHTPC.0000000001.");
    EXPECT_EQ(browser.read_exactly(19), "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(browser.wait_eof());
    EXPECT_EQ(a.read_for(reply_quiet, 100ms), "");  // the other tunnel saw nothing

    Peer stranger = connect(relay_->http_port());
    stranger.write("GET / HTTP/1.1\r\nHost: c.localhost\r\n\r\n");
    // With two tunnels open, an unknown host gets 404. A head of 70 KiB that never ends gets 431.
    EXPECT_TRUE(stranger.read_for(100ms).starts_with("HTTP/1.1 404 Not Found\r\n"));
    Peer huge = connect(relay_->http_port());
    huge.write("GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'x'));
    EXPECT_TRUE(huge.read_for(100ms).starts_with("HTTP/1.1 431 "));

    // The public side closing first is announced; the client's answer still gets through.
    Peer leaving = connect(relay_->http_port());
    leaving.write("GET / HTTP/1.1\r\nHost: a.localhost\r\n\r\n");
    // Tunnel a's first HTTP connection also gets id 1, since ids count within each tunnel. The
    // 37-byte request is 16 + 19 + 2 bytes.
    EXPECT_EQ(a.read_exactly(20), "HTPO.0000000001PONG.");
    EXPECT_EQ(a.read_exactly(19), "MESG.0000000001.37.");
    a.read_exactly(37);
    leaving.shutdown_send();
    EXPECT_EQ(a.read_exactly(20), "HTPC.0000000001PONG.");
    a.write("MESG.0000000001.2.okHTPC.0000000001.");
    EXPECT_EQ(leaving.read_exactly(2), "ok");
    EXPECT_TRUE(leaving.wait_eof());

    // With one HTTP tunnel left, every host reaches it.
    b.close();
    Peer any = connect(relay_->http_port());
    any.write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(a.read_exactly(20), "HTPO.0000000002PONG.");
}

TEST_F(RelayTest, UdpPeersGetIdsOfTheirOwn) {
    start();
    Peer link = client();
    const std::uint16_t port = port_of(handshake(link, "OPTS.UDP"));
    const udp::endpoint relay_end(asio::ip::address_v4::loopback(), port);
    udp::socket one(context_, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    udp::socket two(context_, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Each sending endpoint gets an id in order of arrival: "one" is 1 and "two" is 2. An empty
    // datagram is still framed, with length 0.
    one.send_to(asio::buffer("a", 1), relay_end);
    EXPECT_EQ(link.read_exactly(19), "MESG.0000000001.1.a");
    two.send_to(asio::buffer("bb", 2), relay_end);
    EXPECT_EQ(link.read_exactly(20), "MESG.0000000002.2.bb");
    one.send_to(asio::buffer("", 0), relay_end);
    EXPECT_EQ(link.read_exactly(18), "MESG.0000000001.0.");

    // A reply framed for id 2 goes to socket two and must come from the relay's public port; poll
    // waits up to 5 seconds for it.
    link.write("MESG.0000000002.5.reply");
    char buffer[16];
    udp::endpoint from;
    ::pollfd wait{two.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 5000), 1);
    EXPECT_EQ(two.receive_from(asio::buffer(buffer), from), 5u);
    EXPECT_EQ(std::string(buffer, 5), "reply");
    EXPECT_EQ(from, relay_end);
}

TEST_F(RelayTest, PingsAndDropsASilentClient) {
    start(std::nullopt, "RULE.0.", 1s);
    Peer link = client();
    const std::uint16_t port = port_of(handshake(link, "OPTS.TCP"));
    // With a 1-second ping interval, a PING must arrive within 3 seconds.
    EXPECT_EQ(link.read_exactly(5, 3s), "PING.");
    // Silent for three intervals: the link and its public port are closed.
    EXPECT_TRUE(link.wait_eof(8s));
    tcp::socket probe(context_);
    boost::system::error_code ec;
    // Once the link is dropped, its public port no longer accepts connections.
    probe.connect({asio::ip::address_v4::loopback(), port}, ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST_F(RelayTest, AClientThatStopsReadingStopsThePublicSide) {
    start();
    Peer link = client();
    const std::uint16_t port = port_of(handshake(link, "OPTS.TCP"));
    Peer sender = connect(port);
    EXPECT_EQ(link.read_exactly(20), "TCPO.0000000001PONG.");

    // The client reads nothing now; the public side writes until the relay stops taking bytes.
    sender.socket().non_blocking(true);
    const std::string chunk(64 * 1024, 'x');
    std::size_t accepted = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last_progress < 1s && accepted < 512u * 1024 * 1024) {
        boost::system::error_code ec;
        const std::size_t n = sender.socket().write_some(asio::buffer(chunk), ec);
        if (n > 0) {
            accepted += n;
            last_progress = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    // The frame queue (256 frames of at most 32 KiB) and the sockets' buffers, nothing more.
    EXPECT_LT(accepted, 64u * 1024 * 1024);

    // Reading again delivers every accepted byte, in order and whole.
    std::size_t delivered = 0;
    std::string buffer;
    while (delivered < accepted) {
        // Reads chunks until a 500 ms silence; bytes of a frame that is not yet complete stay in
        // the buffer until the next chunk.
        std::string more = link.read_for(500ms, 5s);
        if (more.empty()) break;
        buffer += more;
        for (;;) {
            // TCPO and TCPC are passed to the parser along with data; only data frames are
            // expected, and every payload byte must be the 'x' that was sent.
            const auto parsed = wire::parse_data_frame(buffer, {"TCPO", "TCPC"});
            if (parsed.status != wire::ParseStatus::Frame) break;
            ASSERT_EQ(parsed.message.kind, wire::MessageKind::Data);
            ASSERT_EQ(parsed.message.payload.find_first_not_of('x'), std::string_view::npos);
            delivered += parsed.message.payload.size();
            buffer.erase(0, parsed.consumed);
        }
    }
    EXPECT_EQ(delivered, accepted);
}

}  // namespace
}  // namespace quarrix::relay
