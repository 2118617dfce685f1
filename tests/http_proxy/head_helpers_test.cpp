/*
 * Tests the helpers that read and edit the head of an HTTP message. parse_headers reads a request
 * head, and extract_content_length and set_content_length work on the Content-Length line.
 * cut_head splits a head into lines that join, erase and append edit, and parse_status_code and
 * split_response_headers read responses. The tables record which line ends count, how repeated
 * headers resolve, and when a result is absent instead of a default.
 */
#include "http_proxy/content_length.hpp"
#include "http_proxy/head_lines.hpp"
#include "http_proxy/parse_headers.hpp"
#include "http_proxy/response_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarrix::http_proxy {
namespace {

// header_lines must end each of its lines with \r\n itself; only the empty line that ends the head
// is added here.
std::string request(const std::string& header_lines) {
    return "POST /p HTTP/1.1\r\n" + header_lines + "\r\n";
}

// Expected fields are method, target, head length up to and including the empty line, content
// length 0 when absent, and no websocket upgrade. The trailing body bytes are not counted in the
// head length.
TEST(ParseHeaders, ReadsMethodPathAndLength) {
    const std::string head = "PUT /x?y=1 HTTP/1.1\r\nHost: a\r\n\r\n";
    const auto parsed = parse_headers(head + "early body");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (ParsedHead{"PUT", "/x?y=1", head.size(), 0, false}));
}

