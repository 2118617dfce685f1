// A small HTTP/1.x request-head parser: one pass over the bytes, no allocation, a fixed
// number of header slots. It only checks the syntax of the head; it gives no meaning to any
// header (Content-Length, Transfer-Encoding and the rest are the caller's business).
//
// Accepted grammar (RFC 9112, strict where it matters for framing):
//   head          = *( [CR] LF ) request-line *( header-line ) [CR] LF
//   request-line  = method SP target SP ( "HTTP/1.0" / "HTTP/1.1" ) [CR] LF
//   method        = 1*tchar
//   target        = 1*( any byte except controls, SP and DEL )
//   header-line   = name ":" *( SP / HTAB ) value [CR] LF
//   name          = 1*tchar
//   value         = *( HTAB / SP / VCHAR / bytes 0x80 to 0xFF )
// Empty lines before the request line are skipped. Line folding, white space before the
// colon and control bytes in a value are errors. Trailing SP / HTAB is not part of a value.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace quarrix::http_proxy {

struct HeaderField {
    std::string_view name;
    std::string_view value;
};

enum class HeadStatus {
    incomplete,  // no error so far, but the head has not ended yet
    error,       // malformed, or more header lines than slots
    complete,
};

// What the parser found; views point into the parsed bytes.
struct HeadInfo {
    HeadStatus status = HeadStatus::incomplete;
    std::string_view method;
    std::string_view target;
    unsigned minor_version = 0;   // 0 for HTTP/1.0, 1 for HTTP/1.1
    std::size_t head_len = 0;     // bytes up to and including the empty line
    std::size_t field_count = 0;  // header fields stored in the slots
};

// Parses `bytes` as a request head, storing header fields into `slots`. Everything but
// `status` is meaningful only when the head is complete.
HeadInfo parse_request_head(std::string_view bytes, std::span<HeaderField> slots);

// A parsed head that owns its slots.
template <std::size_t Slots>
struct RequestHead {
    HeadInfo info;
    std::array<HeaderField, Slots> slots;

    std::span<const HeaderField> fields() const { return {slots.data(), info.field_count}; }
};

template <std::size_t Slots>
RequestHead<Slots> parse_request_head(std::string_view bytes) {
    RequestHead<Slots> head;
    head.info = parse_request_head(bytes, std::span<HeaderField>(head.slots));
    return head;
}

}  // namespace quarrix::http_proxy
