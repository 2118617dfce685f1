/*
 * Tests apply_header_rules, which rewrites the header lines of a request head with the HEADER
 * rules of a RuleList. The rules run in order, each on the lines the earlier ones left. A rule's
 * from names a header, matched in any case as the line prefix "from:". UPDATE rewrites matching
 * lines, DELETE removes them, and CREATE adds to before the empty line. On websocket upgrade
 * requests only rules marked for upgrades run, and a rule that names a protected header is skipped
 * with a warning. The warning goes to a callback, or to standard error when none is given.
 */
#include "http_proxy/header_rules.hpp"

#include "http_proxy/content_length.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarrix::http_proxy {
namespace {

using rule::Rule;
using rule::RuleAction;
using rule::RuleDataType;
using rule::RuleType;

// on_upgrade marks a rule as allowed to run on websocket upgrade requests.
Rule header(RuleAction action, std::string from, std::string to, bool on_upgrade = false) {
    return Rule{RuleType::HEADER, RuleDataType::PLAIN, action, std::move(from), std::move(to), on_upgrade};
}

// A BODY rule marked for upgrades whose from names Host; the head must stay untouched by it.
Rule body_rule() { return Rule{RuleType::BODY, RuleDataType::PLAIN, RuleAction::UPDATE, "Host", "x", true}; }

// Applies the rules and collects the warnings instead of printing them.
struct Applied {
    std::string head;
    std::vector<std::string> warnings;
};

// The lambda captures result by reference, so each warning line is appended in the order it is
// reported.
Applied apply(std::string_view head, const rule::RuleList& rules, bool upgrade) {
    Applied result;
    result.head = apply_header_rules(head, rules, upgrade,
                                     [&](std::string_view line) { result.warnings.emplace_back(line); });
    return result;
}

// Holds Cookie in three spellings, the look-alikes Cookie2 and "Cookie :", and User-Agent twice,
// so the cases show exactly which lines a name matches.
const std::string kHead =
    "GET /a HTTP/1.1\r\nHost: example\r\nCookie: a=1\r\nCOOKIE: b=2\r\nCookie2: c=3\r\nCookie : d=4\r\n"
    "User-Agent: x\r\nuser-agent: y\r\n\r\n";

// UPDATE replaces each matching line with from as written, a colon, a space and to, so both agent
// lines become "User-AGENT: ". CREATE ignores from. In the last case x-a is rewritten to "x-a: 2",
// and X-B is created and then deleted.
TEST(HeaderRules, RewritesLinesByName) {
    struct Case {
        const char* label;
        rule::RuleList rules;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no rules", {}, kHead},
        {"only body rules", {body_rule()}, kHead},
        {"create appends the line right before the empty line",
         {header(RuleAction::CREATE, "ignored", "X-Added: 1")},
         "GET /a HTTP/1.1\r\nHost: example\r\nCookie: a=1\r\nCOOKIE: b=2\r\nCookie2: c=3\r\nCookie : d=4\r\n"
         "User-Agent: x\r\nuser-agent: y\r\nX-Added: 1\r\n\r\n"},
        {"delete matches any case, not longer names nor space before the colon",
         {header(RuleAction::DELETE, "cookie", "")},
         "GET /a HTTP/1.1\r\nHost: example\r\nCookie2: c=3\r\nCookie : d=4\r\nUser-Agent: x\r\nuser-agent: "
         "y\r\n"
         "\r\n"},
        {"update writes from as given, an empty to keeps the space",
         {header(RuleAction::UPDATE, "User-AGENT", "")},
         "GET /a HTTP/1.1\r\nHost: example\r\nCookie: a=1\r\nCOOKIE: b=2\r\nCookie2: c=3\r\nCookie : d=4\r\n"
         "User-AGENT: \r\nUser-AGENT: \r\n\r\n"},
        {"update of a missing name adds nothing", {header(RuleAction::UPDATE, "X-None", "1")}, kHead},
        {"each rule sees the lines the earlier ones left",
         {header(RuleAction::CREATE, "", "X-A: 1"), header(RuleAction::UPDATE, "x-a", "2"),
          header(RuleAction::CREATE, "", "X-B: 1"), header(RuleAction::DELETE, "X-B", ""),
          header(RuleAction::DELETE, "host", ""), header(RuleAction::DELETE, "cookie", ""),
          header(RuleAction::DELETE, "user-agent", "")},
         "GET /a HTTP/1.1\r\nCookie2: c=3\r\nCookie : d=4\r\nx-a: 2\r\n\r\n"},
    };
    // upgrade is false in every case here, so no rule can be skipped and no warning is expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = apply(kHead, c.rules, false);
        EXPECT_EQ(result.head, c.expected);
        EXPECT_TRUE(result.warnings.empty());
    }
}

// The request line starts with "GET http:", so a DELETE of "GET http" removes the request line
// itself.
TEST(HeaderRules, RequestLineAndEmptyNames) {
    // A line matches by prefix "name:", so the request line of an absolute-form target can match.
    const std::string head = "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n";
    EXPECT_EQ(apply(head, {header(RuleAction::DELETE, "GET http", "")}, false).head, "Host: a\r\n\r\n");
    // An empty name matches lines that start with a colon only.
    EXPECT_EQ(apply(head, {header(RuleAction::DELETE, "", "")}, false).head, head);
    // CREATE inserts to as it stands, so an embedded \r\n yields two lines, one of them without a
    // colon.
    EXPECT_EQ(apply(head, {header(RuleAction::CREATE, "", "no colon\r\nX: y")}, false).head,
              "GET http://a/ HTTP/1.1\r\nHost: a\r\nno colon\r\nX: y\r\n\r\n");
}