// No value is given for an incomplete head, a header line without a colon, or 65 header lines. The
// last check shows that more bytes after such a head do not make it valid.
TEST(ParseHeaders, AbsentWhileIncompleteOrMalformed) {
    EXPECT_FALSE(parse_headers(""));
    EXPECT_FALSE(parse_headers("GET / HTTP/1.1\r\nHost: a\r\n"));
    EXPECT_FALSE(parse_headers("GET / HTTP/1.1\r\nHost a\r\n\r\n"));
    std::string many;
    for (int i = 0; i < 65; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
    EXPECT_FALSE(parse_headers(request(many)));
    EXPECT_FALSE(parse_headers(request(many) + "more bytes\r\n\r\n"));
}

// A value that is not a whole non-negative decimal leaves the length at 0 instead of failing the
// parse. 18446744073709551615 is the largest 64-bit value, so one more gives 0. With repeated
// lines the last one decides: an invalid one resets the length to 0, while one that is not UTF-8
// is skipped and the earlier 5 stands.
TEST(ParseHeaders, ContentLength) {
    struct Case {
        std::string lines;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"Content-Length: 42\r\n", 42},
        {"cOnTeNt-LeNgTh: 7\r\n", 7},
        {"Content-Length: +12\r\n", 12},
        {"Content-Length:    12   \r\n", 12},
        {"Content-Length: \xC2\xA0"
         "12\xC2\xA0\r\n",
         12},  // white space beyond ASCII is trimmed too
        {"Content-Length: 1 2\r\n", 0},
        {"Content-Length: -1\r\n", 0},
        {"Content-Length: abc\r\n", 0},
        {"Content-Length: 18446744073709551616\r\n", 0},
        {"Content-Length: 18446744073709551615\r\n", 18446744073709551615u},
        {"Content-Length: 5\r\nContent-Length: 10\r\n", 10},  // the last one counts
        {"Content-Length: 5\r\nContent-Length: x\r\n", 0},
        {"Content-Length: 5\r\nContent-Length: \xFF\r\n", 5},  // not UTF-8: ignored
        {"Content-Lengthy: 5\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto parsed = parse_headers(request(c.lines));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->content_length, c.expected);
    }
}

// websocket must be a whole comma-separated token of Upgrade, in any case. Once set, the flag
// stays true when a later Upgrade line names something else.
TEST(ParseHeaders, WebsocketUpgrade) {
    struct Case {
        std::string lines;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"Upgrade: websocket\r\n", true},
        {"upgrade: WebSocket\r\n", true},
        {"UPGRADE: h2c, WEBSOCKET\r\n", true},
        {"Upgrade: h2c\r\n", false},
        {"Upgrade: web socket\r\n", false},
        {"X-Upgrade: websocket\r\n", false},
        {"Upgrade: websocket\xFF\r\n", false},
        {"Upgrade: websocket\r\nUpgrade: h2c\r\n", true},  // nothing clears it
        {"Connection: upgrade\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto parsed = parse_headers(request(c.lines));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->websocket_upgrade, c.expected);
    }
}

// head_len counts raw bytes: "GET " 4, "/a" 2, the 0xFF byte 1, " HTTP/1.1" 9 and "\r\n\r\n" 4
// make 20. path holds the three-byte replacement character instead of that byte.
TEST(ParseHeaders, TargetThatIsNotUtf8BecomesReplacementCharacters) {
    const auto parsed = parse_headers("GET /a\xFF HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path, "/a\xEF\xBF\xBD");
    EXPECT_EQ(parsed->head_len, 20u);
}

// Only the first Content-Length line is read, so an invalid first one gives no value even when a
// later one is valid. A head with any byte that is not UTF-8 also gives no value, and a name with
// a space before the colon does not match. The first line of the text may itself be the header.
TEST(ExtractContentLength, FirstLineDecides) {
    struct Case {
        std::string head;
        std::optional<std::uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {request("Content-Length: 5\r\nContent-Length: 10\r\n"), 5},
        {request("content-length:+7 \r\n"), 7},
        {request("Content-Length: abc\r\nContent-Length: 10\r\n"), std::nullopt},
        {request("Host: a\r\n"), std::nullopt},
        {request("Content-Length: 5\r\n") + "\xFF", std::nullopt},
        {"POST / HTTP/1.1\nContent-Length: 9\n\n", 9},  // the parser's bare line feeds count as line ends
        {"Content-Length: 3", 3},
        {request("X-Content-Length: 3\r\nContent-Length : 4\r\n"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(extract_content_length(c.head), c.expected);
    }
}

// The first Content-Length line is rewritten whatever the case of its name and spelled
// Content-Length; later duplicates stay. Without such a line one is added, ending in \r\n even in
// a head that uses bare line feeds. A head that is not UTF-8 is returned unchanged.
TEST(SetContentLength, RewritesOrAddsTheLine) {
    struct Case {
        std::string head;
        std::uint64_t length;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {request("Host: a\r\ncontent-length: 5\r\nContent-Length: 10\r\n"), 3,
         request("Host: a\r\nContent-Length: 3\r\nContent-Length: 10\r\n")},
        {request("Host: a\r\n"), 0, request("Host: a\r\nContent-Length: 0\r\n")},
        {"POST / HTTP/1.1\r\n\r\n", 12, "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n"},
        {request("Content-Length: 5\r\n") + "\xFF", 3, request("Content-Length: 5\r\n") + "\xFF"},
        // Without an empty line the text simply gets one more line.
        {"POST / HTTP/1.1\r\nHost: a", 4, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4"},
        // Bare line feeds keep their places; the new line goes before the empty line.
        {"POST / HTTP/1.1\nHost: a\n\n", 4, "POST / HTTP/1.1\nHost: a\r\nContent-Length: 4\n\n"},
        {"POST / HTTP/1.1\nContent-Length: 9\n\n", 4, "POST / HTTP/1.1\nContent-Length: 4\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(set_content_length(c.head, c.length), c.expected);
    }
}

// A line may end in \r\n or \n, and a lone \r stays inside its line. The terminator holds the
// final line end, the empty line and anything after it, so join gives back the exact bytes.
// Without an empty line the terminator is empty and the last element holds what follows the final
// line end, as "" does for "A\r\nB\r\n".
TEST(HeadLines, CutAndJoinGiveBackTheHead) {
    struct Case {
        std::string head;
        std::vector<std::string> lines;
        std::string terminator;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", {"GET / HTTP/1.1", "Host: a"}, "\r\n\r\n"},
        {"A\r\n\r\nB\r\n\r\n", {"A", "", "B"}, "\r\n\r\n"},  // the last empty line ends the head
        {"A\r\n\r\nbody", {"A"}, "\r\n\r\nbody"},
        {"\r\n\r\n", {""}, "\r\n\r\n"},
        {"", {""}, ""},
        {"A\r\nB\r\n", {"A", "B", ""}, ""},
        {"A\nB\r\n\n", {"A", "B"}, "\r\n\n"},
        {"A\r\nB\nC\r\n\r\n", {"A", "B", "C"}, "\r\n\r\n"},
        {"A\rB\r\n\r\n", {"A\rB"}, "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const auto cut = cut_head(c.head);
        EXPECT_EQ(cut.lines, c.lines);
        EXPECT_EQ(cut.terminator, c.terminator);
        EXPECT_EQ(cut.join(), c.head);
    }
}

// Erasing a line also removes one neighbouring line end, so the terminator "\n\n" stays. Erasing C
// drops B's \r\n, and erasing B drops B's own \r\n. Once every line is gone join gives the bare
// terminator, and append then puts X before it.
TEST(HeadLines, EraseKeepsTheOtherLineEnds) {
    auto cut = cut_head("A\nB\r\nC\n\n");
    cut.erase(2);
    EXPECT_EQ(cut.join(), "A\nB\n\n");
    cut = cut_head("A\nB\r\nC\n\n");
    cut.erase(1);
    EXPECT_EQ(cut.join(), "A\nC\n\n");
    cut.erase(0);
    cut.erase(0);
    EXPECT_EQ(cut.join(), "\n\n");
    cut.append("X");
    EXPECT_EQ(cut.join(), "X\n\n");
}

// The code is the field after the first single space, ending at the next space or line end. A
// leading + is allowed and values up to 65535 fit the uint16_t. Two spaces, no line end at all, or
// a reason that is not UTF-8 give no value.
TEST(ParseStatusCode, ReadsTheSecondField) {
    struct Case {
        std::string bytes;
        std::optional<std::uint16_t> expected;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n", 101},
        {"HTTP/1.0 404\n", 404},
        {"HTTP/1.1 +204 No Content\r", 204},
        {"HTTP/1.1 65535 X\r\n", 65535},
        {"HTTP/1.1 65536 X\r\n", std::nullopt},
        {"HTTP/1.1  200 OK\r\n", std::nullopt},
        {"HTTP/1.1 200 OK", std::nullopt},
        {"HTTP/1.1\r\n", std::nullopt},
        {"HTTP/1.1 abc\r\n", std::nullopt},
        {"HTTP/1.1 200 \xFF\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(parse_status_code(c.bytes), c.expected);
    }
}

// The offset is just past the first \r\n\r\n: 17 for the status line, 6 for "A: b\r\n" and 2 for
// the empty line make 25, and the body is not searched. A status line that cannot be read gives
// code 0 instead of no value, and a bare "\n\n" does not end a head here.
TEST(SplitResponseHeaders, OffsetPastTheFirstEmptyLine) {
    using Split = std::optional<std::pair<std::size_t, std::uint16_t>>;
    EXPECT_EQ(split_response_headers("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n\r\n"), (Split{{25, 200}}));
    EXPECT_EQ(split_response_headers("garbage\r\n\r\n"), (Split{{11, 0}}));
    EXPECT_EQ(split_response_headers("\r\n\r\n"), (Split{{4, 0}}));
    EXPECT_EQ(split_response_headers("HTTP/1.1 200 OK\r\n\r"), Split{});
    EXPECT_EQ(split_response_headers("\r\n\r"), Split{});
    EXPECT_EQ(split_response_headers("HTTP/1.1 200 OK\n\n"), Split{});
}

}  // namespace
}  // namespace quarrix::http_proxy
