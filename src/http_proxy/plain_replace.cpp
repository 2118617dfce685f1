/*
 * The text is built in one left-to-right pass. With an empty from, it is walked one character at a
 * time so that to never lands inside a multi-byte sequence.
 */
#include "http_proxy/plain_replace.hpp"

namespace quarrix::http_proxy {

namespace {

// Length of the UTF-8 sequence that starts with `lead` (the text is known to be valid).
std::size_t sequence_length(unsigned char lead) {
    // A continuation byte never reaches this function, because the text is valid and it is called
    // only at sequence starts.
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

}  // namespace

std::string replace_plain(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    if (from.empty()) {
        // With text "ab" and to "-", the result is "-a-b-", one copy per character plus one at the
        // end.
        out.reserve(text.size() + (text.size() + 1) * to.size());
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t n = sequence_length(static_cast<unsigned char>(text[i]));
            out += to;
            out.append(text.substr(i, n));
            i += n;
        }
        out += to;
        return out;
    }
    out.reserve(text.size());
    std::size_t start = 0;
    for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
        out.append(text.substr(start, hit - start));
        out += to;
        // The next search starts after the whole match, so text "aaa", from "aa" and to "b" give
        // "ba".
        start = hit + from.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace quarrix::http_proxy
