// Feeds arbitrary bytes to the request-head parser and the head helpers built on it, and
// checks what must hold for any input: results point into the input, a head parsed from
// more bytes agrees with the same head parsed from fewer, and cutting a head into lines
// and joining them gives back the same bytes.
#include "core/unicode.hpp"
#include "http_proxy/content_length.hpp"
#include "http_proxy/head_lines.hpp"
#include "http_proxy/parse_headers.hpp"
#include "http_proxy/request_head_parser.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quarrix;
using namespace quarrix::http_proxy;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() ||
           (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool same(const HeadInfo& a, const HeadInfo& b) {
    return a.status == b.status && a.method == b.method && a.target == b.target &&
           a.minor_version == b.minor_version && a.head_len == b.head_len && a.field_count == b.field_count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto head = parse_request_head<64>(bytes);
    const auto& info = head.info;
    if (info.status == HeadStatus::complete) {
        check(info.head_len > 0 && info.head_len <= size);
        check(!info.method.empty() && !info.target.empty() && info.minor_version <= 1);
        check(inside(info.method, bytes) && inside(info.target, bytes));
        check(info.field_count <= 64);
        for (const auto& field : head.fields())
            check(!field.name.empty() && inside(field.name, bytes) && inside(field.value, bytes));
        check(bytes[info.head_len - 1] == '\n');
        // The head alone parses the same.
        check(same(parse_request_head<64>(bytes.substr(0, info.head_len)).info, info));
    }
    // One byte fewer: an incomplete input stays incomplete, an error stays an error or
    // becomes incomplete, and a complete head with bytes after it is unaffected.
    if (size > 0) {
        const auto shorter = parse_request_head<64>(bytes.substr(0, size - 1)).info;
        switch (info.status) {
            case HeadStatus::incomplete: check(shorter.status == HeadStatus::incomplete); break;
            case HeadStatus::error: check(shorter.status != HeadStatus::complete); break;
            case HeadStatus::complete:
                if (info.head_len < size)
                    check(same(shorter, info));
                else
                    check(shorter.status == HeadStatus::incomplete);
                break;
        }
    }
    // Fewer slots: the same result, or an error when the fields do not fit.
    const auto small = parse_request_head<4>(bytes).info;
    if (small.status != HeadStatus::error) check(same(small, info));
    if (info.status == HeadStatus::complete)
        check((small.status == HeadStatus::error) == (info.field_count > 4));

    const auto parsed = parse_headers(bytes);
    check(parsed.has_value() == (info.status == HeadStatus::complete));
    if (parsed) check(parsed->head_len == info.head_len);

    // Cutting and joining a head gives back its bytes; setting the length is read back.
    const auto cut = cut_head(bytes);
    check(cut.join() == bytes);
    check(cut.breaks.size() + 1 == cut.lines.size());
    if (unicode::is_valid_utf8(bytes)) {
        check(extract_content_length(set_content_length(bytes, size)) == size);
    }
    return 0;
}
