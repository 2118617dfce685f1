#include "core/compact_json.hpp"

#include <boost/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace quarrix::json_text {

namespace {

constexpr std::array<bool, 256> make_plain_table() {
    std::array<bool, 256> table{};
    // Bytes below 0x20 stay false, so write_string escapes them; quote and backslash are the only
    // printable bytes that are escaped.
    for (int c = 0x20; c <= 0xFF; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}
constexpr auto kPlain = make_plain_table();

void write_string(std::string_view text, std::string& out) {
    out += '"';
    // run is where the current stretch of unescaped bytes began. Each stretch is appended in one
    // piece before an escape and at the end.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kPlain[c]) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

template <class Number>
void write_number(Number number, std::string& out) {
    char buffer[32];
    // 32 chars covers the longest int64, uint64 and shortest-form double text.
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), number);
    out.append(buffer, result.ptr);
}

void write_double(double number, std::string& out) {
    // JSON has no spelling for these; a number too large for a double was read as infinity.
    if (std::isnan(number)) {
        out += "null";
    } else if (std::isinf(number)) {
        // 1e999 is too large for a double, so reading it back gives the same infinity.
        out += number > 0 ? "1e999" : "-1e999";
    } else {
        write_number(number, out);
    }
}

void write_scalar(const boost::json::value& value, std::string& out) {
    switch (value.kind()) {
        case boost::json::kind::null: out += "null"; break;
        case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
        case boost::json::kind::int64: write_number(value.get_int64(), out); break;
        case boost::json::kind::uint64: write_number(value.get_uint64(), out); break;
        case boost::json::kind::double_: write_double(value.get_double(), out); break;
        case boost::json::kind::string: write_string(value.get_string(), out); break;
        case boost::json::kind::array:
        // Containers never reach here, because write_compact writes their brackets and children
        // itself.
        case boost::json::kind::object: break;
    }
}

// One open array or object on the way down; documents may nest deeper than the call
// stack should.
struct Frame {
    const boost::json::value* container;
    std::size_t next = 0;
};

}  // namespace

// Tracing [1,{"a":2}]: writes '[' and pushes, writes 1, then ',' and '{' and pushes. Next it
// writes "a":2, then '}' and pops, then ']' and pops; the stack is empty, so it returns.
void write_compact(const boost::json::value& value, std::string& out) {
    std::vector<Frame> stack;
    const boost::json::value* current = &value;
    for (;;) {
        if (current != nullptr) {
            if (current->is_array()) {
                out += '[';
                stack.push_back({current});
            } else if (current->is_object()) {
                out += '{';
                stack.push_back({current});
            } else {
                write_scalar(*current, out);
            }
            // Clearing current makes the rest of this pass take the next child from the top frame.
            current = nullptr;
        }
        if (stack.empty()) return;

        // The reference is used only before the next push_back, which can move the vector, so it
        // never dangles.
        Frame& top = stack.back();
        if (top.container->is_array()) {
            const auto& array = top.container->get_array();
            if (top.next == array.size()) {
                out += ']';
                stack.pop_back();
                continue;
            }
            // Only the first child goes without a comma before it.
            if (top.next > 0) out += ',';
            current = &array[top.next++];
        } else {
            const auto& object = top.container->get_object();
            if (top.next == object.size()) {
                out += '}';
                stack.pop_back();
                continue;
            }
            if (top.next > 0) out += ',';
            // Members are reached by position, so they come out in the object's stored order.
            const auto& member = object.begin()[static_cast<std::ptrdiff_t>(top.next++)];
            write_string(member.key(), out);
            out += ':';
            current = &member.value();
        }
    }
}

std::string to_compact(const boost::json::value& value) {
    std::string out;
    out.reserve(128);
    write_compact(value, out);
    return out;
}

}  // namespace quarrix::json_text
