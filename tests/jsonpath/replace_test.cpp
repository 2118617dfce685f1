// replace_all and nullify_all: what they change, and that nested selections are safe
// (run under ASan, a dangling write shows up as a failure).
#include "jsonpath/jsonpath.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace json = boost::json;
using namespace quarrix;

namespace {

jsonpath::Query query(std::string_view text) {
    auto parsed = jsonpath::parse(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message());
    return std::move(parsed).value();
}

struct ReplaceCase {
    const char* document;
    const char* expression;
    const char* expected;  // after replacing with "R"
};

class ReplaceAll : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAll, GivesExpectedDocument) {
    const ReplaceCase& c = GetParam();
    json::value document = json::parse(c.document);
    jsonpath::replace_all(document, query(c.expression), json::value("R"));
    EXPECT_EQ(document, json::parse(c.expected)) << json::serialize(document);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAll,
    testing::Values(
        // The root replaces the whole document.
        ReplaceCase{R"({"a":[1,2]})", "$", R"("R")"},
        // A member and an element; the rest stays as it was, in order.
        ReplaceCase{R"({"a":2,"b":{"c":[1,2,3]}})", "$.b.c[1]", R"({"a":2,"b":{"c":[1,"R",3]}})"},
        // Every descendant: only the outermost ones are replaced.
        ReplaceCase{R"({"a":{"b":[1,{"c":2}]},"d":3})", "$..*", R"({"a":"R","d":"R"})"},
        // The root together with everything in it.
        ReplaceCase{R"([[1,[2]],{"x":[3]}])", "$..[?@]", R"(["R","R"])"},
        // A name found at several depths, one inside the other.
        ReplaceCase{R"({"x":{"x":{"x":1}},"y":[{"x":2}]})", "$..x", R"({"x":"R","y":[{"x":"R"}]})"},
        // The same node selected twice.
        ReplaceCase{R"([1,2,3])", "$[0,0,-3]", R"(["R",2,3])"},
        // A filter over values that the replacement changes: selection comes first.
        ReplaceCase{R"([{"n":1},{"n":5},{"n":7}])", "$[?@.n > 2].n", R"([{"n":1},{"n":"R"},{"n":"R"}])"},
        // Nothing selected: nothing added, nothing changed.
        ReplaceCase{R"({"a":1,"b":[1]})", "$.c", R"({"a":1,"b":[1]})"},
        ReplaceCase{R"({"a":1,"b":[1]})", "$.b[5]", R"({"a":1,"b":[1]})"}));

TEST(ReplaceAll, EachTargetGetsItsOwnCopy) {
    json::value document = json::parse(R"({"a":1,"b":2})");
    jsonpath::replace_all(document, query("$.*"), json::parse(R"({"k":[1]})"));
    document.at("a").at("k").as_array().push_back(2);
    EXPECT_EQ(document, json::parse(R"({"a":{"k":[1,2]},"b":{"k":[1]}})"));
}

TEST(NullifyAll, NullsSelectedValuesInPlace) {
    json::value document = json::parse(R"({"list":[1,2,3],"obj":{"a":{"b":1}}})");
    jsonpath::nullify_all(document, query("$.list[1]"));
    jsonpath::nullify_all(document, query("$.obj..*"));
    EXPECT_EQ(document, json::parse(R"({"list":[1,null,3],"obj":{"a":null}})"));

    jsonpath::nullify_all(document, query("$"));
    EXPECT_TRUE(document.is_null());
}

TEST(Parse, RejectsWhatIsNotAQueryWithoutCrashing) {
    EXPECT_FALSE(jsonpath::parse(""));
    EXPECT_FALSE(jsonpath::parse("$.\xC3"));              // ill-formed UTF-8
    EXPECT_FALSE(jsonpath::parse("$['\xFF']"));           // ill-formed UTF-8 in a string
    EXPECT_TRUE(jsonpath::parse("$.\xC3\xA9t\xC3\xA9"));  // non-ASCII member name

    // Deep nesting is refused instead of overflowing the stack.
    EXPECT_FALSE(jsonpath::parse("$[?" + std::string(100000, '(') + "@" + std::string(100000, ')') + "]"));
    std::string nested_filters = "$";
    for (int i = 0; i < 50000; ++i) nested_filters += "[?@";
    EXPECT_FALSE(jsonpath::parse(nested_filters + std::string(50000, ']')));
    std::string nested_calls = "$[?length(";
    for (int i = 0; i < 50000; ++i) nested_calls += "value(";
    EXPECT_FALSE(jsonpath::parse(nested_calls));

    // Long flat queries are fine.
    std::string long_path = "$";
    for (int i = 0; i < 100000; ++i) long_path += ".a";
    EXPECT_TRUE(jsonpath::parse(long_path));
}

}  // namespace
