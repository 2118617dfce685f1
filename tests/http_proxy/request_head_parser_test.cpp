/*
 * Checks parse_request_head, which takes raw bytes and a compile-time number of header slots and
 * returns a head whose info holds a status (complete, incomplete or error), method, target, minor
 * version and head length, and whose fields() yields the header lines in order. The tests cover
 * well-formed heads with mixed line endings and arbitrary bytes, proof that every strict prefix of
 * a valid head reads as incomplete, a table of malformed heads, and the slot limit. fields_of
 * turns the parsed fields into owned pairs so a whole header list is checked with one EXPECT_EQ.
 */
#include "http_proxy/request_head_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarrix::http_proxy {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies each field's name and value into owned strings in the order the parser reports them,
// keeping duplicates, so the list compares directly with the expected Fields.
Fields fields_of(const RequestHead<64>& head) {
    Fields out;
    for (const auto& field : head.fields()) out.emplace_back(field.name, field.value);
    return out;
}

// head_len counts bytes up to and including the empty line that ends the head, but not any body
// after it: in the first case 21 for the request line, 9 for Host, 13 for Accept and 2 for the
// final CRLF give 45, and BODY is left out.
struct CompleteCase {
    const char* label;
    std::string bytes;
    std::string method;
    std::string target;
    unsigned minor;
    std::size_t head_len;
    Fields fields;
};

