/*
 * Reads the head of an HTTP response from a byte buffer: split_response_headers waits for the
 * blank line that ends the head, then takes the status code from the first line, reporting 0 when
 * parse_status_code finds none.
 */
#include "http_proxy/response_status.hpp"

#include "core/decimal.hpp"
#include "core/unicode.hpp"

namespace quarrix::http_proxy {

std::optional<std::uint16_t> parse_status_code(std::string_view bytes) {
    const auto line_end = bytes.find_first_of("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(0, line_end);
    if (!unicode::is_valid_utf8(line)) return std::nullopt;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(space + 1);
    // For "HTTP/1.1 200 OK" the field is cut at the next space, giving "200".
    return parse_decimal<std::uint16_t>(rest.substr(0, rest.find(' ')));
}

std::optional<std::pair<std::size_t, std::uint16_t>> split_response_headers(std::string_view bytes) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    return std::pair{end + 4, parse_status_code(bytes).value_or(0)};
}

}  // namespace quarrix::http_proxy
