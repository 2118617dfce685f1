/*
 * Translates an I-Regexp pattern into ICU regular-expression syntax and wraps ICU's compiled
 * pattern and matcher. Translator is a recursive-descent parser: regexp splits branches on '|',
 * branch reads atoms each followed by an optional quantifier, and atoms recurse into regexp for
 * groups. Each step appends ICU text to out_ while advancing pos_. Any construct outside I-Regexp,
 * or leftover input, makes to_icu return nothing and Regex::compile return null.
 */
#include "jsonpath/iregexp.hpp"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace quarrix::jsonpath::iregexp {
namespace {

// Patterns nest groups recursively; deeper nesting than this is refused rather than
// risking the stack.
constexpr int kMaxGroupDepth = 200;

class Translator {
public:
    explicit Translator(std::string_view pattern) : s_(pattern) {}

    // The top-level regexp stops at an unmatched ')', so leftover input rejects the pattern: "a)b"
    // fails here.
    bool run() {
        if (!regexp()) return false;
        return pos_ == s_.size();
    }

    std::string& output() { return out_; }

private:
    // Above every code point; kEnd - 1 marks ill-formed UTF-8, so one c >= kEnd - 1 test rejects
    // both.
    static constexpr char32_t kEnd = 0xFFFFFFFF;

    // The code point at the current position (kEnd at the end); `size` receives its length.
    char32_t peek(std::size_t* size = nullptr) const {
        if (pos_ >= s_.size()) return kEnd;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(s_.data());
        auto i = static_cast<std::int32_t>(pos_);
        UChar32 c;
        // U8_NEXT advances i past the sequence and sets c negative when the bytes are ill-formed.
        U8_NEXT(bytes, i, static_cast<std::int32_t>(s_.size()), c);
        if (size) *size = static_cast<std::size_t>(i) - pos_;
        return c < 0 ? kEnd - 1 : static_cast<char32_t>(c);  // kEnd - 1: ill-formed UTF-8
    }

    char32_t take() {
        std::size_t size = 0;
        const char32_t c = peek(&size);
        pos_ += size;
        return c;
    }

    // Compares one byte, which is enough for the ASCII syntax characters it is used with.
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    void emit_literal(char32_t c) {
        // ASCII letters and digits are copied; everything else becomes \x{HEX}, so ICU never reads
        // a pattern character as its own syntax: '-' becomes \x{2D}.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out_ += static_cast<char>(c);
            return;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
        out_ += buf;
    }

    bool regexp() {
        if (++depth_ > kMaxGroupDepth) return false;
        if (!branch()) return false;
        while (at('|')) {
            ++pos_;
            out_ += '|';
            if (!branch()) return false;
        }
        --depth_;
        return true;
    }

    bool branch() {
        // A branch may be empty, as in "a|"; it ends at '|' or ')' and leaves that character to
        // the caller.
        while (pos_ < s_.size() && !at('|') && !at(')')) {
            if (!atom()) return false;
            if (!quantifier()) return false;
        }
        return true;
    }

    bool quantifier() {
        if (at('*') || at('+') || at('?')) {
            out_ += s_[pos_++];
            return true;
        }
        // Bounds are copied digit for digit: {2}, {2,} and {2,5} pass, while {,5} fails because a
        // lower bound is required.
        if (!at('{')) return true;
        ++pos_;
        out_ += '{';
        if (!digits()) return false;
        if (at(',')) {
            ++pos_;
            out_ += ',';
            if (!at('}') && !digits()) return false;
        }
        if (!at('}')) return false;
        ++pos_;
        out_ += '}';
        return true;
    }

    bool digits() {
        const std::size_t begin = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') out_ += s_[pos_++];
        return pos_ > begin;
    }

    bool atom() {
        const char32_t c = peek();
        switch (c) {
            case '(':
                ++pos_;
                // Emitted as non-capturing groups; nothing here reads captures.
                out_ += "(?:";
                if (!regexp() || !at(')')) return false;
                ++pos_;
                out_ += ')';
                return true;
            case '.':
                ++pos_;
                // '.' matches any character except line feed and carriage return.
                out_ += "[^\\n\\r]";
                return true;
            // Outside classes '^' and '$' anchor at the start and the end of the text, as
            // in the ECMAScript mapping and in common JSONPath evaluators (the compliance
            // suite expects it), rather than being literal characters as in XSD.
            case '^':
                ++pos_;
                out_ += "\\A";
                return true;
            case '$':
                ++pos_;
                out_ += "\\z";
                return true;
            case '[': return char_class();
            case '\\': return escape_outside_class();
            // A quantifier or closing bracket with no atom before it is rejected.
            case ')':
            case '*':
            case '+':
            case '?':
            case ']':
            case '{':
            case '|':
            case '}': return false;
            default:
                // Covers both the end of input and ill-formed UTF-8.
                if (c >= kEnd - 1) return false;
                take();
                emit_literal(c);
                return true;
        }
    }

    // After a backslash: a single-character escape, or nothing (kEnd) for \p / \P, which
    // the caller handles. `ok` is false when the escape is not I-Regexp.
    char32_t single_char_escape(bool& ok) {
        ok = true;
        const char32_t c = peek();
        switch (c) {
            case 'n': ++pos_; return U'\n';
            case 'r': ++pos_; return U'\r';
            case 't': ++pos_; return U'\t';
            case '(':
            case ')':
            case '*':
            case '+':
            case '-':
            case '.':
            case '?':
            case '[':
            case '\\':
            case ']':
            case '^':
            case '{':
            case '|':
            case '}': ++pos_; return c;
            case 'p':
            // Returned with ok still true and 'p' not consumed, so the caller can read the
            // category.
            case 'P': return kEnd;
            // Any other escape, such as \d or \w, is rejected.
            default: ok = false; return kEnd;
        }
    }

