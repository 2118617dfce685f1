// The JSON form of one rewrite rule.
#include "rule/rule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarrix::rule {
namespace {

// Builds an expected Rule by brace initialization in the order type, dataType, action, from, to,
// flag. The flag defaults to false, so a case that omits `applyToWebsocketUpgrade` and one that
// gives false expect the same value.
Rule make(RuleType type, RuleDataType data_type, RuleAction action, std::string from, std::string to,
          bool websocket = false) {
    return {type, data_type, action, std::move(from), std::move(to), websocket};
}

// Accepts the object form with keys in any order, the optional flag present or absent, unrelated
// keys of any JSON type, decoded escapes and surrounding whitespace. It also accepts the array
// form with five or six positional elements in field order.
TEST(ParseRule, ReadsTheObjectAndArrayForms) {
    const struct {
        std::string json;
        Rule expected;
    } cases[] = {
        {R"({"type":"HEADER","dataType":"PLAIN","action":"CREATE","from":"","to":"X-A: 1"})",
         make(RuleType::HEADER, RuleDataType::PLAIN, RuleAction::CREATE, "", "X-A: 1")},
        {R"({"to":"","from":"$.a","action":"DELETE","dataType":"JSON","type":"BODY"})",
         make(RuleType::BODY, RuleDataType::JSON, RuleAction::DELETE, "$.a", "")},
        {R"({"type":"HEADER","dataType":"JSON","action":"UPDATE","from":"Host","to":"h",
             "applyToWebsocketUpgrade":true})",
         make(RuleType::HEADER, RuleDataType::JSON, RuleAction::UPDATE, "Host", "h", true)},
        {R"({"type":"HEADER","dataType":"PLAIN","action":"DELETE","from":"A","to":"",
             "applyToWebsocketUpgrade":false})",
         make(RuleType::HEADER, RuleDataType::PLAIN, RuleAction::DELETE, "A", "")},
        // Keys that are not rule fields are skipped whatever they hold, rule keys included.
        {R"({"id":7,"type":"BODY","comment":{"type":"HEADER","to":[1,{"x":null}]},"dataType":"PLAIN",
             "n":null,"f":-1.5e3,"b":true,"l":[[],{}],"action":"UPDATE","from":"a","to":"b","s":"x",
             "Type":"nonsense"})",
         make(RuleType::BODY, RuleDataType::PLAIN, RuleAction::UPDATE, "a", "b")},
        // Escapes are decoded, in values and keys alike.
        {R"({"ty\u0070e":"BODY","dataType":"PLAIN","action":"UPDATE","from":"a\"b\\","to":"\u00e9\n"})",
         make(RuleType::BODY, RuleDataType::PLAIN, RuleAction::UPDATE, "a\"b\\", "\xC3\xA9\n")},
        {" \r\n\t"
         R"({"type":"BODY","dataType":"PLAIN","action":"CREATE","from":"a","to":"b"})"
         "\n ",
         make(RuleType::BODY, RuleDataType::PLAIN, RuleAction::CREATE, "a", "b")},
        {R"(["BODY","JSON","UPDATE","$.x","1"])",
         make(RuleType::BODY, RuleDataType::JSON, RuleAction::UPDATE, "$.x", "1")},
        {R"([ "HEADER" , "PLAIN" , "DELETE" , "Cookie" , "" , true ])",
         make(RuleType::HEADER, RuleDataType::PLAIN, RuleAction::DELETE, "Cookie", "", true)},
    };
    // SCOPED_TRACE labels any failure with the input text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Result<Rule> rule = parse_rule(c.json);
        // Google Test evaluates the streamed message only when the assertion fails, so `error()`
        // is reached only when there is no value. ASSERT also stops before `*rule` would be
        // dereferenced.
        ASSERT_TRUE(rule.has_value()) << rule.error().message();
        EXPECT_EQ(*rule, c.expected);
    }
}

