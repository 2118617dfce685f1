/*
 * The fixed-slot parser runs first. A single pass over its fields then fills a ParsedHead: method
 * and target are copied as text, and the Upgrade and Content-Length fields set the flags the
 * tunnel needs. Field names are compared without regard to ASCII case.
 */
#include "http_proxy/parse_headers.hpp"

#include "core/decimal.hpp"
#include "core/unicode.hpp"
#include "http_proxy/request_head_parser.hpp"

namespace quarrix::http_proxy {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case-insensitive comparison with a lower-case word.
bool equals_lower(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lower_word[i]) return false;
    }
    return true;
}

bool contains_lower(std::string_view text, std::string_view lower_word) {
    if (text.size() < lower_word.size()) return false;
    // A window the length of lower_word slides over text, so "keep-alive, WebSocket" matches
    // websocket at offset 12.
    for (std::size_t i = 0; i + lower_word.size() <= text.size(); ++i) {
        if (equals_lower(text.substr(i, lower_word.size()), lower_word)) return true;
    }
    return false;
}

std::string as_text(std::string_view bytes) {
    return unicode::is_valid_utf8(bytes) ? std::string(bytes) : unicode::decode_lossy(bytes);
}

}  // namespace

std::optional<ParsedHead> parse_headers(std::string_view bytes) {
    const auto head = parse_request_head<kRequestHeaderSlots>(bytes);
    if (head.info.status != HeadStatus::complete) return std::nullopt;

    ParsedHead parsed;
    parsed.method = as_text(head.info.method);
    parsed.path = as_text(head.info.target);
    parsed.head_len = head.info.head_len;
    for (const auto& field : head.fields()) {
        if (equals_lower(field.name, "upgrade")) {
            // A value counts as long as it contains websocket anywhere, for example in a list of
            // protocols.
            if (unicode::is_valid_utf8(field.value) && contains_lower(field.value, "websocket")) {
                parsed.websocket_upgrade = true;
            }
        } else if (equals_lower(field.name, "content-length")) {
            if (unicode::is_valid_utf8(field.value)) {
                // A later Content-Length field overwrites an earlier one, and a value that is not
                // a decimal number gives 0 instead of refusing the head.
                parsed.content_length =
                    parse_decimal<std::uint64_t>(unicode::trim_white_space(field.value)).value_or(0);
            }
        }
    }
    return parsed;
}

}  // namespace quarrix::http_proxy