// Even an upgrade rule on an upgrade request changes nothing and warns nothing when a byte of the
// head is not UTF-8.
TEST(HeaderRules, HeadThatIsNotUtf8PassesUnchanged) {
    const std::string head = "GET / HTTP/1.1\r\nX: \xFF\r\n\r\n";
    const auto result = apply(head, {header(RuleAction::DELETE, "x", "", true)}, true);
    EXPECT_EQ(result.head, head);
    EXPECT_TRUE(result.warnings.empty());
}

// The deleted line takes its \n with it, and the created line gets \r\n while the bare line feeds
// around it stay.
TEST(HeaderRules, BareLineFeedHeadKeepsItsShape) {
    const std::string head = "GET / HTTP/1.1\nHost: a\nX-Old: 1\n\n";
    EXPECT_EQ(
        apply(head, {header(RuleAction::DELETE, "x-old", ""), header(RuleAction::CREATE, "", "X-New: 2")},
              false)
            .head,
        "GET / HTTP/1.1\nHost: a\r\nX-New: 2\n\n");
}

// A websocket handshake head; X-Token is its only header that is not on the protected list.
const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n"
    "Sec-WebSocket-Version: 13\r\nX-Token: t\r\n\r\n";

// For UPDATE and DELETE the protected check uses from. For CREATE it uses the text of to before
// its first colon, trimmed, or all of to when there is no colon. Each skip yields one warning line
// ending in \n. Skipped rules change nothing, so in the mixed case X-Token is still deleted and
// X-Seen still added.
TEST(HeaderRules, UpgradeRequests) {
    struct Case {
        const char* label;
        rule::RuleList rules;
        std::string expected;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"rules not marked for upgrades are skipped silently",
         {header(RuleAction::DELETE, "x-token", ""), header(RuleAction::DELETE, "Sec-WebSocket-Key", "")},
         kUpgrade,
         {}},
        {"a protected header is named in lower case in the warning",
         {header(RuleAction::DELETE, "Sec-WebSocket-KEY", "", true)},
         kUpgrade,
         {"rule skipped for websocket upgrade: 'sec-websocket-key' is a protected header\n"}},
        {"create names its header by the text before the colon, trimmed",
         {header(RuleAction::CREATE, "", "  HOST  : evil", true)},
         kUpgrade,
         {"rule skipped for websocket upgrade: 'host' is a protected header\n"}},
        {"every protected name, and the other rules still apply",
         {header(RuleAction::UPDATE, "Upgrade", "h2c", true),
          header(RuleAction::UPDATE, "connection", "close", true),
          header(RuleAction::DELETE, "sec-websocket-accept", "", true),
          header(RuleAction::DELETE, "sec-websocket-version", "", true),
          header(RuleAction::DELETE, "sec-websocket-protocol", "", true),
          header(RuleAction::CREATE, "", "Sec-WebSocket-Extensions: x", true),
          header(RuleAction::DELETE, "x-token", "", true), header(RuleAction::CREATE, "", "X-Seen: 1", true)},
         "GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
         "k\r\n"
         "Sec-WebSocket-Version: 13\r\nX-Seen: 1\r\n\r\n",
         {"rule skipped for websocket upgrade: 'upgrade' is a protected header\n",
          "rule skipped for websocket upgrade: 'connection' is a protected header\n",
          "rule skipped for websocket upgrade: 'sec-websocket-accept' is a protected header\n",
          "rule skipped for websocket upgrade: 'sec-websocket-version' is a protected header\n",
          "rule skipped for websocket upgrade: 'sec-websocket-protocol' is a protected header\n",
          "rule skipped for websocket upgrade: 'sec-websocket-extensions' is a protected header\n"}},
        {"a create without a colon is named by all of its text",
         {header(RuleAction::CREATE, "", " Connection ", true)},
         kUpgrade,
         {"rule skipped for websocket upgrade: 'connection' is a protected header\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = apply(kUpgrade, c.rules, true);
        EXPECT_EQ(result.head, c.expected);
        EXPECT_EQ(result.warnings, c.warnings);
    }
}

// The protected list applies only when upgrade is true; here host is rewritten with from's
// lower-case spelling.
TEST(HeaderRules, ProtectedNamesAreFreeOnOrdinaryRequests) {
    const auto result = apply(kUpgrade, {header(RuleAction::UPDATE, "host", "b")}, false);
    EXPECT_NE(result.head.find("\r\nhost: b\r\n"), std::string::npos);
    EXPECT_TRUE(result.warnings.empty());
}

// Without a callback the warning text goes to standard error, captured here with gtest's internal
// helpers.
TEST(HeaderRules, WarningsGoToStandardErrorByDefault) {
    testing::internal::CaptureStderr();
    const auto head = apply_header_rules(kUpgrade, {header(RuleAction::DELETE, "Host", "", true)}, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rule skipped for websocket upgrade: 'host' is a protected header\n");
    EXPECT_EQ(head, kUpgrade);
}

// The UPDATE turns the length line into "content-length: 1", and CREATE adds a second length line.
// set_content_length then rewrites only the first line, to 7, restoring the Content-Length
// spelling and leaving the 99 line in place.
TEST(HeaderRules, LengthSetAfterTheRulesRewritesOnlyTheFirstLengthLine) {
    // A buffered request: the rules run first, then the body's length is set.
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
    const auto rewritten = apply_header_rules(head,
                                              {header(RuleAction::UPDATE, "content-length", "1"),
                                               header(RuleAction::CREATE, "", "Content-Length: 99")},
                                              false);
    EXPECT_EQ(set_content_length(rewritten, 7),
              "POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 99\r\n\r\n");
}

}  // namespace
}  // namespace quarrix::http_proxy
