/*
 * Helpers for routing public HTTP connections. They find where a request head ends, take the first
 * label of its Host header, and check tunnel names. They also build the complete HTML error
 * responses the relay sends before closing a connection.
 */
#include "relay/http_route.hpp"

#include "core/unicode.hpp"

namespace quarrix::relay {

std::optional<std::size_t> find_head_end(std::string_view bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    // The four bytes of the blank line are included, so the result is the length of the whole
    // head.
    return end + 4;
}

std::string host_label(std::string_view head) {
    // Header lines start after the first CRLF, which skips the request line. The loop stops at the
    // empty line that ends the head, or when no CRLF is left.
    std::size_t line_start = head.find("\r\n");
    while (line_start != std::string_view::npos) {
        line_start += 2;
        const std::size_t line_end = head.find("\r\n", line_start);
        const std::string_view line = head.substr(
            line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        // The header name is compared without case. The value is trimmed and cut at its first dot
        // or colon, so "Host: localhost:80" gives "localhost".
        if (colon != std::string_view::npos && unicode::ascii_lower(line.substr(0, colon)) == "host") {
            std::string_view value = unicode::trim_white_space(line.substr(colon + 1));
            value = value.substr(0, value.find_first_of(".:"));
            return unicode::ascii_lower(value);
        }
        // line_end is npos after the last line, which ends the loop.
        line_start = line_end;
    }
    return {};
}

bool is_valid_tunnel_name(std::string_view name) {
    // Upper-case letters pass this check; parse_tunnel_request lowers the name before storing it.
    if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
    for (const char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

namespace {

std::string html_response(std::string_view status, std::string_view title, std::string_view text) {
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                             std::string(title) + "</title></head><body><h1>" + std::string(title) +
                             "</h1><p>" + std::string(text) + "</p></body></html>";
    // Content-Length is the page's byte count, including its multi-byte UTF-8 text. Connection:
    // close tells the client the connection ends after this response.
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

}  // namespace

std::string not_found_response() {
    return html_response("404 Not Found", "404 Not Found", "Туннель с таким именем не найден.");
}

std::string head_too_large_response() {
    return html_response("431 Request Header Fields Too Large", "431 Request Header Fields Too Large",
                         "Заголовки запроса слишком велики.");
}

}  // namespace quarrix::relay
