// I-Regexp patterns on ICU: which patterns are accepted, and what match() and search()
// find with them.
#include "jsonpath/iregexp.hpp"
#include "jsonpath/jsonpath.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace json = boost::json;
using namespace quarrix::jsonpath;

namespace {

struct RegexCase {
    const char* pattern;
    const char* text;
    bool full;     // match()
    bool partial;  // search()
};

class IRegexp : public testing::TestWithParam<RegexCase> {};

TEST_P(IRegexp, MatchesLikeTheReference) {
    const RegexCase& c = GetParam();
    const auto regex = iregexp::Regex::compile(c.pattern);
    ASSERT_TRUE(regex) << c.pattern;
    const auto matcher = regex->make_matcher();
    ASSERT_TRUE(matcher);
    EXPECT_EQ(matcher->run(c.text, true), c.full) << c.pattern << " on " << c.text;
    EXPECT_EQ(matcher->run(c.text, false), c.partial) << c.pattern << " on " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, IRegexp,
                         testing::Values(
                             // '.' is any character but \n and \r, including other line separators and
                             // characters outside the BMP (one code point, not two UTF-16 units).
                             RegexCase{"a.c", "abc", true, true}, RegexCase{"a.c", "a\nc", false, false},
                             RegexCase{"a.c", "a\rc", false, false}, RegexCase{"a.c", "a\u2028c", true, true},
                             RegexCase{"a.c", "a\u0085c", true, true},
                             RegexCase{"a.c", "a\U0001F600c", true, true},
                             RegexCase{"[^x]", "\U0001F600", true, true},
                             // Full against partial.
                             RegexCase{"b", "abc", false, true}, RegexCase{"a|", "", true, true},
                             RegexCase{"x{2,3}", "xxxx", false, true},
                             // Anchors (as the compliance suite expects): '$' is the very end of the text.
                             RegexCase{"b$", "ab", false, true}, RegexCase{"b$", "ab\n", false, false},
                             RegexCase{"^b", "ab", false, false},
                             // Characters that mean something to ICU but not to I-Regexp stay literal.
                             RegexCase{"[a&&b]", "&", true, true}, RegexCase{"a#b c", "a#b c", true, true},
                             RegexCase{"[\\^a]", "^", true, true}, RegexCase{"\\^", "^", true, true},
                             // Classes: leading and trailing '-', ranges with escapes, categories.
                             RegexCase{"[-a]", "-", true, true}, RegexCase{"[a-]", "-", true, true},
                             RegexCase{"[\\--/]", ".", true, true}, RegexCase{"\\p{Lu}+", "ÀB", true, true},
                             RegexCase{"[\\P{L}]", "1", true, true}, RegexCase{"\\p{Nd}", "a", false, false},
                             RegexCase{"\\n\\t\\.", "\n\t.", true, true}));

TEST(IRegexp, RejectsWhatIsNotIRegexp) {
    for (const char* pattern :
         {"\\d",     "\\w",   "\\s",   "a**",     "a+?",    "(a",        "a)",
          "[]",      "[^]",   "[b-a]", "[a-c-e]", "[a--]",  "[[a]]",     "\\p{IsBasicLatin}",
          "\\p{Lx}", "\\p{L", "x{",    "x{,2}",   "x{2,1}", "{2}",       "]",
          "}",       "a\\",   "(?:a)", "\\b",     "[\\d]",  "[\\p{L}-z]"}) {
        EXPECT_FALSE(iregexp::Regex::compile(pattern)) << pattern;
    }
}

TEST(IRegexp, InvalidPatternMakesTheFunctionFalse) {
    const json::value document = json::parse(R"(["a1", "b"])");
    const auto invalid = parse(R"($[?match(@, '\\d')])");
    ASSERT_TRUE(invalid);
    EXPECT_TRUE(select(*invalid, document).empty());
    const auto negated = parse(R"($[?!search(@, 'a(')])");
    ASSERT_TRUE(negated);
    EXPECT_EQ(select(*negated, document).size(), 2u);

    // A pattern taken from the document is checked the same way.
    const json::value patterns = json::parse(R"({"p": "[0-9]", "bad": "[0-", "items": ["x7", "y"]})");
    const auto from_document = parse("$.items[?search(@, $.p)]");
    ASSERT_TRUE(from_document);
    ASSERT_EQ(select(*from_document, patterns).size(), 1u);
    const auto bad_from_document = parse("$.items[?search(@, $.bad)]");
    ASSERT_TRUE(bad_from_document);
    EXPECT_TRUE(select(*bad_from_document, patterns).empty());
}

}  // namespace
