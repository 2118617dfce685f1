/*
 * Evaluates a parsed JSONPath query on a JSON document one segment at a time. run holds the
 * current nodelist and maps each node through the segment's selectors, or through it and all its
 * descendants for a descendant segment, into the next list. Filter selectors call test with the
 * tested element as the current node. Nested queries go through walk when singular and an untraced
 * run otherwise. Comparables travel as Val, which can also carry a count. With tracing, each node
 * reached gets an entry pointing at its parent's entry.
 */
#include "jsonpath/evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace quarrix::jsonpath::detail {
namespace {

namespace json = boost::json;

// A nodelist member: value points into the document, and entry is its trace index.
struct Node {
    const json::value* value;
    std::size_t entry;  // in TracedNodes::entries; unused when not tracing
};

// The value of a comparable: nothing, a value (in the document or the query), or a count.
struct Val {
    // Int carries a count from length() or count(), which has no json::value of its own.
    enum class Kind { Nothing, Ref, Int } kind = Kind::Nothing;
    const json::value* ref = nullptr;
    std::int64_t number = 0;

    // A null pointer, as from a path that selects nothing, becomes Nothing.
    static Val of(const json::value* v) { return v ? Val{Kind::Ref, v, 0} : Val{}; }
    static Val count(std::size_t n) { return Val{Kind::Int, nullptr, static_cast<std::int64_t>(n)}; }

    // The value, with a count materialised in `scratch`; null for nothing.
    const json::value* get(json::value& scratch) const {
        // A count is written into the caller's scratch, so the pointer is valid only while scratch
        // lives.
        if (kind == Kind::Int) {
            scratch = number;
            return &scratch;
        }
        return ref;
    }
};

bool is_number(const json::value& v) { return v.is_int64() || v.is_uint64() || v.is_double(); }

template <class T>
int sign_of_difference(T a, T b) {
    // Uses only operator<, so equal values give 0; compare_numbers rules out NaN before calling
    // it.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares an integer with a double exactly; `i` is int64 or uint64.
template <class I>
int compare_integer_double(I i, double d) {
    constexpr double kLimit = static_cast<double>(std::numeric_limits<I>::max());  // 2^63 or 2^64
    if (std::isnan(d)) return 2;  // unordered (no JSON number is NaN)
    // kLimit is the maximum rounded up to a power of two, so d at or above it exceeds every I.
    if (d >= kLimit) return -1;
    // Below the minimum (-2^63, or 0 for uint64), d is smaller than every I.
    if (d < static_cast<double>(std::numeric_limits<I>::min())) return 1;
    const double whole = std::trunc(d);
    const auto w = static_cast<I>(whole);
    if (i != w) return i < w ? -1 : 1;
    const double fraction = d - whole;
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

// -1, 0 or 1 as a is less than, equal to or greater than b (both numbers); 2 when unordered.
int compare_numbers(const json::value& a, const json::value& b) {
    if (a.is_double() && b.is_double()) {
        const double x = a.get_double();
        const double y = b.get_double();
        if (std::isnan(x) || std::isnan(y)) return 2;
        return sign_of_difference(x, y);
    }
    if (a.is_double()) {
        // The helper is called with the roles swapped, so its sign is flipped, keeping 2 for
        // unordered.
        const int c = b.is_int64() ? compare_integer_double(b.get_int64(), a.get_double())
                                   : compare_integer_double(b.get_uint64(), a.get_double());
        return c == 2 ? 2 : -c;
    }
    if (b.is_double()) {
        return a.is_int64() ? compare_integer_double(a.get_int64(), b.get_double())
                            : compare_integer_double(a.get_uint64(), b.get_double());
    }
    if (a.is_int64() && b.is_int64()) return sign_of_difference(a.get_int64(), b.get_int64());
    if (a.is_uint64() && b.is_uint64()) return sign_of_difference(a.get_uint64(), b.get_uint64());
    // Mixed signedness: a negative int64 is below every uint64, and a non-negative one converts
    // without loss.
    if (a.is_int64()) {
        const std::int64_t x = a.get_int64();
        return x < 0 ? -1 : sign_of_difference(static_cast<std::uint64_t>(x), b.get_uint64());
    }
    const std::int64_t y = b.get_int64();
    return y < 0 ? 1 : sign_of_difference(a.get_uint64(), static_cast<std::uint64_t>(y));
}

// Numbers match by value whatever their stored kind, so 1 and 1.0 are equal; other values need the
// same kind and match recursively.
bool deep_equal(const json::value& a, const json::value& b) {
    if (is_number(a) && is_number(b)) return compare_numbers(a, b) == 0;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case json::kind::null: return true;
        case json::kind::bool_: return a.get_bool() == b.get_bool();
        case json::kind::string: return a.get_string() == b.get_string();
        case json::kind::array: {
            const json::array& x = a.get_array();
            const json::array& y = b.get_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!deep_equal(x[i], y[i])) return false;
            }
            return true;
        }
        case json::kind::object: {
            const json::object& x = a.get_object();
            const json::object& y = b.get_object();
            // Member order is ignored: with equal sizes, each key of x must be in y with an equal
            // value.
            if (x.size() != y.size()) return false;
            for (const auto& member : x) {
                const json::value* other = y.if_contains(member.key());
                if (!other || !deep_equal(member.value(), *other)) return false;
            }
            return true;
        }
        default: return false;
    }
}

