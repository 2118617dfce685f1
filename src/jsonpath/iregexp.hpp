// I-Regexp (RFC 9485) patterns, checked against the I-Regexp grammar, translated into ICU's
// regular-expression syntax and run on ICU's engine.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace quarrix::jsonpath::iregexp {

// The ICU pattern equivalent to an I-Regexp (UTF-8 in, UTF-8 out), or nothing when
// `pattern` is not an I-Regexp. '.' matches any character but line feed and carriage
// return; outside character classes '^' and '$' anchor at the start and the end of the text
// (as in the ECMAScript mapping; XSD would take them literally); every other literal
// character outside [A-Za-z0-9] is written as a \x{...} escape.
std::optional<std::string> to_icu(std::string_view pattern);

// Runs one compiled pattern; owned by one thread at a time.
class Matcher {
public:
    explicit Matcher(std::unique_ptr<icu::RegexMatcher> matcher) : matcher_(std::move(matcher)) {}

    // Whether the pattern matches the whole of `text` (full) or some part of it. `text` is
    // UTF-8.
    bool run(std::string_view text, bool full);

private:
    icu::UnicodeString input_;  // the matcher refers to it, so it outlives the matcher
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

// A compiled I-Regexp. Immutable and shareable between threads; each thread matches with
// a matcher of its own.
class Regex {
public:
    // Null when `pattern` is not a valid I-Regexp (or ICU cannot compile it).
    static std::shared_ptr<const Regex> compile(std::string_view pattern);

    // Null only when ICU fails to allocate one.
    std::unique_ptr<Matcher> make_matcher() const;

    explicit Regex(std::unique_ptr<icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace quarrix::jsonpath::iregexp
