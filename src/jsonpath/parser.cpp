// Strict recursive-descent parser for JSONPath queries. Besides the grammar it checks the
// types of function expressions, so every tree it returns can be evaluated as it stands.
#include "core/unicode.hpp"
#include "jsonpath/jsonpath.hpp"
#include "jsonpath/query_node.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quarrix::jsonpath {
namespace {

using detail::CompareOp;
using detail::Expr;
using detail::Function;
using detail::Path;
using detail::Segment;
using detail::Selector;

// Integers in index and slice selectors stay within the range that every JSON
// implementation represents exactly.
constexpr std::int64_t kMaxExactInt = (std::int64_t{1} << 53) - 1;

// Filters, parentheses and function calls nest recursively; deeper nesting than this is
// refused rather than risking the stack.
constexpr int kMaxNesting = 128;

// Thrown inside the parser only; parse() turns it into an Error.
struct SyntaxError {
    // Human-readable reason, which parse() appends after the offset.
    std::string message;
    // Byte offset at which parsing stopped. For an unknown word or function it is moved back to
    // the word's start, and for an invalid escape to the escape letter.
    std::size_t offset;
};

// The three types a function parameter or result can have; only result_type() and the parameter
// tables in call() use them.
enum class Type { Value, Logical, Nodes };

// match and search yield LogicalType and so can only be tested, never compared. length, count and
// value yield ValueType and must be compared, so "count(@.*) == 2" parses but a bare "count(@.*)"
// is refused by logical().
Type result_type(Function f) {
    switch (f) {
        case Function::Match:
        case Function::Search: return Type::Logical;
        default: return Type::Value;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Any byte from 0x80 up counts as a name character, so every multi-byte UTF-8 sequence is accepted
// whole in a shorthand name. parse() has already rejected text that is not valid UTF-8.
bool is_name_first(char c) { return is_alpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool is_name_char(char c) { return is_name_first(c) || is_digit(c); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Encodes one code point as one to four bytes; for example U+00E9 gives 0xC3 0xA9 (0xC0 | 0x03,
// then 0x80 | 0x29). string_literal(), its only caller, combines a high surrogate with its low
// partner or rejects it, so a lone surrogate never reaches here.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Single-use: it walks the text once, advancing pos_, and stops at the first error; nothing is
// recovered or retried.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // The query must consume the whole text. segments() leaves trailing blanks unread, so "$.a "
    // fails with "unexpected text after the query".
    Path query() {
        expect('$', "a query starts with '$'");
        Path path = segments(false);
        if (pos_ != s_.size()) fail("unexpected text after the query");
        return path;
    }

private:
    [[noreturn]] void fail(std::string message) const { throw SyntaxError{std::move(message), pos_}; }

    // Reading past the end yields '\0', which none of the character tests accept, so lookahead
    // needs no separate bounds checks.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
    bool at_end() const { return pos_ >= s_.size(); }

    void expect(char c, const char* message) {
        if (at_end() || s_[pos_] != c) fail(message);
        ++pos_;
    }

    void skip_blank() {
        while (!at_end() && is_blank(s_[pos_])) ++pos_;
    }

    // Scoped guard counting nesting depth. Each filter selector, logical_or() level and function
    // call holds one, so the limit bounds the recursion that deeply nested input could drive.
    struct Nest {
        explicit Nest(Parser& p) : parser(p) {
            if (++parser.depth_ > kMaxNesting) parser.fail("expression nested too deeply");
        }
        ~Nest() { --parser.depth_; }
        Parser& parser;
    };

    // ---- paths -------------------------------------------------------------------------

    // The segments after "$" or "@" (already consumed).
    Path segments(bool relative) {
        Path path;
        path.relative = relative;
        for (;;) {
            // Blanks are skipped only tentatively. If no segment follows, pos_ goes back so the
            // caller still sees the blanks, for instance before a comparison operator inside a
            // filter.
            const std::size_t save = pos_;
            skip_blank();
            if (peek() == '[') {
                path.segments.push_back(bracketed(false));
            } else if (peek() == '.' && peek(1) == '.') {
                pos_ += 2;
                if (peek() == '[') {
                    path.segments.push_back(bracketed(true));
                } else {
                    path.segments.push_back(dot_member(true));
                }
            } else if (peek() == '.') {
                ++pos_;
                path.segments.push_back(dot_member(false));
            } else {
                pos_ = save;
                break;
            }
            // Each new segment may clear singular: "$.a[0]" stays singular, while "$..a", "$[*]",
            // "$['a','b']" or "$[1:2]" do not. Once cleared it is never set back to true.
            const Segment& added = path.segments.back();
            if (added.descendant || added.selectors.size() != 1 ||
                (added.selectors[0].kind != Selector::Kind::Name &&
                 added.selectors[0].kind != Selector::Kind::Index)) {
                path.singular = false;
            }
        }
        return path;
    }

    // ".name", ".*", "..name" or "..*" after the dots.
    Segment dot_member(bool descendant) {
        Segment segment;
        segment.descendant = descendant;
        Selector selector;
        if (peek() == '*') {
            ++pos_;
            selector.kind = Selector::Kind::Wildcard;
        } else if (is_name_first(peek())) {
            const std::size_t begin = pos_;
            while (!at_end() && is_name_char(s_[pos_])) ++pos_;
            selector.kind = Selector::Kind::Name;
            // Shorthand names have no escapes, so their bytes are copied as they stand.
            selector.name.assign(s_.substr(begin, pos_ - begin));
        } else {
            fail("expected a member name or '*'");
        }
        segment.selectors.push_back(std::move(selector));
        return segment;
    }

    Segment bracketed(bool descendant) {
        ++pos_;  // '['
        Segment segment;
        segment.descendant = descendant;
        // A bracket holds one or more comma-separated selectors; an empty "[]" fails in selector()
        // with "expected a selector".
        for (;;) {
            skip_blank();
            segment.selectors.push_back(selector());
            skip_blank();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect(']', "expected ',' or ']'");
            return segment;
        }
    }

    Selector selector() {
        Selector selector;
        const char c = peek();
        if (c == '\'' || c == '"') {
            selector.kind = Selector::Kind::Name;
            selector.name = string_literal();
        } else if (c == '*') {
            ++pos_;
            selector.kind = Selector::Kind::Wildcard;
        } else if (c == '?') {
            // The filter body is parsed bare. logical() then refuses a lone literal and turns a
            // query or LogicalType call into an existence test.
            Nest nest(*this);
            ++pos_;
            skip_blank();
            selector.kind = Selector::Kind::Filter;
            selector.filter = std::make_unique<const Expr>(logical(logical_or(), "a filter"));
        } else if (c == ':' || c == '-' || is_digit(c)) {
            std::optional<std::int64_t> first;
            if (c != ':') first = integer();
            // Blanks after an index are given back so bracketed() skips them itself and then sees
            // ',' or ']'.
            const std::size_t save = pos_;
            skip_blank();
            if (peek() != ':') {
                pos_ = save;
                selector.kind = Selector::Kind::Index;
                selector.index = *first;
                return selector;
            }
            ++pos_;
            selector.kind = Selector::Kind::Slice;
            selector.start = first;
            skip_blank();
            if (peek() == '-' || is_digit(peek())) {
                selector.end = integer();
                skip_blank();
            }
            if (peek() == ':') {
                ++pos_;
                skip_blank();
                if (peek() == '-' || is_digit(peek())) selector.step = integer();
            }
        } else {
            fail("expected a selector");
        }
        return selector;
    }

    // An index or slice bound: no leading zeros, no "-0", within the exact-integer range.
    std::int64_t integer() {
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        // A '-' must be followed directly by a digit, so "-" alone or "- 1" fails.
        if (!is_digit(peek())) fail("expected a digit");
        if (peek() == '0' && (negative || is_digit(peek(1)))) fail("leading zero in an integer");
        std::int64_t value = 0;
        while (is_digit(peek())) {
            // Checking after every digit keeps value at most 2^53 - 1 (9007199254740991) before
            // each multiplication, so value * 10 cannot overflow int64_t. For 9007199254740992 the
            // last digit already fails.
            value = value * 10 + (s_[pos_++] - '0');
            if (value > kMaxExactInt) fail("integer out of range");
        }
        return negative ? -value : value;
    }

    // ---- literals ----------------------------------------------------------------------

    unsigned hex4() {
        // Reads exactly four hex digits of either case and returns their value; "00e9" gives 0xE9.
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = peek();
            unsigned digit;
            if (is_digit(c)) {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("expected four hexadecimal digits after \\u");
            }
            value = value * 16 + digit;
            ++pos_;
        }
        return value;
    }

    std::string string_literal() {
        // The opening quote, ' or ", is the only character that ends the literal.
        const char quote = s_[pos_++];
        std::string out;
        for (;;) {
            if (at_end()) fail("unterminated string literal");
            const char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                return out;
            }
            // Raw control characters below U+0020 must be written as escapes.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string literal");
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            ++pos_;
            const char e = peek();
            ++pos_;
            switch (e) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case '/': out += '/'; break;
                case '\\': out += '\\'; break;
                case '"':
                case '\'':
                    // A quote may be escaped only inside literals it delimits: \' in '...' and \"
                    // in "...".
                    if (e != quote) fail("this quote cannot be escaped here");
                    out += e;
                    break;
                case 'u': {
                    unsigned code = hex4();
                    if (code >= 0xDC00 && code <= 0xDFFF) fail("unpaired low surrogate");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (peek() != '\\' || peek(1) != 'u') fail("unpaired high surrogate");
                        pos_ += 2;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail("unpaired high surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                // Stepping back makes the reported offset point at the bad escape letter.
                default: --pos_; fail("invalid escape");
            }
        }
    }

    // Reads the JSON number grammar: optional '-', no leading zeros, optional fraction and
    // exponent. Text without fraction or exponent that fits int64_t becomes an integer. Everything
    // else becomes a double, including an integer too large for int64_t, such as
    // 99999999999999999999, which becomes 1e20.
    boost::json::value number() {
        const std::size_t begin = pos_;
        if (peek() == '-') ++pos_;
        if (!is_digit(peek())) fail("expected a digit");
        if (peek() == '0') {
            ++pos_;
            if (is_digit(peek())) fail("leading zero in a number");
        } else {
            while (is_digit(peek())) ++pos_;
        }
        bool integral = true;
        if (peek() == '.') {
            ++pos_;
            if (!is_digit(peek())) fail("expected a digit after '.'");
            while (is_digit(peek())) ++pos_;
            integral = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!is_digit(peek())) fail("expected a digit in the exponent");
            while (is_digit(peek())) ++pos_;
            integral = false;
        }
        const char* first = s_.data() + begin;
        const char* last = s_.data() + pos_;
        if (integral) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc{}) return boost::json::value(value);
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc::result_out_of_range) {
            // Overflow gives an infinity, underflow zero.
            const std::string_view text(first, static_cast<std::size_t>(last - first));
            const auto e = text.find_first_of("eE");
            // A range error with no exponent, or a non-negative one, means overflow. "1e400" gives
            // infinity and "1e-400" gives 0.0, and for "-1e400" the minus sign is restored
            // afterwards.
            const bool huge = e == std::string_view::npos || text[e + 1] != '-';
            value = huge ? std::numeric_limits<double>::infinity() : 0.0;
            if (text[0] == '-') value = -value;
        }
        return boost::json::value(value);
    }

    // ---- filter expressions ------------------------------------------------------------

    // Turns an expression into one that can stand where a logical expression is expected:
    // a query becomes an existence test; a function must yield LogicalType (or NodesType).
    Expr logical(Expr e, const char* where) {
        // Kinds that are already logical (Test, Not, And, Or, Compare) pass through unchanged. A
        // ValueType call such as length() is refused, since it only makes sense inside a
        // comparison.
        switch (e.kind) {
            case Expr::Kind::Literal: fail(std::string("a literal cannot stand alone in ") + where);
            case Expr::Kind::Query:
            case Expr::Kind::Call: {
                if (e.kind == Expr::Kind::Call && result_type(e.function) == Type::Value) {
                    fail("the result of this function must be compared");
                }
                Expr test;
                test.kind = Expr::Kind::Test;
                test.operands.push_back(std::move(e));
                return test;
            }
            default: return e;
        }
    }

    // Expressions are parsed bare: a lone literal, query or function call comes back as it
    // is, and the caller decides what it may be.
    Expr logical_or() {
        // One Nest per level bounds the recursion through parentheses and function arguments.
        // Because '||' collects logical_and() results, '&&' binds tighter: "a || b && c" becomes
        // Or[a, And[b, c]].
        Nest nest(*this);
        Expr first = logical_and();
        std::size_t save = pos_;
        skip_blank();
        // Without '||', the single operand comes back bare and the blanks are given back. This way
        // a function argument like "@.a" stays a Query for call() to type-check.
        if (!(peek() == '|' && peek(1) == '|')) {
            pos_ = save;
            return first;
        }
        Expr any;
        any.kind = Expr::Kind::Or;
        any.operands.push_back(logical(std::move(first), "'||'"));
        while (peek() == '|' && peek(1) == '|') {
            pos_ += 2;
            skip_blank();
            any.operands.push_back(logical(logical_and(), "'||'"));
            // save marks the end of the latest operand, so blanks after it are left for the caller
            // when no further '||' follows.
            save = pos_;
            skip_blank();
        }
        pos_ = save;
        return any;
    }

    Expr logical_and() {
        Expr first = basic();
        std::size_t save = pos_;
        skip_blank();
        if (!(peek() == '&' && peek(1) == '&')) {
            pos_ = save;
            return first;
        }
        Expr all;
        all.kind = Expr::Kind::And;
        all.operands.push_back(logical(std::move(first), "'&&'"));
        // Same scheme as logical_or(): every operand, the first included, must be usable as a
        // logical expression.
        while (peek() == '&' && peek(1) == '&') {
            pos_ += 2;
            skip_blank();
            all.operands.push_back(logical(basic(), "'&&'"));
            save = pos_;
            skip_blank();
        }
        pos_ = save;
        return all;
    }

    Expr parenthesised() {
        ++pos_;  // '('
        skip_blank();
        // The contents must be logical: "(1)" is refused, and "(@.a)" becomes an existence test.
        Expr inner = logical(logical_or(), "parentheses");
        skip_blank();
        expect(')', "expected ')'");
        return inner;
    }

    Expr basic() {
        // A '!' at the start of a basic expression is negation; "!=" only ever follows a left
        // operand and is read by comparison_op().
        if (peek() == '!') {
            ++pos_;
            skip_blank();
            Expr negated;
            negated.kind = Expr::Kind::Not;
            if (peek() == '(') {
                negated.operands.push_back(parenthesised());
            } else {
                Expr operand = primary();
                // A literal such as "!1" is refused here. A query becomes Not[Test[Query]], and a
                // ValueType call is refused by logical().
                if (operand.kind != Expr::Kind::Query && operand.kind != Expr::Kind::Call) {
                    fail("'!' applies to a query, a function or parentheses");
                }
                negated.operands.push_back(logical(std::move(operand), "'!'"));
            }
            return negated;
        }
        if (peek() == '(') return parenthesised();

        // At most one comparison operator per basic expression. In "@.a == 1 == 2" the second "=="
        // is left for the caller, which then fails on it.
        Expr left = primary();
        const std::size_t save = pos_;
        skip_blank();
        const auto op = comparison_op();
        if (!op) {
            pos_ = save;
            return left;
        }
        skip_blank();
        Expr right = primary();
        // Both sides are checked only after the right one is parsed, so the error offset lies
        // after the right operand.
        comparable(left);
        comparable(right);
        Expr compare;
        compare.kind = Expr::Kind::Compare;
        compare.op = *op;
        compare.operands.push_back(std::move(left));
        compare.operands.push_back(std::move(right));
        return compare;
    }

    std::optional<CompareOp> comparison_op() {
        const char a = peek();
        const char b = peek(1);
        // Two-character operators are tried first, so "<=" is not read as "<" followed by a stray
        // '='.
        if (a == '=' && b == '=') return pos_ += 2, CompareOp::Eq;
        if (a == '!' && b == '=') return pos_ += 2, CompareOp::Ne;
        if (a == '<' && b == '=') return pos_ += 2, CompareOp::Le;
        if (a == '>' && b == '=') return pos_ += 2, CompareOp::Ge;
        if (a == '<') return pos_ += 1, CompareOp::Lt;
        if (a == '>') return pos_ += 1, CompareOp::Gt;
        return std::nullopt;
    }

    // Something that yields one value: a literal, a singular query, or a function of
    // ValueType.
    void comparable(const Expr& e) {
        if (!is_value_type(e))
            fail("not comparable: expected a literal, a singular query or a value function");
    }

    // ValueType means exactly one value: any literal, a singular query, or length(), count() or
    // value(). A non-singular query such as "@[*]" is not comparable.
    static bool is_value_type(const Expr& e) {
        switch (e.kind) {
            case Expr::Kind::Literal: return true;
            case Expr::Kind::Query: return e.path.singular;
            case Expr::Kind::Call: return result_type(e.function) == Type::Value;
            default: return false;
        }
    }

    // A literal, a query ("$..." or "@...") or a function call.
    Expr primary() {
        Expr e;
        const char c = peek();
        // A query inside a filter is relative only when it starts with '@'; one starting with '$'
        // queries the whole document.
        if (c == '$' || c == '@') {
            ++pos_;
            e.kind = Expr::Kind::Query;
            e.path = segments(c == '@');
        } else if (c == '\'' || c == '"') {
            e.literal = boost::json::value(string_literal());
        } else if (c == '-' || is_digit(c)) {
            e.literal = number();
        } else if (c >= 'a' && c <= 'z') {
            const std::size_t begin = pos_;
            // Function names and keywords consist of lowercase letters, digits and '_'. A '('
            // directly after the word, with no blank between, makes it a call.
            while (!at_end() &&
                   ((s_[pos_] >= 'a' && s_[pos_] <= 'z') || is_digit(s_[pos_]) || s_[pos_] == '_')) {
                ++pos_;
            }
            const std::string_view word = s_.substr(begin, pos_ - begin);
            if (peek() == '(') return call(word, begin);
            if (word == "true") {
                e.literal = true;
            } else if (word == "false") {
                e.literal = false;
            } else if (word == "null") {
                e.literal = nullptr;
            } else {
                // Rewinding makes the error offset point at the start of the unknown word.
                pos_ = begin;
                fail("unknown word");
            }
        } else {
            fail("expected a literal, a query or a function");
        }
        return e;
    }

    // The known name fixes the parameter types. Arguments are parsed bare with logical_or() and
    // checked afterwards: a Nodes parameter takes any Query, singular or not, and a Value
    // parameter takes whatever is_value_type() accepts.
    Expr call(std::string_view name, std::size_t name_offset) {
        Expr e;
        e.kind = Expr::Kind::Call;
        std::vector<Type> params;
        if (name == "length") {
            e.function = Function::Length;
            params = {Type::Value};
        } else if (name == "count") {
            e.function = Function::Count;
            params = {Type::Nodes};
        } else if (name == "match") {
            e.function = Function::Match;
            params = {Type::Value, Type::Value};
        } else if (name == "search") {
            e.function = Function::Search;
            params = {Type::Value, Type::Value};
        } else if (name == "value") {
            e.function = Function::Value;
            params = {Type::Nodes};
        } else {
            pos_ = name_offset;
            fail("unknown function");
        }
        Nest nest(*this);
        ++pos_;  // '('
        skip_blank();
        if (peek() != ')') {
            for (;;) {
                e.operands.push_back(logical_or());
                skip_blank();
                if (peek() != ',') break;
                ++pos_;
                skip_blank();
            }
        }
        expect(')', "expected ',' or ')' in the function's arguments");
        // Checked after the ')', so "length()" and "length(@.a, @.b)" both fail here, with pos_
        // just past the ')'.
        if (e.operands.size() != params.size()) fail("wrong number of function arguments");
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Expr& arg = e.operands[i];
            switch (params[i]) {
                case Type::Value:
                    if (!is_value_type(arg)) fail("function argument must be a value");
                    break;
                case Type::Nodes:
                    if (arg.kind != Expr::Kind::Query) fail("function argument must be a query");
                    break;
                case Type::Logical: break;
            }
        }
        // A string literal pattern is compiled once here and shared by every evaluation of the
        // tree. A pattern from a query or a non-string literal leaves regex null and
        // literal_pattern false.
        if (e.function == Function::Match || e.function == Function::Search) {
            const Expr& pattern = e.operands[1];
            if (pattern.kind == Expr::Kind::Literal && pattern.literal.is_string()) {
                e.literal_pattern = true;
                e.regex = iregexp::Regex::compile(pattern.literal.get_string());
            }
        }
        return e;
    }

    // A view of the caller's text, which must outlive the Parser. Names and string literals are
    // copied into the tree, so the returned Path does not refer to it.
    std::string_view s_;
    std::size_t pos_ = 0;
    // Current nesting depth, maintained by Nest.
    int depth_ = 0;
};

}  // namespace

Result<Query> parse(std::string_view expression) {
    // Checking UTF-8 up front lets the parser treat any byte from 0x80 up as part of a name
    // without decoding it.
    if (!unicode::is_valid_utf8(expression)) return Error("invalid JSONPath: not UTF-8 text");
    try {
        // The node is built mutable, filled in, and then held by Query as a pointer to const.
        auto root = std::make_shared<detail::QueryNode>();
        root->path = Parser(expression).query();
        return Query(std::move(root));
    } catch (const SyntaxError& e) {
        // Offsets are counted in bytes; for "$[]" the message reads "invalid JSONPath at offset 2:
        // expected a selector".
        return Error("invalid JSONPath at offset " + std::to_string(e.offset) + ": " + e.message);
    }
}

}  // namespace quarrix::jsonpath
