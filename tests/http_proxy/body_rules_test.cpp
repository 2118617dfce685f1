/*
 * Tests apply_body_rules, which applies the BODY rules of a RuleList to a request body and returns
 * the new text. JSON rules select values with a path expression and set, create or null them, and
 * any body they parse comes out compact. Plain rules replace text. The tables also show when a
 * rule has no effect: the body is not a single JSON document, or the evaluator rejects the
 * expression. In those cases later rules still run.
 */
#include "http_proxy/body_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarrix::http_proxy {
namespace {

using rule::Rule;
using rule::RuleAction;
using rule::RuleDataType;
using rule::RuleType;

// Builds a JSON BODY rule whose from is the path expression and whose to is the new value, with
// the final flag false.
Rule json(RuleAction action, std::string path, std::string to = "") {
    return Rule{RuleType::BODY, RuleDataType::JSON, action, std::move(path), std::move(to), false};
}

// Plain rules default to UPDATE; PlainRules shows that their action makes no difference.
Rule plain(std::string from, std::string to, RuleAction action = RuleAction::UPDATE) {
    return Rule{RuleType::BODY, RuleDataType::PLAIN, action, std::move(from), std::move(to), false};
}

// A HEADER rule that would turn "a" into "z" if body processing applied it.
Rule header_rule() {
    return Rule{RuleType::HEADER, RuleDataType::PLAIN, RuleAction::UPDATE, "a", "z", false};
}

struct Case {
    const char* label;
    std::string body;
    rule::RuleList rules;
    std::string expected;
};

// All cases share one EXPECT, so SCOPED_TRACE puts the case label into any failure message.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(apply_body_rules(c.body, c.rules), c.expected);
    }
}

// to is used as JSON only when it parses as exactly one value. "3" becomes a number, while
// "three", "1 2" and an empty to become strings. DELETE keeps the member or element and sets it to
// null, ignoring to.
TEST(BodyRules, JsonRules) {
    run({
        {"update with a JSON value",
         R"({"a": 2, "b": "x"})",
         {json(RuleAction::UPDATE, "$.a", "3")},
         R"({"a":3,"b":"x"})"},
        {"update with text that is not JSON sets a string",
         R"({"a": 2})",
         {json(RuleAction::UPDATE, "$.a", "three")},
         R"({"a":"three"})"},
        {"create sets structured values, on every selected value",
         R"({"a": [1, 2], "b": {"c": 1}})",
         {json(RuleAction::CREATE, "$..c", R"( {"d": [true, null]} )"),
          json(RuleAction::UPDATE, "$.a[*]", "0")},
         R"({"a":[0,0],"b":{"c":{"d":[true,null]}}})"},
        {"an empty to is an empty string",
         R"({"a": 1})",
         {json(RuleAction::UPDATE, "$.a", "")},
         R"({"a":""})"},
        {"a quoted to is a JSON string",
         R"({"a": 1})",
         {json(RuleAction::UPDATE, "$.a", R"("1")")},
         R"({"a":"1"})"},
        {"to with several values is a string",
         R"({"a": 1})",
         {json(RuleAction::UPDATE, "$.a", "1 2")},
         R"({"a":"1 2"})"},
        {"delete nulls the element in its place",
         "[1, 2, 3]",
         {json(RuleAction::DELETE, "$[1]", "ignored")},
         "[1,null,3]"},
        {"delete nulls a member in its place",
         R"({"x": 1, "token": "s", "y": 2})",
         {json(RuleAction::DELETE, "$.token")},
         R"({"x":1,"token":null,"y":2})"},
        {"create of a missing member adds nothing but compacts",
         "{\n  \"b\": 1,\n  \"a\": [\n    1.50,\n    2e3\n  ]\n}\n",
         {json(RuleAction::CREATE, "$.missing", "1")},
         R"({"b":1,"a":[1.5,2000]})"},
        {"members keep their order and strings their characters",
         R"({"z": "é\u00e9\n", "a": "\ud83d\ude00"})",
         {json(RuleAction::UPDATE, "$.none", "1")},
         "{\"z\":\"éé\\n\",\"a\":\"😀\"}"},
        {"body that is not JSON", "a=1&b=2", {json(RuleAction::UPDATE, "$.a", "1")}, "a=1&b=2"},
        {"two JSON values", "{} {}", {json(RuleAction::UPDATE, "$.a", "1")}, "{} {}"},
        {"trailing text", "{\"a\": 1} x", {json(RuleAction::UPDATE, "$.a", "2")}, "{\"a\": 1} x"},
        {"expression the evaluator rejects",
         "{ \"a\" : 1 }",
         {json(RuleAction::UPDATE, "$[", "2")},
         "{ \"a\" : 1 }"},
        {"expression without the root",
         "{ \"a\" : 1 }",
         {json(RuleAction::UPDATE, "a", "2")},
         "{ \"a\" : 1 }"},
        {"white space around the document is allowed",
         " \r\n[1]\n ",
         {json(RuleAction::UPDATE, "$[0]", "2")},
         "[2]"},
        {"a rule that cannot apply does not stop the next",
         "[ 1 ]",
         {json(RuleAction::UPDATE, "$[", "2"), json(RuleAction::UPDATE, "$[0]", "5")},
         "[5]"},
    });
}

// Each rule works on the output of the one before, so a→b then b→c turns "abc" into "ccc". For an
// empty from, "дa" has 2 characters, so "-" goes into 2·2+1 = 5 places; the count is in
// characters, not the bytes of д.
TEST(BodyRules, PlainRules) {
    run({
        {"replaces every occurrence whatever the action",
         "a-b-a",
         {plain("a", "x", RuleAction::DELETE), plain("b", "y", RuleAction::CREATE)},
         "x-y-x"},
        {"rules work on what the earlier ones left", "abc", {plain("a", "b"), plain("b", "c")}, "ccc"},
        {"empty from: n characters become 2n+1", "дa", {plain("", "-")}, "-д-a-"},
        {"body that is not UTF-8 is left alone",
         std::string("\x1f\x8b\x08\x00a", 5),
         {plain("a", "b")},
         std::string("\x1f\x8b\x08\x00a", 5)},
        {"header rules are not body rules", "a", {header_rule()}, "a"},
        {"no rules", "{ \"a\": 1 }", {}, "{ \"a\": 1 }"},
    });
}

// After a JSON rule has parsed the body, a later plain rule matches the compact text, so "\"a\":1"
// without a space is found. In the opposite order the plain rule removes the closing brace, the
// body no longer parses, and the JSON rule is skipped.
TEST(BodyRules, PlainAfterJsonSeesTheCompactText) {
    run({
        {"compact text",
         "{ \"a\": 1 }",
         {json(RuleAction::UPDATE, "$.b", "2"), plain("\"a\":1", "\"a\":7")},
         R"({"a":7})"},
        {"JSON after a plain rule that broke the document is skipped",
         "{\"a\": 1}",
         {plain("}", ""), json(RuleAction::UPDATE, "$.a", "2")},
         "{\"a\": 1"},
    });
}

// Leading white space is dropped once the body is rewritten compactly, even though $.x selects
// nothing in an array.
TEST(BodyRules, DeepDocumentsAreNotJson) {
    // Documents nested deeper than the evaluator can walk are left as they are.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(apply_body_rules(deep, {json(RuleAction::UPDATE, "$..*", "1")}), deep);
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(apply_body_rules(" " + fine, {json(RuleAction::UPDATE, "$.x", "1")}), fine);
}

}  // namespace
}  // namespace quarrix::http_proxy
