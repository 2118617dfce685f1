/*
 * A head is parsed in one forward pass, checking each byte against three 256-entry tables built at
 * compile time. Running out of bytes anywhere gives incomplete, so the caller parses again from
 * the start when more bytes arrive; a byte that breaks the grammar gives error. The views in the
 * returned info and in the slots point into bytes, which must outlive them.
 */
#include "http_proxy/request_head_parser.hpp"

#include <string_view>

namespace quarrix::http_proxy {

namespace {

constexpr std::array<bool, 256> make_token_table() {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (const char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr std::array<bool, 256> make_value_table() {
    std::array<bool, 256> table{};
    // Tab is the only control byte a value may hold. Bytes 0x80 to 0xFF are allowed, so UTF-8
    // passes without being checked.
    table['\t'] = true;
    for (int c = 0x20; c <= 0xFF; ++c) table[static_cast<std::size_t>(c)] = c != 0x7F;
    return table;
}

constexpr std::array<bool, 256> make_target_table() {
    std::array<bool, 256> table{};
    // Unlike a value, a target may not hold a space or a tab, so a space ends it.
    for (int c = 0x21; c <= 0xFF; ++c) table[static_cast<std::size_t>(c)] = c != 0x7F;
    return table;
}

constexpr auto kToken = make_token_table();
constexpr auto kValue = make_value_table();
constexpr auto kTarget = make_target_table();

bool in(const std::array<bool, 256>& table, char c) { return table[static_cast<unsigned char>(c)]; }

enum class LineEnd { ok, more, bad };

// Consumes CR LF or a bare LF at `p`.
LineEnd eat_line_end(const char*& p, const char* end) {
    // An empty tail or a trailing lone CR may still become a line end, so both ask for more bytes
    // instead of failing.
    if (p == end) return LineEnd::more;
    if (*p == '\n') {
        ++p;
        return LineEnd::ok;
    }
    if (*p != '\r') return LineEnd::bad;
    if (p + 1 == end) return LineEnd::more;
    if (p[1] != '\n') return LineEnd::bad;
    p += 2;
    return LineEnd::ok;
}

}  // namespace

HeadInfo parse_request_head(std::string_view bytes, std::span<HeaderField> slots) {
    HeadInfo info;
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* p = begin;

    // Both helpers return the fields as filled so far.
    const auto incomplete = [&info] {
        info.status = HeadStatus::incomplete;
        return info;
    };
    const auto error = [&info] {
        info.status = HeadStatus::error;
        return info;
    };

    // Empty lines before the request line are ignored.
    while (p != end && (*p == '\r' || *p == '\n')) {
        switch (eat_line_end(p, end)) {
            case LineEnd::ok: break;
            case LineEnd::more: return incomplete();
            case LineEnd::bad: return error();
        }
    }

    // Method.
    const char* start = p;
    while (p != end && in(kToken, *p)) ++p;
    // Ending inside a token is incomplete, because later bytes may still continue it; only a wrong
    // byte at p is an error.
    if (p == end) return incomplete();
    if (p == start || *p != ' ') return error();
    info.method = std::string_view(start, static_cast<std::size_t>(p - start));
    ++p;

    // Target, as written.
    start = p;
    while (p != end && in(kTarget, *p)) ++p;
    if (p == end) return incomplete();
    if (p == start || *p != ' ') return error();
    info.target = std::string_view(start, static_cast<std::size_t>(p - start));
    ++p;

    // Version.
    for (const char c : std::string_view("HTTP/1.")) {
        if (p == end) return incomplete();
        if (*p != c) return error();
        ++p;
    }
    if (p == end) return incomplete();
    // Only 0 and 1 are accepted as the minor digit; its distance from '0' is the minor version.
    if (*p != '0' && *p != '1') return error();
    info.minor_version = static_cast<unsigned>(*p - '0');
    ++p;
    switch (eat_line_end(p, end)) {
        case LineEnd::ok: break;
        case LineEnd::more: return incomplete();
        case LineEnd::bad: return error();
    }

    // Header lines up to the empty line.
    std::size_t count = 0;
    for (;;) {
        if (p == end) return incomplete();
        if (*p == '\r' || *p == '\n') {
            switch (eat_line_end(p, end)) {
                case LineEnd::ok: break;
                case LineEnd::more: return incomplete();
                case LineEnd::bad: return error();
            }
            // head_len includes the empty line's line end, so it is the offset where a body would
            // start.
            info.head_len = static_cast<std::size_t>(p - begin);
            info.field_count = count;
            info.status = HeadStatus::complete;
            return info;
        }
        // This check runs only when another header line starts, so exactly slots.size() fields
        // followed by the empty line still complete.
        if (count == slots.size()) return error();

        start = p;
        while (p != end && in(kToken, *p)) ++p;
        if (p == end) return incomplete();
        // Also rejects a folded line (one that starts with white space).
        if (p == start || *p != ':') return error();
        const std::string_view name(start, static_cast<std::size_t>(p - start));
        ++p;

        while (p != end && (*p == ' ' || *p == '\t')) ++p;
        start = p;
        while (p != end && in(kValue, *p)) ++p;
        // A control byte other than tab stops the value; eat_line_end then rejects it unless it
        // starts a line end.
        if (p == end) return incomplete();
        const char* value_end = p;
        while (value_end != start && (value_end[-1] == ' ' || value_end[-1] == '\t')) --value_end;
        switch (eat_line_end(p, end)) {
            case LineEnd::ok: break;
            case LineEnd::more: return incomplete();
            case LineEnd::bad: return error();
        }
        slots[count++] =
            HeaderField{name, std::string_view(start, static_cast<std::size_t>(value_end - start))};
    }
}

}  // namespace quarrix::http_proxy
