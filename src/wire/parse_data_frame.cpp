#include "wire/server_message.hpp"

#include "core/decimal.hpp"
#include "core/unicode.hpp"

#include <cstdint>
#include <limits>

namespace quarrix::wire {
namespace {

constexpr std::size_t kind_size = 4;
constexpr std::size_t fields_start = kind_size + 1;  // after the kind and its full stop

bool is_digit(char c) { return c >= '0' && c <= '9'; }

ParseResult incomplete() { return {}; }

ParseResult malformed() {
    ParseResult result;
    result.status = ParseStatus::Malformed;
    return result;
}

ParseResult frame(MessageKind kind, std::size_t consumed) {
    ParseResult result;
    result.status = ParseStatus::Frame;
    result.message.kind = kind;
    result.consumed = consumed;
    return result;
}

// A length field that has not reached its closing full stop yet can still become a number
// only while it holds an optional leading "+" and digits whose value fits 64 bits.
bool may_become_length(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return true;
    return parse_decimal<std::uint64_t>(field).has_value();
}

// "MESG.{id}.{length}.{payload}"
ParseResult parse_data(std::string_view bytes) {
    const std::size_t id_end = bytes.find('.', fields_start);
    if (id_end == std::string_view::npos) return incomplete();

    const std::size_t length_start = id_end + 1;
    const std::size_t length_end = bytes.find('.', length_start);
    if (length_end == std::string_view::npos) {
        return may_become_length(bytes.substr(length_start)) ? incomplete() : malformed();
    }
    const auto length = parse_decimal<std::uint64_t>(bytes.substr(length_start, length_end - length_start));
    if (!length) return malformed();

    const std::size_t payload_start = length_end + 1;
    // The end of the frame must be representable; a length that would wrap it is no frame.
    if (*length > std::numeric_limits<std::size_t>::max() - payload_start) return malformed();
    const std::size_t end = payload_start + static_cast<std::size_t>(*length);
    if (bytes.size() < end) return incomplete();

    ParseResult result = frame(MessageKind::Data, end);
    result.message.id = unicode::decode_lossy(bytes.substr(fields_start, id_end - fields_start));
    result.message.payload = bytes.substr(payload_start, end - payload_start);
    return result;
}

// "HTPO.{digits}" and the like: the id ends at the first byte that is not a digit, and
// that byte begins the next frame.
ParseResult parse_open_or_close(std::string_view bytes, MessageKind kind) {
    std::size_t k = fields_start;
    while (k < bytes.size() && is_digit(bytes[k])) ++k;
    if (k == bytes.size()) return incomplete();
    if (k == fields_start) return malformed();

    ParseResult result = frame(kind, k);
    result.message.id = std::string(bytes.substr(fields_start, k - fields_start));
    return result;
}

bool is_kind(std::string_view kind, std::string_view tunnel_kind) {
    return tunnel_kind.size() == kind_size && kind == tunnel_kind;
}

}  // namespace

ParseResult parse_data_frame(std::string_view bytes, TunnelKinds kinds) {
    if (bytes.size() < kind_size) return incomplete();
    const std::string_view kind = bytes.substr(0, kind_size);

    // PING and PONG may stand alone or carry a full stop; the parser needs the byte after
    // the kind to know which.
    if (kind == "PING" || kind == "PONG") {
        if (bytes.size() == kind_size) return incomplete();
        return frame(kind == "PING" ? MessageKind::Ping : MessageKind::Pong,
                     bytes[kind_size] == '.' ? kind_size + 1 : kind_size);
    }

    if (bytes.size() == kind_size) return incomplete();
    if (bytes[kind_size] != '.') return malformed();

    if (kind == "ERRR") {
        // The error text is everything received so far.
        ParseResult result = frame(MessageKind::Error, bytes.size());
        result.message.text = unicode::decode_lossy(bytes.substr(fields_start));
        return result;
    }
    if (kind == "MESG") return parse_data(bytes);
    if (is_kind(kind, kinds.open)) return parse_open_or_close(bytes, MessageKind::Open);
    if (is_kind(kind, kinds.close)) return parse_open_or_close(bytes, MessageKind::Close);

    // A kind this tunnel does not know: skip its four letters and full stop.
    return frame(MessageKind::Pong, fields_start);
}

}  // namespace quarrix::wire