    bool category_escape() {
        // At 'p' or 'P'.
        const char kind = s_[pos_++];
        // A major category may be followed by one minor letter from its list: \p{Lu} gives the
        // name "Lu", while \p{Lx} fails at the missing '}'.
        if (!at('{')) return false;
        ++pos_;
        if (pos_ >= s_.size()) return false;
        const char major = s_[pos_++];
        std::string_view minors;
        switch (major) {
            case 'L': minors = "lmotu"; break;
            case 'M': minors = "cen"; break;
            case 'N': minors = "dlo"; break;
            case 'P': minors = "cdefios"; break;
            case 'Z': minors = "lps"; break;
            case 'S': minors = "ckmo"; break;
            case 'C': minors = "cfno"; break;
            default: return false;
        }
        std::string name(1, major);
        if (pos_ < s_.size() && minors.find(s_[pos_]) != std::string_view::npos) name += s_[pos_++];
        if (!at('}')) return false;
        ++pos_;
        // ICU reads \p{..} and \P{..} with these general-category names.
        out_ += '\\';
        out_ += kind;
        out_ += '{';
        out_ += name;
        out_ += '}';
        return true;
    }

    bool escape_outside_class() {
        ++pos_;  // the backslash
        bool ok = false;
        const char32_t c = single_char_escape(ok);
        if (!ok) return false;
        if (c == kEnd) return category_escape();
        emit_literal(c);
        return true;
    }

    // One CCchar: a literal other than - [ \ ] or a single-character escape. Returns kEnd
    // when the position holds no CCchar.
    char32_t class_char() {
        const char32_t c = peek();
        // An unescaped '-', '[' or ']' is class syntax here, not a literal.
        if (c == '-' || c == '[' || c == ']' || c >= kEnd - 1) return kEnd;
        if (c == '\\') {
            const std::size_t save = pos_;
            ++pos_;
            bool ok = false;
            const char32_t e = single_char_escape(ok);
            if (!ok || e == kEnd) {
                // Restoring pos_ leaves the position unchanged whenever kEnd is returned.
                pos_ = save;
                return kEnd;
            }
            return e;
        }
        take();
        return c;
    }

    bool char_class() {
        ++pos_;  // '['
        out_ += '[';
        if (at('^')) {
            ++pos_;
            out_ += '^';
        }
        bool first = true;
        for (;;) {
            if (pos_ >= s_.size()) return false;
            if (at(']')) {
                if (first) return false;  // [] and [^] are not classes
                ++pos_;
                break;
            }
            if (at('-')) {
                // Only first in the class, or last before ']'.
                ++pos_;
                // "[-a]" and "[a-]" pass; "[a-b-c]" fails at its second '-'.
                if (!first && !at(']')) return false;
                emit_literal('-');
                first = false;
                continue;
            }
            first = false;
            // A category escape cannot start a range; only a closing '-' may follow it.
            if (at('\\') && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'p' || s_[pos_ + 1] == 'P')) {
                ++pos_;
                if (!category_escape()) return false;
                if (at('-') && !(pos_ + 1 < s_.size() && s_[pos_ + 1] == ']')) return false;
                continue;
            }
            const char32_t low = class_char();
            if (low == kEnd) return false;
            emit_literal(low);
            // A '-' directly before ']' is left for the next pass as a literal instead of starting
            // a range.
            if (at('-') && !(pos_ + 1 < s_.size() && s_[pos_ + 1] == ']')) {
                ++pos_;
                const char32_t high = class_char();
                // Reversed ranges such as [z-a] are rejected, as is a high end that is not a
                // CCchar.
                if (high == kEnd || high < low) return false;
                out_ += '-';
                emit_literal(high);
            }
        }
        out_ += ']';
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::string out_;
};

}  // namespace

std::optional<std::string> to_icu(std::string_view pattern) {
    Translator translator(pattern);
    if (!translator.run()) return std::nullopt;
    return std::move(translator.output());
}

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern) {
    auto translated = to_icu(pattern);
    // Untranslatable patterns and ICU compile failures both give null, which call_logical treats
    // as a failed test.
    if (!translated) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(*translated), 0, parse_error, status));
    if (U_FAILURE(status) || !compiled) return nullptr;
    return std::make_shared<const Regex>(std::move(compiled));
}

std::unique_ptr<Matcher> Regex::make_matcher() const {
    UErrorCode status = U_ZERO_ERROR;
    // Each matcher is separate from the shared pattern; the result is null when ICU fails to
    // create one.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(status));
    if (U_FAILURE(status) || !matcher) return nullptr;
    return std::make_unique<Matcher>(std::move(matcher));
}

bool Matcher::run(std::string_view text, bool full) {
    // The converted text is kept in input_ because ICU's matcher refers to the string passed to
    // reset rather than copying it.
    input_ =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    matcher_->reset(input_);
    UErrorCode status = U_ZERO_ERROR;
    // matches() needs the whole input to match, find(0) searches from the start, and an ICU error
    // counts as no match.
    const bool found = full ? matcher_->matches(status) : matcher_->find(0, status);
    return U_SUCCESS(status) && found;
}

}  // namespace quarrix::jsonpath::iregexp