// Each input must fail, and the error message must contain `reason` as a substring.
TEST(ParseRule, RefusesWhatIsNotExactlyOneRule) {
    // Holds every field but type, with no braces, so cases can splice a type key in front and a
    // closing brace or an extra key behind. Appending `,"to":"c"` therefore gives `to` twice.
    const std::string fields = R"("dataType":"PLAIN","action":"DELETE","from":"a","to":"b")";
    const struct {
        std::string json;
        std::string reason;  // part of the underlying message
    } cases[] = {
        // Enumerations are spelled exactly.
        {R"({"type":"header",)" + fields + "}", "header"},
        {R"({"type":"HEADER ",)" + fields + "}", "HEADER "},
        {R"({"type":1,)" + fields + "}", "number"},
        {R"({"type":["HEADER"],)" + fields + "}", "array"},
        {R"({"type":"BODY","dataType":"Json","action":"DELETE","from":"a","to":"b"})", "Json"},
        {R"({"type":"BODY","dataType":"JSON","action":"REMOVE","from":"a","to":"b"})", "REMOVE"},
        // Texts are strings, the flag is a boolean.
        {R"({"type":"BODY",)" + fields + R"(,"applyToWebsocketUpgrade":"true"})", "applyToWebsocketUpgrade"},
        {R"({"type":"BODY",)" + fields + R"(,"applyToWebsocketUpgrade":null})", "applyToWebsocketUpgrade"},
        {R"({"type":"BODY",)" + fields + R"(,"applyToWebsocketUpgrade":1})", "applyToWebsocketUpgrade"},
        {R"({"type":"BODY","dataType":"PLAIN","action":"DELETE","from":null,"to":"b"})", "from"},
        {R"({"type":"BODY","dataType":"PLAIN","action":"DELETE","from":"a","to":{}})", "to"},
        {R"({"type":"BODY","dataType":"PLAIN","action":"DELETE","from":"a","to":false})", "to"},
        // Missing keys, the first missing one in the order type, dataType, action, from, to.
        {"{}", "`type`"},
        {R"({"to":"b","from":"a"})", "`type`"},
        {R"({"type":"BODY","to":"b","from":"a"})", "`dataType`"},
        {R"({"type":"BODY","dataType":"PLAIN","to":"b"})", "`action`"},
        {R"({"type":"BODY","dataType":"PLAIN","action":"CREATE","to":"b"})", "`from`"},
        {R"({"type":"HEADER","dataType":"PLAIN","action":"DELETE","from":"Cookie"})", "`to`"},
        // A key given twice.
        {R"({"type":"BODY","type":"BODY",)" + fields + "}", "duplicate"},
        {R"({"type":"BODY",)" + fields + R"(,"to":"c"})", "duplicate"},
        {R"({"type":"BODY","id":1,"id":1,)" + fields + "}", "duplicate"},
        // Array form: five or six elements of the right types.
        {R"(["BODY","PLAIN","DELETE","a"])", "length"},
        {R"(["BODY","PLAIN","DELETE","a","b",false,1])", "length"},
        {R"(["BODY","PLAIN","DELETE","a","b","false"])", "applyToWebsocketUpgrade"},
        {R"(["BODY","PLAIN","DELETE",null,"b"])", "from"},
        {"[]", "length"},
        // Anything else at the top, or not exactly one JSON value.
        {R"("BODY")", "expected a rule"},
        {"null", "expected a rule"},
        {"true", "expected a rule"},
        {"12", "expected a rule"},
        {"", ""},
        {"  ", ""},
        {R"({"type":"BODY",)" + fields + "} x", "trailing"},
        {R"({"type":"BODY",)" + fields + "}{}", "trailing"},
        {R"(/**/{"type":"BODY",)" + fields + "}", ""},
        {R"({"type":"BODY",)" + fields + ",}", ""},
        {"{\"type\":\"BODY\"," + fields.substr(0, fields.size() - 2) + "\xFF\"}", ""},
    };
    // A case with an empty reason passes for any message, because find("") returns 0 and not npos;
    // such cases only check that parsing fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Result<Rule> rule = parse_rule(c.json);
        ASSERT_FALSE(rule.has_value());
        // The last case cuts the final two characters (`b"`) off `fields` and appends byte 0xFF
        // and a quote. The value of `to` then holds a byte that is never valid UTF-8.
        EXPECT_NE(rule.error().message().find(c.reason), std::string::npos) << rule.error().message();
    }
}

}  // namespace
}  // namespace quarrix::rule
