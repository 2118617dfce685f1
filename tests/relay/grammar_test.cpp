// The relay's pure pieces: the client's frames, the command line, Host routing, the rules file.
#include "relay/client_frame.hpp"
#include "relay/config_files.hpp"
#include "relay/handshake_packet.hpp"
#include "relay/http_route.hpp"
#include "relay/options.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quarrix::relay {
namespace {

using namespace std::string_literals;

// Expected result of one parse. kind, id, payload and consumed are checked only when status is
// Frame; consumed is the number of bytes the frame takes from the front of the input.
struct FrameCase {
    std::string bytes;
    ClientParseStatus status;
    ClientFrameKind kind = ClientFrameKind::Pong;
    std::string id;
    std::string payload;
    std::size_t consumed = 0;
};

TEST(ClientFrame, ParsesWhatTheClientSends) {
    const std::string id = "0000000007";
    // A MESG payload is taken by its length, so "a.c" keeps its dot and consumes 12 bytes. "+3" is
    // read as 3, and the following PONG is left for the next parse. A length over the limit, such
    // as 1048577, is malformed before its dot arrives, while 10485 could still grow, so it is
    // incomplete. A TCPC id ends at the next letter, so "12" takes 7 bytes, whereas HTPC needs its
    // closing dot (5 + 10 + 1 = 16). EHLO is not a frame here.
    const std::vector<FrameCase> cases = {
        {"PON", ClientParseStatus::Incomplete, ClientFrameKind::Pong, "", "", 0},
        // The client's PONG has no full stop and may end a read: it is complete at once.
        {"PONG", ClientParseStatus::Frame, ClientFrameKind::Pong, "", "", 4},
        {"PONGMESG.1.0.", ClientParseStatus::Frame, ClientFrameKind::Pong, "", "", 4},
        {"MESG.7.3.a.c", ClientParseStatus::Frame, ClientFrameKind::Data, "7", "a.c", 12},
        {"MESG.7.3.ab", ClientParseStatus::Incomplete, ClientFrameKind::Pong, "", "", 0},
        {"MESG.7.+3.abcPONG", ClientParseStatus::Frame, ClientFrameKind::Data, "7", "abc", 13},
        {"MESG.7.x.abc", ClientParseStatus::Malformed, ClientFrameKind::Pong, "", "", 0},
        {"MESG.7.99999999999.", ClientParseStatus::Malformed, ClientFrameKind::Pong, "", "",
         0},  // beyond any frame a client sends
        {"MESG.7.1048577", ClientParseStatus::Malformed, ClientFrameKind::Pong, "", "", 0},
        {"MESG.7.10485", ClientParseStatus::Incomplete, ClientFrameKind::Pong, "", "", 0},
        // A close ending the read is complete once its id has all its digits.
        {"TCPC." + id, ClientParseStatus::Frame, ClientFrameKind::TcpClose, id, "", 15},
        {"TCPC.000000000", ClientParseStatus::Incomplete, ClientFrameKind::Pong, "", "", 0},
        {"TCPC." + id + "PONG", ClientParseStatus::Frame, ClientFrameKind::TcpClose, id, "", 15},
        {"TCPC.12MESG", ClientParseStatus::Frame, ClientFrameKind::TcpClose, "12", "", 7},
        {"TCPC.x", ClientParseStatus::Malformed, ClientFrameKind::Pong, "", "", 0},
        {"HTPC." + id + ".", ClientParseStatus::Frame, ClientFrameKind::HttpClose, id, "", 16},
        {"HTPC." + id, ClientParseStatus::Incomplete, ClientFrameKind::Pong, "", "", 0},
        {"EHLO.1", ClientParseStatus::Malformed, ClientFrameKind::Pong, "", "", 0},
        {"MESGx", ClientParseStatus::Malformed, ClientFrameKind::Pong, "", "", 0},
    };
    // ASSERT stops at the first case whose status differs, and the rest of the fields are compared
    // only for complete frames.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto result = parse_client_frame(c.bytes);
        ASSERT_EQ(result.status, c.status);
        if (c.status != ClientParseStatus::Frame) continue;
        EXPECT_EQ(result.frame.kind, c.kind);
        EXPECT_EQ(result.frame.id, c.id);
        EXPECT_EQ(result.frame.payload, c.payload);
        EXPECT_EQ(result.consumed, c.consumed);
    }
}

// Ids are ten zero-padded digits and wrap modulo 10^10: 10000000001 leaves 1, which gives
// "0000000001".
TEST(ClientFrame, IdsAreFixedWidthCounters) {
    EXPECT_EQ(format_id(1), "0000000001");
    EXPECT_EQ(format_id(1234567890), "1234567890");
    EXPECT_EQ(format_id(10000000001ULL), "0000000001");
}