TEST(RequestHeadParser, ReadsCompleteHeads) {
    const std::vector<CompleteCase> cases = {
        {"crlf with body after it",
         "GET /a?b=c HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\nBODY",
         "GET",
         "/a?b=c",
         1,
         45,
         {{"Host", "x"}, {"Accept", "*/*"}}},
        {"bare line feeds",
         "POST / HTTP/1.0\nContent-Length: 3\n\nabc",
         "POST",
         "/",
         0,
         35,
         {{"Content-Length", "3"}}},
        {"mixed line ends",
         "GET / HTTP/1.1\nA: 1\r\nB: 2\n\r\n",
         "GET",
         "/",
         1,
         28,
         {{"A", "1"}, {"B", "2"}}},
        {"no header lines", "OPTIONS * HTTP/1.1\r\n\r\n", "OPTIONS", "*", 1, 22, {}},
        {"leading empty lines skipped", "\r\n\nGET / HTTP/1.1\r\n\r\n", "GET", "/", 1, 21, {}},
        {"white space around the value is not part of it",
         "GET / HTTP/1.1\r\nX:  \t a b \t\r\nY:\r\n\r\n",
         "GET",
         "/",
         1,
         35,
         {{"X", "a b"}, {"Y", ""}}},
        {"duplicates kept in order",
         "GET / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 10\r\n\r\n",
         "GET",
         "/",
         1,
         57,
         {{"Content-Length", "5"}, {"content-length", "10"}}},
        {"non-ASCII bytes in target and value",
         "GET /\xD0\xBF\xFF HTTP/1.1\r\nX-Name: \xD0\x98\xFF\r\n\r\n",
         "GET",
         "/\xD0\xBF\xFF",
         1,
         34,
         {{"X-Name", "\xD0\x98\xFF"}}},
        {"token characters in method and names",
         "M-1!#$%&'*+.^_`|~ / HTTP/1.1\r\nX~Y|Z: v\r\n\r\n",
         "M-1!#$%&'*+.^_`|~",
         "/",
         1,
         42,
         {{"X~Y|Z", "v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto head = parse_request_head<64>(c.bytes);
        // ASSERT returns from the whole test, so the first case that is not complete ends the
        // loop; the remaining fields are compared only for complete heads.
        ASSERT_EQ(head.info.status, HeadStatus::complete);
        EXPECT_EQ(head.info.method, c.method);
        EXPECT_EQ(head.info.target, c.target);
        EXPECT_EQ(head.info.minor_version, c.minor);
        // Skipped leading empty lines still count toward head_len: "\r\n\n" (3) plus a 16-byte
        // request line plus "\r\n" gives 21.
        EXPECT_EQ(head.info.head_len, c.head_len);
        EXPECT_EQ(fields_of(head), c.fields);
    }
}

// Every cut from 0 bytes up to one short of the full head must report incomplete, never error or
// complete. This includes cuts inside the leading empty line, between a CR and its LF, inside the
// empty X-Empty value and just before the last LF. Only the full string completes.
TEST(RequestHeadParser, EveryProperPrefixOfAHeadIsIncomplete) {
    const std::string head = "\r\nPUT /x HTTP/1.1\r\nHost: a\r\nX-Empty:\r\nY: \t z\r\n\r\n";
    for (std::size_t n = 0; n < head.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(parse_request_head<64>(std::string_view(head).substr(0, n)).info.status,
                  HeadStatus::incomplete);
    }
    EXPECT_EQ(parse_request_head<64>(head).info.status, HeadStatus::complete);
}

TEST(RequestHeadParser, RejectsMalformedHeads) {
    // The NUL case is built with an explicit length of 26 so the bytes after the NUL stay in the
    // string; a C-string constructor would stop there. The last case shows an error is reported
    // even though the head never ends.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"two spaces after method", "GET  / HTTP/1.1\r\n\r\n"},
        {"two spaces before version", "GET /  HTTP/1.1\r\n\r\n"},
        {"tab as separator", "GET\t/ HTTP/1.1\r\n\r\n"},
        {"no target", "GET HTTP/1.1\r\n\r\n"},
        {"empty method", " / HTTP/1.1\r\n\r\n"},
        {"method with a separator", "GE(T / HTTP/1.1\r\n\r\n"},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n"},
        {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n"},
        {"lower-case version", "GET / http/1.1\r\n\r\n"},
        {"HTTP/0.9 request line", "GET /\r\n\r\n"},
        {"text after version", "GET / HTTP/1.1 x\r\n\r\n"},
        {"CR without LF", "GET / HTTP/1.1\rHost: x\r\n\r\n"},
        {"control byte in target", std::string("GET /\x01 HTTP/1.1\r\n\r\n")},
        {"DEL in target", "GET /\x7F HTTP/1.1\r\n\r\n"},
        {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n"},
        {"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n"},
        {"empty name", "GET / HTTP/1.1\r\n: x\r\n\r\n"},
        {"folded line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n"},
        {"control byte in value", "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n"},
        {"NUL in value", std::string("GET / HTTP/1.1\r\nX: a\0z\r\n\r\n", 26)},
        {"CR inside value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n"},
        {"CR alone in the empty line", "GET / HTTP/1.1\r\nX: a\r\n\rX"},
        {"error before the head ends", "GET / HTTP/1.1\r\nBad Name: x\r\n"},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(parse_request_head<64>(bytes).info.status, HeadStatus::error);
    }
}

// Builds a request line, then n header lines named X-0 up to X-(n-1), each with value "v", then
// the empty line, so the head has exactly n fields.
std::string head_with_fields(std::size_t n) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < n; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
    return head + "\r\n";
}

// The template argument is the slot count: exactly that many header lines completes, and one more
// is an error rather than a truncated list.
TEST(RequestHeadParser, HeaderLinesBeyondTheSlotsAreAnError) {
    EXPECT_EQ(parse_request_head<64>(head_with_fields(64)).info.status, HeadStatus::complete);
    EXPECT_EQ(parse_request_head<64>(head_with_fields(64)).fields().size(), 64u);
    EXPECT_EQ(parse_request_head<64>(head_with_fields(65)).info.status, HeadStatus::error);
    EXPECT_EQ(parse_request_head<32>(head_with_fields(32)).info.status, HeadStatus::complete);
    EXPECT_EQ(parse_request_head<32>(head_with_fields(33)).info.status, HeadStatus::error);
    // Known as soon as the extra line starts, before the head ends.
    const std::string partial = "GET / HTTP/1.1\r\nA: 1\r\nB";
    // With one slot, the "B" that starts a second header line is already an error, though neither
    // that line nor the head is finished.
    EXPECT_EQ(parse_request_head<1>(partial).info.status, HeadStatus::error);
}

}  // namespace
}  // namespace quarrix::http_proxy
