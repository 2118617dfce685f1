#include "http_proxy/plain_replace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarrix::http_proxy {
namespace {

TEST(PlainReplace, ReplacesEveryOccurrence) {
    struct Case {
        std::string text, from, to, expected;
    };
    const std::vector<Case> cases = {
        {"a-a-a", "a", "bb", "bb-bb-bb"},
        {"aaaa", "aa", "a", "aa"},           // no overlaps
        {"aaa", "aa", "x", "xa"},            // left to right
        {"abab", "ab", "abab", "abababab"},  // replaced text is not scanned again
        {"hello", "xyz", "q", "hello"},
        {"", "a", "b", ""},
        {"tok=secret&x=1", "secret", "", "tok=&x=1"},
        {"привет мир", "мир", "world", "привет world"},
        // An empty `from` puts `to` before every character and at the end: n characters
        // become 2n + 1, counted in characters, not bytes.
        {"ab", "", "-", "-a-b-"},
        {"", "", "-", "-"},
        {"ж😀", "", "|", "|ж|😀|"},
        {"ab", "", "", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.from);
        EXPECT_EQ(replace_plain(c.text, c.from, c.to), c.expected);
    }
}

}  // namespace
}  // namespace quarrix::http_proxy
