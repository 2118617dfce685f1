#include "core/unicode.hpp"

#include <gtest/gtest.h>

namespace quarrix::unicode {
namespace {

TEST(Unicode, LossyDecodingReplacesEachIllFormedPartOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"ab\xFF", "ab\xEF\xBF\xBD"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},          // a real U+FFFD stays one
        {"\xD0\x9F\xD1", "\xD0\x9F\xEF\xBF\xBD"},  // a two-byte letter cut in half
        {"\xF0\x90\x80x", "\xEF\xBF\xBDx"},        // truncated four-byte sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte on its own
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_lossy(in), out) << in;
}

TEST(Unicode, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space(" \t\r\n x y \xE2\x80\xA8\xE3\x80\x80"),
              "x y");                                               // line sep., ideographic space
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
    EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Unicode, FullCaseMapping) {
    EXPECT_EQ(to_upper("stra\xC3\x9F"
                       "e"),
              "STRASSE");  // ß becomes SS
    EXPECT_EQ(to_lower("ТОКЕН НЕ ВАЛИДЕН"), "токен не валиден");
    EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ lower-cases to i + combining dot
    EXPECT_EQ(ascii_lower("Content-LENGTH \xD0\x9F"), "content-length \xD0\x9F");
}

}  // namespace
}  // namespace quarrix::unicode
