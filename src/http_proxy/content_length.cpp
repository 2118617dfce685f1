/*
 * Both functions look only at the first line whose name matches content-length, ignoring ASCII
 * case. Extraction walks the lines without copying them; setting cuts the head into HeadLines,
 * edits it and joins it back.
 */
#include "http_proxy/content_length.hpp"

#include "core/decimal.hpp"
#include "core/unicode.hpp"
#include "http_proxy/head_lines.hpp"

namespace quarrix::http_proxy {

namespace {
constexpr std::string_view kName = "content-length";
}

std::optional<std::uint64_t> extract_content_length(std::string_view head) {
    if (!unicode::is_valid_utf8(head)) return std::nullopt;
    std::optional<std::uint64_t> result;
    find_line(head, [&](std::string_view line) {
        if (!line_has_name(line, kName)) return false;
        // line_has_name has already checked for a colon right after the name, so the value starts
        // at kName.size() + 1. A line that holds no number still ends the search.
        result = parse_decimal<std::uint64_t>(unicode::trim_white_space(line.substr(kName.size() + 1)));
        return true;
    });
    return result;
}

std::string set_content_length(std::string_view head, std::uint64_t length) {
    if (!unicode::is_valid_utf8(head)) return std::string(head);
    auto cut = cut_head(head);
    std::string line = "Content-Length: " + std::to_string(length);
    for (auto& existing : cut.lines) {
        if (line_has_name(existing, kName)) {
            existing = std::move(line);
            return cut.join();
        }
    }
    cut.append(std::move(line));
    return cut.join();
}

}  // namespace quarrix::http_proxy
