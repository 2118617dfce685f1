// Parser limits and the corners of the grammar that the compliance suite leaves open.
#include "jsonpath/jsonpath.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quarrix;

namespace {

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

    // Singular queries (comparables) allow no blanks inside their brackets; other queries do.
    EXPECT_FALSE(jsonpath::parse("$[?@[ 'a'] == 1]"));
    EXPECT_FALSE(jsonpath::parse("$[?@[0 ] == 1]"));
    EXPECT_TRUE(jsonpath::parse("$[?@['a'] == 1 && @[ 'a' ]]"));
    EXPECT_TRUE(jsonpath::parse("$[?count(@[ 'a' ]) == 1]"));

    // Long flat queries are fine.
    std::string long_path = "$";
    for (int i = 0; i < 100000; ++i) long_path += ".a";
    EXPECT_TRUE(jsonpath::parse(long_path));
}

}  // namespace