// Only number pairs and string pairs are ordered; for any other pair, <= and >= reduce to
// equality.
bool less_than(const json::value& a, const json::value& b) {
    if (is_number(a) && is_number(b)) return compare_numbers(a, b) == -1;
    // UTF-8 byte order is code point order.
    if (a.is_string() && b.is_string()) return a.get_string() < b.get_string();
    return false;
}

// Counts each byte that is not a continuation byte (10xxxxxx), one per code point: "é", two bytes,
// counts 1.
std::size_t count_code_points(json::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The position an index selects in an array of `size` elements, or -1.
std::int64_t normalize_index(std::int64_t index, std::size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    // For size 3, index -1 gives 2 and index -4 gives -1, meaning no element.
    const std::int64_t i = index >= 0 ? index : n + index;
    return i >= 0 && i < n ? i : -1;
}

// One instance serves one evaluation and keeps the regex and matcher caches for its lifetime.
class Evaluator {
public:
    Evaluator(const json::value& root, TracedNodes* trace) : root_(root), trace_(trace) {}

    // The nodelist of `path` applied to `start`. Tracing records every node reached.
    template <bool Trace>
    std::vector<Node> run(const Path& path, const json::value& start) {
        std::vector<Node> current{{&start, Trace ? add_entry(&start, TracedNodes::kNoParent) : 0}};
        std::vector<Node> next;
        for (const Segment& segment : path.segments) {
            next.clear();
            for (const Node& node : current) {
                if (segment.descendant) {
                    descend<Trace>(segment, node, next);
                } else {
                    apply<Trace>(segment, node, next);
                }
            }
            current.swap(next);
            // Once no node is left, later segments cannot select anything.
            if (current.empty()) break;
        }
        return current;
    }

private:
    std::size_t add_entry(const json::value* value, std::size_t parent) {
        trace_->entries.push_back({value, parent});
        return trace_->entries.size() - 1;
    }

    template <bool Trace>
    void emit(std::vector<Node>& out, const json::value& child, const Node& parent) {
        out.push_back({&child, Trace ? add_entry(&child, parent.entry) : 0});
    }

    template <bool Trace>
    void apply(const Segment& segment, const Node& node, std::vector<Node>& out) {
        // Each selector adds its results in turn and duplicates are kept, so [0,0] yields the
        // first element twice.
        for (const Selector& selector : segment.selectors) apply<Trace>(selector, node, out);
    }

    // The node and all its descendants in document order, each before its children.
    template <bool Trace>
    void descend(const Segment& segment, const Node& node, std::vector<Node>& out) {
        // Uses a stack; children are pushed in reverse so they pop in document order. For [[1],2],
        // the segment is applied to the array, then [1], 1 and 2. Pushing through emit gives every
        // descendant its own trace entry.
        std::vector<Node> stack{node};
        while (!stack.empty()) {
            const Node visited = stack.back();
            stack.pop_back();
            apply<Trace>(segment, visited, out);
            if (const json::array* array = visited.value->if_array()) {
                for (auto it = array->rbegin(); it != array->rend(); ++it) emit<Trace>(stack, *it, visited);
            } else if (const json::object* object = visited.value->if_object()) {
                for (auto it = object->crbegin(); it != object->crend(); ++it) {
                    emit<Trace>(stack, it->value(), visited);
                }
            }
        }
    }

    template <bool Trace>
    void apply(const Selector& selector, const Node& node, std::vector<Node>& out) {
        const json::value& value = *node.value;
        switch (selector.kind) {
            // Name selects an object member only; on any other value it selects nothing.
            case Selector::Kind::Name:
                if (const json::object* object = value.if_object()) {
                    if (const json::value* member = object->if_contains(selector.name)) {
                        emit<Trace>(out, *member, node);
                    }
                }
                return;
            // Wildcard yields array elements or object member values in stored order; scalars
            // yield nothing.
            case Selector::Kind::Wildcard:
                if (const json::array* array = value.if_array()) {
                    for (const json::value& element : *array) emit<Trace>(out, element, node);
                } else if (const json::object* object = value.if_object()) {
                    for (const auto& member : *object) emit<Trace>(out, member.value(), node);
                }
                return;
            case Selector::Kind::Index:
                if (const json::array* array = value.if_array()) {
                    const std::int64_t i = normalize_index(selector.index, array->size());
                    if (i >= 0) emit<Trace>(out, (*array)[static_cast<std::size_t>(i)], node);
                }
                return;
            case Selector::Kind::Slice:
                if (const json::array* array = value.if_array()) slice<Trace>(selector, *array, node, out);
                return;
            // Filter tests each element or member value with it as the current node (@); scalars
            // yield nothing.
            case Selector::Kind::Filter:
                if (const json::array* array = value.if_array()) {
                    for (const json::value& element : *array) {
                        if (test(*selector.filter, element)) emit<Trace>(out, element, node);
                    }
                } else if (const json::object* object = value.if_object()) {
                    for (const auto& member : *object) {
                        if (test(*selector.filter, member.value())) emit<Trace>(out, member.value(), node);
                    }
                }
                return;
        }
    }

    template <bool Trace>
    void slice(const Selector& selector, const json::array& array, const Node& node, std::vector<Node>& out) {
        const std::int64_t step = selector.step;
        if (step == 0) return;
        const auto len = static_cast<std::int64_t>(array.size());
        const auto normalize = [len](std::int64_t i) { return i >= 0 ? i : len + i; };
        if (step > 0) {
            const std::int64_t start = selector.start ? normalize(*selector.start) : 0;
            const std::int64_t end = selector.end ? normalize(*selector.end) : len;
            // Forward bounds clamp to [0, len]: for len 5, [1:-1:2] gives lower 1, upper 4 and
            // indices 1 and 3.
            const std::int64_t lower = std::min(std::max(start, std::int64_t{0}), len);
            const std::int64_t upper = std::min(std::max(end, std::int64_t{0}), len);
            for (std::int64_t i = lower; i < upper; i += step) {
                emit<Trace>(out, array[static_cast<std::size_t>(i)], node);
            }
        } else {
            const std::int64_t start = selector.start ? normalize(*selector.start) : len - 1;
            // The default end, -len-1, normalizes to -1, so the walk reaches index 0.
            const std::int64_t end = selector.end ? normalize(*selector.end) : -len - 1;
            // Backward bounds clamp to [-1, len-1]: for len 5, [::-2] runs from 4 down past -1,
            // giving 4, 2 and 0.
            const std::int64_t upper = std::min(std::max(start, std::int64_t{-1}), len - 1);
            const std::int64_t lower = std::min(std::max(end, std::int64_t{-1}), len - 1);
            for (std::int64_t i = upper; lower < i; i += step) {
                emit<Trace>(out, array[static_cast<std::size_t>(i)], node);
            }
        }
    }

    // ---- filter expressions ------------------------------------------------------------

    const json::value& start_of(const Path& path, const json::value& current) const {
        // Relative queries (@) start at the element under test, and absolute ones ($) start at the
        // document root.
        return path.relative ? current : root_;
    }

    // The one node a singular path selects, or null.
    const json::value* walk(const Path& path, const json::value& current) const {
        const json::value* v = &start_of(path, current);
        for (const Segment& segment : path.segments) {
            // Reads only the first selector of each segment and treats any non-name selector as an
            // index; the first missing step gives null.
            const Selector& selector = segment.selectors.front();
            if (selector.kind == Selector::Kind::Name) {
                const json::object* object = v->if_object();
                v = object ? object->if_contains(selector.name) : nullptr;
            } else {
                const json::array* array = v->if_array();
                const std::int64_t i = array ? normalize_index(selector.index, array->size()) : -1;
                v = i >= 0 ? &(*array)[static_cast<std::size_t>(i)] : nullptr;
            }
            if (!v) return nullptr;
        }
        return v;
    }

    bool test(const Expr& e, const json::value& current) {
        switch (e.kind) {
            // A call here goes to call_logical; a singular path needs its one node, and any other
            // path needs at least one node.
            case Expr::Kind::Test: {
                const Expr& operand = e.operands.front();
                if (operand.kind == Expr::Kind::Call) return call_logical(operand, current);
                if (operand.path.singular) return walk(operand.path, current) != nullptr;
                return !run<false>(operand.path, start_of(operand.path, current)).empty();
            }
            case Expr::Kind::Not: return !test(e.operands.front(), current);
            case Expr::Kind::And:
                for (const Expr& operand : e.operands) {
                    if (!test(operand, current)) return false;
                }
                return true;
            case Expr::Kind::Or:
                for (const Expr& operand : e.operands) {
                    if (test(operand, current)) return true;
                }
                return false;
            case Expr::Kind::Compare:
                return compare(value_of(e.operands[0], current), value_of(e.operands[1], current), e.op);
            default: return false;  // the parser builds no other logical expression
        }
    }

    // Absent values equal only each other and never order: with @.a missing, @.a < 1 is false and
    // @.a != 1 is true.
    static bool compare(const Val& a, const Val& b, CompareOp op) {
        // These hold any counts for as long as x and y are used.
        json::value scratch_a;
        json::value scratch_b;
        const json::value* x = a.get(scratch_a);
        const json::value* y = b.get(scratch_b);
        const auto equal = [&] { return (!x || !y) ? (!x && !y) : deep_equal(*x, *y); };
        const auto less = [&](const json::value* l, const json::value* r) {
            return l && r && less_than(*l, *r);
        };
        switch (op) {
            case CompareOp::Eq: return equal();
            case CompareOp::Ne: return !equal();
            case CompareOp::Lt: return less(x, y);
            case CompareOp::Le: return less(x, y) || equal();
            case CompareOp::Gt: return less(y, x);
            case CompareOp::Ge: return less(y, x) || equal();
        }
        return false;
    }

    Val value_of(const Expr& e, const json::value& current) {
        switch (e.kind) {
            case Expr::Kind::Literal: return Val::of(&e.literal);
            case Expr::Kind::Query: return Val::of(walk(e.path, current));
            case Expr::Kind::Call: return call_value(e, current);
            default: return {};  // the parser builds no other comparable
        }
    }

    Val call_value(const Expr& e, const json::value& current) {
        const Expr& arg = e.operands.front();
        switch (e.function) {
            // Strings measure in code points, arrays in elements and objects in members; anything
            // else gives Nothing: length("héllo") is 5.
            case Function::Length: {
                json::value scratch;
                const json::value* v = value_of(arg, current).get(scratch);
                if (!v) return {};
                if (const json::string* s = v->if_string()) return Val::count(count_code_points(*s));
                if (const json::array* a = v->if_array()) return Val::count(a->size());
                if (const json::object* o = v->if_object()) return Val::count(o->size());
                return {};
            }
            case Function::Count:
                // A singular path counts 0 or 1; otherwise every node counts, duplicates included.
                if (arg.path.singular) return Val::count(walk(arg.path, current) ? 1 : 0);
                return Val::count(run<false>(arg.path, start_of(arg.path, current)).size());
            case Function::Value: {
                if (arg.path.singular) return Val::of(walk(arg.path, current));
                const std::vector<Node> nodes = run<false>(arg.path, start_of(arg.path, current));
                // value() gives Nothing unless the path yields exactly one node.
                return nodes.size() == 1 ? Val::of(nodes.front().value) : Val{};
            }
            default: return {};  // match() and search() are LogicalType
        }
    }

    // The subject must be a string; a non-literal pattern is read per element and must also be a
    // string.
    bool call_logical(const Expr& e, const json::value& current) {
        json::value scratch;
        const json::value* subject = value_of(e.operands[0], current).get(scratch);
        if (!subject || !subject->is_string()) return false;
        const iregexp::Regex* regex = e.regex.get();
        if (!e.literal_pattern) {
            json::value pattern_scratch;
            const json::value* pattern = value_of(e.operands[1], current).get(pattern_scratch);
            if (!pattern || !pattern->is_string()) return false;
            regex = dynamic_regex(pattern->get_string());
        }
        // A pattern that fails to translate or compile makes the test false rather than an error.
        if (!regex) return false;
        iregexp::Matcher* matcher = matcher_for(*regex);
        // match() needs the whole string to match, while search() accepts a match anywhere.
        return matcher && matcher->run(subject->get_string(), e.function == Function::Match);
    }

    // Patterns taken from the document are compiled once per evaluation.
    const iregexp::Regex* dynamic_regex(json::string_view pattern) {
        // Failed compilations are stored as null too, so a bad pattern is compiled once per
        // evaluation.
        auto it = dynamic_regexes_.find(std::string(pattern));
        if (it == dynamic_regexes_.end()) {
            it = dynamic_regexes_.emplace(std::string(pattern), iregexp::Regex::compile(pattern)).first;
        }
        return it->second.get();
    }

    iregexp::Matcher* matcher_for(const iregexp::Regex& regex) {
        // One matcher per Regex address is reused across elements. Dynamic regexes stay alive in
        // dynamic_regexes_, so their addresses remain valid. A null make_matcher leaves the slot
        // empty for a retry.
        auto& slot = matchers_[&regex];
        if (!slot) slot = regex.make_matcher();
        return slot.get();
    }

    // The root must outlive the Evaluator; absolute filter queries start from it.
    const json::value& root_;
    TracedNodes* trace_;
    std::unordered_map<std::string, std::shared_ptr<const iregexp::Regex>> dynamic_regexes_;
    std::unordered_map<const iregexp::Regex*, std::unique_ptr<iregexp::Matcher>> matchers_;
};

}  // namespace

// Returns only the node pointers, in nodelist order, without trace indices.
std::vector<const json::value*> evaluate(const Path& path, const json::value& root) {
    Evaluator evaluator(root, nullptr);
    const std::vector<Node> nodes = evaluator.run<false>(path, root);
    std::vector<const json::value*> values;
    values.reserve(nodes.size());
    for (const Node& node : nodes) values.push_back(node.value);
    return values;
}

TracedNodes evaluate_traced(const Path& path, const json::value& root) {
    TracedNodes trace;
    Evaluator evaluator(root, &trace);
    const std::vector<Node> nodes = evaluator.run<true>(path, root);
    trace.selected.reserve(nodes.size());
    // Nested filter queries run untraced, so they add no entries.
    for (const Node& node : nodes) trace.selected.push_back(node.entry);
    return trace;
}

}  // namespace quarrix::jsonpath::detail
