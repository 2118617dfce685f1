// The syntax tree of a parsed JSONPath query. Built once by the parser, checked for
// well-typedness there, and read (never changed) by the evaluator, so one tree may be
// evaluated by several threads at once.
#pragma once

#include "jsonpath/iregexp.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarrix::jsonpath::detail {

struct Expr;

struct Selector {
    enum class Kind : std::uint8_t { Name, Wildcard, Index, Slice, Filter };
    Kind kind = Kind::Wildcard;
    std::string name;                        // Name: the member name (unescaped UTF-8)
    std::int64_t index = 0;                  // Index
    std::optional<std::int64_t> start, end;  // Slice
    std::int64_t step = 1;                   // Slice
    std::unique_ptr<const Expr> filter;      // Filter: a logical expression
};

struct Segment {
    bool descendant = false;
    std::vector<Selector> selectors;
};

// "$" or "@" followed by segments. A singular path has only child segments with one name
// or one index selector each, so it selects at most one node.
struct Path {
    bool relative = false;
    bool singular = true;
    std::vector<Segment> segments;
};

enum class Function : std::uint8_t { Length, Count, Match, Search, Value };
enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

// A filter expression. The parser guarantees the shapes noted per kind.
struct Expr {
    enum class Kind : std::uint8_t {
        Literal,  // `literal`
        Query,    // `path`; a comparable or function argument only when singular or NodesType
        Call,     // `function` applied to `operands`
        Test,     // existence test of operands[0] (a Query), or a LogicalType Call operands[0]
        Not,      // operands[0] is logical
        And,      // operands (two or more) are logical
        Or,       // operands (two or more) are logical
        Compare,  // operands[0] `op` operands[1], both comparables
    };
    Kind kind = Kind::Literal;
    Function function = Function::Length;
    CompareOp op = CompareOp::Eq;
    boost::json::value literal;
    Path path;
    std::vector<Expr> operands;
    // match() and search() with a string literal pattern: the pattern compiled once, or null
    // when it is not a valid I-Regexp (the call is then always false).
    std::shared_ptr<const iregexp::Regex> regex;
    bool literal_pattern = false;
};

struct QueryNode {
    Path path;
};

}  // namespace quarrix::jsonpath::detail