TEST(Options, DefaultsAndEveryFlag) {
    auto defaults = parse_options({});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->bind, "127.0.0.1");
    EXPECT_EQ(defaults->control_port, 6565);
    EXPECT_EQ(defaults->http_port, 8080);
    EXPECT_EQ(defaults->public_host, "localhost");
    EXPECT_EQ(defaults->port_from, 20000);
    EXPECT_EQ(defaults->port_to, 20999);
    EXPECT_EQ(defaults->ping, std::chrono::seconds(30));
    EXPECT_FALSE(defaults->tokens_file);

    // Every flag at once; --ports splits "30000-30010" into port_from and port_to, and an HTTP
    // port of 0 is accepted.
    auto all = parse_options({"--bind", "0.0.0.0", "--control-port", "7000", "--http-port", "0",
                              "--public-host", "t.example", "--ports", "30000-30010", "--tokens", "/t",
                              "--rules", "/r", "--ping", "5"});
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->bind, "0.0.0.0");
    EXPECT_EQ(all->control_port, 7000);
    EXPECT_EQ(all->http_port, 0);
    EXPECT_EQ(all->public_host, "t.example");
    EXPECT_EQ(all->port_from, 30000);
    EXPECT_EQ(all->port_to, 30010);
    EXPECT_EQ(all->tokens_file, std::filesystem::path("/t"));
    EXPECT_EQ(all->rules_file, std::filesystem::path("/r"));
    EXPECT_EQ(all->ping, std::chrono::seconds(5));
}

TEST(Options, RejectsBadValues) {
    // Rejected inputs, in order: a reversed range, a range that starts at 0, a single number, a
    // port above 65535, a zero or non-numeric ping, an unknown flag, a flag with no value, a
    // negative port and an empty host.
    const std::vector<std::vector<std::string>> bad = {
        {"--ports", "20-10"},  {"--ports", "0-10"},   {"--ports", "10"}, {"--control-port", "70000"},
        {"--ping", "0"},       {"--ping", "x"},       {"--bogus", "1"},  {"--bind"},
        {"--http-port", "-1"}, {"--public-host", ""},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args.front());
        EXPECT_FALSE(parse_options(args));
    }
}

TEST(HttpRoute, HostLabelAndHeadEnd) {
    // host_label lowercases the host, keeps only its first label and drops the port. The header
    // name matches in any case and after leading spaces, while X-Host does not count. After the
    // blank line nothing is a header.
    EXPECT_EQ(host_label("GET / HTTP/1.1\r\nHost: App.example.org:8080\r\n\r\n"), "app");
    EXPECT_EQ(host_label("GET / HTTP/1.1\r\nAccept: */*\r\nhOsT:   b.localhost\r\n\r\n"), "b");
    EXPECT_EQ(host_label("GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n"), "localhost");
    EXPECT_EQ(host_label("GET / HTTP/1.1\r\nX-Host: a.b\r\n\r\n"), "");
    EXPECT_EQ(host_label("GET / HTTP/1.1\r\n\r\nHost: a.b\r\n\r\n"), "");  // a body line is no header
    // The head ends just past the blank line: 16 bytes of request line plus 9 of header plus 2
    // gives 27. Without a blank line there is no end yet.
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"), 27u);
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
    // Allowed names are ASCII letters, digits and inner hyphens; an empty name, an edge hyphen, a
    // dot, a space and a non-ASCII letter are refused.
    EXPECT_TRUE(is_valid_tunnel_name("my-app1"));
    for (const auto* name : {"", "-a", "a-", "a.b", "a b", "ä"})
        EXPECT_FALSE(is_valid_tunnel_name(name)) << name;
}

TEST(HandshakePacket, TunnelRequests) {
    // HTTP names are lowercased, a TCP port is taken as given, and UDP without a port gives 0.
    // Port 0, a port above 65535, a dotted name, an unknown protocol and a packet other than OPTS
    // are refused.
    auto http = parse_tunnel_request("OPTS.HTTP.MyApp");
    ASSERT_TRUE(http);
    EXPECT_EQ(http->proto, TunnelProto::Http);
    EXPECT_EQ(http->host_name, "myapp");
    auto tcp = parse_tunnel_request("OPTS.TCP.20001");
    ASSERT_TRUE(tcp);
    EXPECT_EQ(tcp->proto, TunnelProto::Tcp);
    EXPECT_EQ(tcp->port, 20001);
    auto udp = parse_tunnel_request("OPTS.UDP");
    ASSERT_TRUE(udp);
    EXPECT_EQ(udp->port, 0);
    for (const auto* bad : {"OPTS.TCP.0", "OPTS.TCP.70000", "OPTS.HTTP.a.b", "OPTS.FTP", "CONN"}) {
        EXPECT_FALSE(parse_tunnel_request(bad)) << bad;
    }
    EXPECT_EQ(parse_hello("EHLO.1"), 1u);
    EXPECT_EQ(parse_hello("EHLO.x"), std::nullopt);
}

TEST(RulesFile, FramesEveryRecordAndRejectsBadOnes) {
    const std::string record =
        R"({"type":"HEADER","dataType":"PLAIN","action":"CREATE","from":"","to":"X-A: 1"})";
    // Each record becomes a RULE frame and the list ends with the empty frame "RULE.0.", so an
    // empty array yields only that terminator. Anything other than an array, an unknown type or
    // truncated JSON is an error.
    auto frames = rule_frames_from_json("[" + record + "]");
    ASSERT_TRUE(frames) << frames.error().message();
    EXPECT_TRUE(frames->starts_with("RULE."));
    EXPECT_TRUE(frames->ends_with("RULE.0."));
    auto empty = rule_frames_from_json("[]");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "RULE.0.");
    EXPECT_FALSE(rule_frames_from_json("{}"));
    EXPECT_FALSE(rule_frames_from_json("[{\"type\":\"NOPE\"}]"));
    EXPECT_FALSE(rule_frames_from_json("[1,"));
}

}  // namespace
}  // namespace quarrix::relay
