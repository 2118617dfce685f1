/*
 * Parses client data-phase frames incrementally. parse_client_frame checks the four-letter kind
 * and its full stop, then passes the bytes to a parser for that kind. The result is one of three
 * things: a complete frame with the number of bytes it covers, a request for more bytes, or a
 * rejected stream. A frame's id and payload are views into the caller's bytes, so they stay valid
 * only while those bytes do.
 */
#include "relay/client_frame.hpp"

#include "core/decimal.hpp"

namespace quarrix::relay {

namespace {

constexpr std::size_t fields_start = 5;  // after the four-letter kind and its full stop

ClientParseResult incomplete() { return {}; }

ClientParseResult malformed() { return {ClientParseStatus::Malformed, {}, 0}; }

ClientParseResult frame(ClientFrameKind kind, std::string_view id, std::size_t consumed) {
    return {ClientParseStatus::Frame, {kind, id, {}}, consumed};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "MESG.{id}.{length}.{payload}"
ClientParseResult parse_data(std::string_view bytes) {
    const std::size_t id_end = bytes.find('.', fields_start);
    // With no full stop after the id yet, more than id_width id bytes can never become a valid id.
    // With id_width 10, "MESG." plus 11 bytes is malformed, while "MESG." plus 10 bytes is still
    // incomplete.
    if (id_end == std::string_view::npos)
        return bytes.size() - fields_start > id_width ? malformed() : incomplete();
    const std::size_t length_start = id_end + 1;
    const std::size_t length_end = bytes.find('.', length_start);
    // The length has no closing full stop yet. A partial length that is already not a number, or
    // already above max_client_payload, cannot become valid, so it is rejected without waiting for
    // more bytes.
    if (length_end == std::string_view::npos) {
        const std::string_view partial = bytes.substr(length_start);
        if (partial.empty()) return incomplete();
        const auto value = parse_decimal<std::uint64_t>(partial);
        return value && *value <= max_client_payload ? incomplete() : malformed();
    }
    const auto length = parse_decimal<std::uint64_t>(bytes.substr(length_start, length_end - length_start));
    if (!length || *length > max_client_payload) return malformed();
    // end is one past the payload. For "MESG.0000000001.3.abc", length_end is 17, so end = 17 + 1
    // + 3 = 21, which is the whole frame.
    const std::size_t end = length_end + 1 + static_cast<std::size_t>(*length);
    if (bytes.size() < end) return incomplete();
    ClientParseResult result =
        frame(ClientFrameKind::Data, bytes.substr(fields_start, id_end - fields_start), end);
    result.frame.payload = bytes.substr(length_end + 1, static_cast<std::size_t>(*length));
    return result;
}

// "TCPC.{digits}": the id ends at the first byte that is not a digit, or after id_width digits.
ClientParseResult parse_tcp_close(std::string_view bytes) {
    std::size_t k = fields_start;
    while (k < bytes.size() && k - fields_start < id_width && is_digit(bytes[k])) ++k;
    // No digit at all is incomplete only when nothing follows the full stop yet.
    if (k == fields_start) return bytes.size() == fields_start ? incomplete() : malformed();
    // A short run of digits that reaches the end of the buffer may still grow, so it waits. A full
    // id_width digits ends the frame even at the end of a read.
    if (k == bytes.size() && k - fields_start < id_width) return incomplete();
    // consumed is k: this frame has no trailing full stop, so the next frame starts right after
    // the last digit.
    return frame(ClientFrameKind::TcpClose, bytes.substr(fields_start, k - fields_start), k);
}

// "HTPC.{id}."
ClientParseResult parse_http_close(std::string_view bytes) {
    const std::size_t end = bytes.find('.', fields_start);
    if (end == std::string_view::npos)
        return bytes.size() - fields_start > id_width ? malformed() : incomplete();
    return frame(ClientFrameKind::HttpClose, bytes.substr(fields_start, end - fields_start), end + 1);
}

}  // namespace

std::string format_id(std::uint64_t n) {
    std::string id(id_width, '0');
    // Fills digits from the right and drops any above id_width, so 42 gives "0000000042".
    for (std::size_t i = id_width; i-- > 0; n /= 10) id[i] = static_cast<char>('0' + n % 10);
    return id;
}

ClientParseResult parse_client_frame(std::string_view bytes) {
    if (bytes.size() < 4) return incomplete();
    const std::string_view kind = bytes.substr(0, 4);
    if (kind == "PONG") {
        // The client's answer carries no full stop; one is skipped if a peer adds it.
        return frame(ClientFrameKind::Pong, {}, bytes.size() > 4 && bytes[4] == '.' ? 5 : 4);
    }
    // Any other four bytes cannot start a frame, however many bytes follow.
    if (kind != "MESG" && kind != "TCPC" && kind != "HTPC") return malformed();
    // Only the kind has arrived so far, and its full stop may still come.
    if (bytes.size() == 4) return incomplete();
    if (bytes[4] != '.') return malformed();
    if (kind == "MESG") return parse_data(bytes);
    if (kind == "TCPC") return parse_tcp_close(bytes);
    return parse_http_close(bytes);
}

}  // namespace quarrix::relay
