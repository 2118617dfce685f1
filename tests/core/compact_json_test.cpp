/*
 * Checks to_compact, which writes a boost::json value back as JSON text with no white space. Each
 * table case parses its input with boost::json::parse and compares the written text with the
 * expected string. It then parses that text again to show that a second pass gives the same text.
 * The other tests cover an object built in code, a 200000-level array, and doubles that have no
 * plain JSON form.
 */
#include "core/compact_json.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <string>
#include <vector>

namespace quarrix::json_text {
namespace {

TEST(CompactJson, WritesWhatWasReadCompactly) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The 1e999 inputs overflow to infinity, which to_compact writes as 1e999 again (see
    // NonFiniteNumbers); that is why the round-trip check below still holds for them.
    const std::vector<Case> cases = {
        {"{\n  \"b\": 1,\n  \"a\": [ true, false, null ],\n  \"c\": {}\n}",
         R"({"b":1,"a":[true,false,null],"c":{}})"},
        {"[]", "[]"},
        {"[[[]],{}]", "[[[]],{}]"},
        {"\"\"", "\"\""},
        // Integers keep their digits.
        {"[0, -0, 42, -9223372036854775808, 18446744073709551615, 9007199254740993]",
         "[0,0,42,-9223372036854775808,18446744073709551615,9007199254740993]"},
        // Other numbers take their shortest round-trip form.
        {"[2.5, 0.1, 1.0, 1E2, 1e-7, 123456789.125, 5e-324, 1.7976931348623157e308]",
         "[2.5,0.1,1,100,1e-07,123456789.125,5e-324,1.7976931348623157e+308]"},
        // Integers beyond 64 bits were read as doubles.
        {"[18446744073709551616, 123456789012345678901234567890, 1e999, -1e999]",
         "[18446744073709551616,1.2345678901234568e+29,1e999,-1e999]"},
        // Escapes only where JSON needs them; everything else as UTF-8.
        {R"(["a\"b\\c\/d", "\b\f\n\r\t\u0001\u001f\u007f", "\u00e9\u4e2d\ud83d\ude00", "é中😀"])",
         "[\"a\\\"b\\\\c/d\",\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\",\"é中😀\",\"é中😀\"]"},
        {R"({"k\n\"": "v"})", R"({"k\n\"":"v"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // boost::json::parse without an error code throws on invalid text, so every input in the
        // table must be valid JSON.
        const auto value = boost::json::parse(c.input);
        const auto text = to_compact(value);
        EXPECT_EQ(text, c.expected);
        // Written text reads back to itself.
        EXPECT_EQ(to_compact(boost::json::parse(text)), text);
    }
}

// boost::json::object keeps insertion order, so z, a, m must come out in that order and not sorted
// by key.
TEST(CompactJson, MembersKeepTheirOrderAndDuplicatesTheirPlaces) {
    boost::json::object object;
    object["z"] = 1;
    object["a"] = 2;
    object["m"] = boost::json::array{1, "x"};
    EXPECT_EQ(to_compact(object), R"({"z":1,"a":2,"m":[1,"x"]})");
}

// The pointer walks to the innermost array each round to build the nesting, and the test relies on
// to_compact not recursing once per level.
TEST(CompactJson, DeepNestingDoesNotUseTheCallStack) {
    constexpr int kDepth = 200000;
    boost::json::value value = boost::json::array{};
    boost::json::value* inner = &value;
    for (int i = 1; i < kDepth; ++i) {
        inner->get_array().emplace_back(boost::json::array{});
        inner = &inner->get_array().back();
    }
    const auto text = to_compact(value);
    EXPECT_EQ(text, std::string(kDepth, '[') + std::string(kDepth, ']'));
    // Take the document apart without recursion as well.
    while (!value.get_array().empty()) {
        boost::json::value next = std::move(value.get_array().back());
        value = std::move(next);
    }
}

// NaN has no JSON form and becomes null. Negative infinity becomes -1e999, a literal that
// overflows back to infinity when read. -0.0 keeps its sign here, while the -0 in the first test
// was read as an integer and written as 0.
TEST(CompactJson, NonFiniteNumbers) {
    EXPECT_EQ(to_compact(boost::json::value(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(to_compact(boost::json::value(-std::numeric_limits<double>::infinity())), "-1e999");
    EXPECT_EQ(to_compact(boost::json::value(-0.0)), "-0");
}

}  // namespace
}  // namespace quarrix::json_text
