// The data-frame grammar of the three tunnels, through their own parsers.
#include "http_proxy/try_parse.hpp"
#include "tcp_proxy/try_parse.hpp"
#include "udp_proxy/try_parse.hpp"
#include "wire/frame_builder.hpp"
#include "wire/server_message.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrix::wire {
namespace {

using namespace std::string_literals;
using Parser = ParseResult (*)(std::string_view);

// Pairs a label for failure traces with one tunnel's parser, so each case can run against just the
// tunnels whose grammar it covers.
struct Tunnel {
    const char* name;
    Parser parse;
};
// All three parsers share the Parser signature; their grammars differ only in which open and close
// kinds they know.
constexpr Tunnel http{"HTTP", &http_proxy::try_parse};
constexpr Tunnel tcp{"TCP", &tcp_proxy::try_parse};
constexpr Tunnel udp{"UDP", &udp_proxy::try_parse};

// A parsed frame with its fields copied out, for comparing.
struct Parsed {
    // Owning copies of a message's fields, because the parsed payload points into the input
    // buffer. The defaulted == compares all four fields.
    MessageKind kind;
    std::string id;
    std::string payload;
    std::string text;
    friend bool operator==(const Parsed&, const Parsed&) = default;
};

// Turns the payload view into an owned string, so a Parsed stays valid after the buffer it came
// from is erased or destroyed.
Parsed copy_of(const ServerMessage& m) { return {m.kind, m.id, std::string(m.payload), m.text}; }

// Lets gtest print a mismatched Parsed. The kind is shown as its integer value.
std::ostream& operator<<(std::ostream& os, const Parsed& p) {
    return os << "kind " << static_cast<int>(p.kind) << " id '" << p.id << "' payload '" << p.payload
              << "' text '" << p.text << "'";
}

// These helpers build expected frames, leaving unused fields empty so that == also checks that the
// parser left them empty.
Parsed data(std::string id, std::string payload) {
    return {MessageKind::Data, std::move(id), std::move(payload), {}};
}
Parsed open(std::string id) { return {MessageKind::Open, std::move(id), {}, {}}; }
Parsed close(std::string id) { return {MessageKind::Close, std::move(id), {}, {}}; }
Parsed error(std::string text) { return {MessageKind::Error, {}, {}, std::move(text)}; }
const Parsed ping{MessageKind::Ping, {}, {}, {}};
const Parsed pong{MessageKind::Pong, {}, {}, {}};

// One input with its expected result, run on every parser in tunnels. frame and consumed are read
// only when status is Frame.
struct Case {
    std::vector<Tunnel> tunnels;
    std::string input;
    ParseStatus status;
    std::optional<Parsed> frame = std::nullopt;  // status Frame
    std::size_t consumed = 0;                    // status Frame
};

const std::vector<Tunnel> all{http, tcp, udp};
constexpr ParseStatus incomplete = ParseStatus::Incomplete;
constexpr ParseStatus malformed = ParseStatus::Malformed;
constexpr ParseStatus parsed = ParseStatus::Frame;

// With id "7", the part before the payload is "MESG.7." (7 bytes), 20 digits and a full stop: 28
// bytes. So 28 + 18446744073709551587 = 2^64 - 1, the largest end that can be counted, and the
// parser only waits for more bytes. The next value makes the end 2^64, which wraps, and is
// rejected as malformed.
const std::string max_length_that_fits = "18446744073709551587";  // 2^64 - 1 - 28
const std::string length_that_wraps = "18446744073709551588";

// A kind is four bytes, and the parser needs the fifth to decide, so "PING" alone is incomplete.
// Kinds a tunnel does not know come back as pong consuming five bytes. A leading "+" and leading
// zeros are accepted in lengths. Invalid UTF-8 in an id or error text becomes EF BF BD, while
// consumed still counts input bytes. An error frame swallows everything after "ERRR.", whatever it
// holds.
const std::vector<Case> cases = {
    // Too short to hold a kind, or waiting for the byte after it.
    {all, "", incomplete},
    {all, "PIN", incomplete},
    {all, "PING", incomplete},
    {all, "PONG", incomplete},
    {all, "ABCD", incomplete},
    {all, "MESG", incomplete},
    {all, "ERRR", incomplete},
    // Ping and pong, with or without their full stop.
    {all, "PING.", parsed, ping, 5},
    {all, "PINGMESG.7.1.x", parsed, ping, 4},
    {all, "PONG.", parsed, pong, 5},
    {all, "PONGPING", parsed, pong, 4},
    // Kinds the tunnel does not know are skipped five bytes at a time.
    {all, "ABCD.", parsed, pong, 5},
    {all, "ABCD.MESG.1.1.x", parsed, pong, 5},
    {{udp, http}, "TCPO.5", parsed, pong, 5},
    {{udp, tcp}, "HTPC.5x", parsed, pong, 5},
    // A kind followed by anything but a full stop never becomes a frame.
    {all, "ABCDE", malformed},
    {all, "MESG7", malformed},
    {all, "ERRRx", malformed},
    {{http}, "HTPO1", malformed},
    // Data frames.
    {all, "MESG.7.1.x", parsed, data("7", "x"), 10},
    {all, "MESG..0.", parsed, data("", ""), 8},
    {all, "MESG.7.+3.abc", parsed, data("7", "abc"), 13},
    {all, "MESG.7.3.a.c", parsed, data("7", "a.c"), 12},
    {all, "MESG.7.3.abcMESG", parsed, data("7", "abc"), 12},
    {all, "MESG.a-b c.2.\0\xFF"s, parsed, data("a-b c", "\0\xFF"s), 15},
    {all, "MESG.ab\xFF.1.z", parsed, data("ab\xEF\xBF\xBD", "z"), 12},
    {all, "MESG.7.003.abc", parsed, data("7", "abc"), 14},
    // Data frames still arriving.
    {all, "MESG.", incomplete},
    {all, "MESG.7", incomplete},
    {all, "MESG.7.", incomplete},
    {all, "MESG.7.+", incomplete},
    {all, "MESG.7.12", incomplete},
    {all, "MESG.7.3.ab", incomplete},
    {all, "MESG.7." + max_length_that_fits + ".x", incomplete},
    // Lengths that can never be a number, or would put the end of the frame past what
    // can be counted.
    {all, "MESG.7.x.abc", malformed},
    {all, "MESG.7..abc", malformed},
    {all, "MESG.7.-1.a", malformed},
    {all, "MESG.7.1x", malformed},
    {all, "MESG.7.++", malformed},
    {all, "MESG.7. 1.a", malformed},
    {all, "MESG.7.18446744073709551616.", malformed},
    {all, "MESG.7.18446744073709551616", malformed},
    {all, "MESG.7." + length_that_wraps + ".x", malformed},
    // Open and close frames: digits up to the first byte that is not one.
    {{http}, "HTPO.12", incomplete},
    {{http}, "HTPO.", incomplete},
    {{http}, "HTPO.12MESG.12.2.hi", parsed, open("12"), 7},
    {{http}, "HTPO.12.MESG.12.2.hi", parsed, open("12"), 7},
    {{http}, "HTPC.3.", parsed, close("3"), 6},
    {{http}, "HTPO.x1", malformed},
    {{http}, "HTPC..", malformed},
    {{tcp}, "TCPC.5PING.", parsed, close("5"), 6},
    {{tcp}, "TCPO.0042x", parsed, open("0042"), 9},
    {{tcp}, "TCPO.", incomplete},
    {{tcp}, "TCPO.x", malformed},
    // Error frames take everything received so far.
    {all, "ERRR.", parsed, error(""), 5},
    {all, "ERRR.bad tokenMESG.1.1.x", parsed, error("bad tokenMESG.1.1.x"), 24},
    {all, "ERRR.\xD0\x9E\xFF!", parsed, error("\xD0\x9E\xEF\xBF\xBD!"), 9},
};

// Each case is checked against each listed parser. For Incomplete and Malformed, only the status
// is compared.
TEST(DataFrame, ParsesEveryCaseOfTheGrammar) {
    for (const Case& c : cases) {
        for (const Tunnel& tunnel : c.tunnels) {
            SCOPED_TRACE(std::string(tunnel.name) + " parser on '" + c.input + "'");
            const ParseResult result = tunnel.parse(c.input);
            // ASSERT ends the whole test at the first wrong status, so the message of a result
            // that is not a frame is never compared.
            ASSERT_EQ(result.status, c.status);
            if (c.status != ParseStatus::Frame) continue;
            EXPECT_EQ(copy_of(result.message), *c.frame);
            EXPECT_EQ(result.consumed, c.consumed);
        }
    }
}

// "MESG.abc.4." is 11 bytes, so the payload must start at input.data() + 11. The result is only
// usable while input lives.
TEST(DataFrame, PayloadIsAViewIntoTheInput) {
    const std::string input = "MESG.abc.4.wxyzPING";
    const ParseResult result = udp_proxy::try_parse(input);
    ASSERT_EQ(result.status, ParseStatus::Frame);
    EXPECT_EQ(result.message.payload.data(), input.data() + 11);
    EXPECT_EQ(result.message.payload.size(), 4u);
}

// After "HTPO.12" is consumed, the rest starts ".MES" followed by 'G'. That reads as a kind with
// no full stop after it, so it is malformed rather than skipped.
TEST(DataFrame, WhatFollowsAnOpenFrameWithAFullStopIsNoFrame) {
    const std::string input = "HTPO.12.MESG.12.2.hi";
    const ParseResult first = http_proxy::try_parse(input);
    ASSERT_EQ(first.status, ParseStatus::Frame);
    EXPECT_EQ(http_proxy::try_parse(std::string_view(input).substr(first.consumed)).status,
              ParseStatus::Malformed);
}

// Feeds the stream in the given pieces the way a tunnel's message loop does: append, then
// take frames off the front until the parser needs more.
std::vector<Parsed> feed(Parser parse, const std::vector<std::string_view>& pieces) {
    std::vector<Parsed> frames;
    std::string buffer;
    for (const std::string_view piece : pieces) {
        buffer.append(piece);
        // Parse repeatedly, because one appended piece can complete several frames. Stop at the
        // first status that is not Frame and wait for the next piece.
        for (;;) {
            const ParseResult result = parse(buffer);
            // No split point may make a valid stream look malformed. Such a result is a failure,
            // and since it is not Frame the loop still ends.
            EXPECT_NE(result.status, ParseStatus::Malformed) << "buffer '" << buffer << "'";
            if (result.status != ParseStatus::Frame) break;
            frames.push_back(copy_of(result.message));
            // Dropping exactly the consumed bytes puts the next frame at the front of the buffer.
            buffer.erase(0, result.consumed);
        }
    }
    // After the last piece, every byte must belong to a whole frame.
    EXPECT_EQ(buffer, "") << "bytes left over";
    return frames;
}

TEST(DataFrame, SameFramesWhereverTheStreamIsSplit) {
    // Read by the HTTP parser, "TCPO." is an unknown kind and yields a pong. "HTPO.12PING" yields
    // an open and then a ping that has no full stop.
    const std::string stream =
        "HTPO.12PING"
        "MESG.12.7.GET ..."
        "PONG."
        "TCPO."
        "MESG.\xE2\x82\xAC.0."
        "MESG.12.+2.\0."
        "HTPC.12PING."
        "MESG.x y.3.a.b"
        "PONG."s;
    const std::vector<Parsed> expected = {
        open("12"),  ping, data("12", "GET ..."), pong, pong, data("\xE2\x82\xAC", ""), data("12", "\0."s),
        close("12"), ping, data("x y", "a.b"),    pong,
    };
    const std::string_view whole = stream;
    ASSERT_EQ(feed(&http_proxy::try_parse, {whole}), expected);
    // Splits at 0 and at the full size give one empty piece, which must change nothing.
    for (std::size_t split = 0; split <= whole.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        ASSERT_EQ(feed(&http_proxy::try_parse, {whole.substr(0, split), whole.substr(split)}), expected);
    }
    std::vector<std::string_view> bytes;
    // One byte per piece exercises every incomplete prefix of every frame in turn.
    for (std::size_t i = 0; i < whole.size(); ++i) bytes.push_back(whole.substr(i, 1));
    EXPECT_EQ(feed(&http_proxy::try_parse, bytes), expected);
}

TEST(DataFrame, BuiltFramesParseBackUnchanged) {
    // The payload holds a NUL, a complete-looking frame, a full stop and 0xFF. Only the length
    // decides where it ends.
    const std::string payload = "\0MESG.1.1.x.\xFF"s;
    const std::string frame = build_data_frame("id \xD0\x96", payload) + build_pong();
    const ParseResult result = udp_proxy::try_parse(frame);
    ASSERT_EQ(result.status, ParseStatus::Frame);
    EXPECT_EQ(copy_of(result.message), data("id \xD0\x96", payload));
    // The trailing "PONG" is 4 bytes and is left for the next parse.
    EXPECT_EQ(result.consumed, frame.size() - 4);
}

}  // namespace
}  // namespace quarrix::wire
