// Checks the invariants of the data-frame parser on arbitrary bytes:
// - it never claims more bytes than it was given, and every frame takes at least one;
// - a data payload lies inside the bytes of its frame;
// - a frame stays the same frame, and bytes that can never be a frame stay so, whatever
//   arrives after them (so a tunnel never sees a different frame because a read ended
//   elsewhere);
// - the three tunnels agree wherever their open and close kinds are not involved.
#include "wire/frame_builder.hpp"
#include "wire/server_message.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quarrix::wire;

namespace {

constexpr std::array<TunnelKinds, 3> tunnels = {TunnelKinds{"HTPO", "HTPC"}, TunnelKinds{"TCPO", "TCPC"},
                                                TunnelKinds{}};

void check(bool condition) {
    if (!condition) std::abort();
}

bool same_frame(const ParseResult& a, const ParseResult& b) {
    if (a.message.kind == MessageKind::Error) {
        // The error text is all bytes received so far, so it grows with them.
        return b.status == ParseStatus::Frame && b.message.kind == MessageKind::Error;
    }
    return b.status == ParseStatus::Frame && a.consumed == b.consumed && a.message.kind == b.message.kind &&
           a.message.id == b.message.id && a.message.payload == b.message.payload;
}

// What `prefix` parses as must still hold once `whole`, which begins with it, has arrived.
void check_stable(std::string_view prefix, std::string_view whole, TunnelKinds kinds) {
    const ParseResult before = parse_data_frame(prefix, kinds);
    if (before.status == ParseStatus::Incomplete) return;
    const ParseResult after = parse_data_frame(whole, kinds);
    if (before.status == ParseStatus::Malformed) {
        check(after.status == ParseStatus::Malformed);
    } else {
        check(same_frame(before, after));
    }
}

bool uses_tunnel_kind(std::string_view bytes) {
    const std::string_view kind = bytes.substr(0, 4);
    return kind == "HTPO" || kind == "HTPC" || kind == "TCPO" || kind == "TCPC";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const TunnelKinds kinds = tunnels[data[0] % tunnels.size()];
    const std::size_t split = size > 1 ? data[1] : 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Take frames off the front the way a tunnel does, checking each.
    std::string_view rest = input;
    for (;;) {
        const ParseResult result = parse_data_frame(rest, kinds);
        check(result.consumed <= rest.size());
        if (!uses_tunnel_kind(rest)) {
            for (const TunnelKinds& other : tunnels) {
                const ParseResult same = parse_data_frame(rest, other);
                check(same.status == result.status);
                if (result.status == ParseStatus::Frame) check(same_frame(result, same));
            }
        }
        if (result.status != ParseStatus::Frame) break;
        check(result.consumed > 0);
        if (result.message.kind == MessageKind::Data) {
            const char* end = rest.data() + result.consumed;
            check(result.message.payload.data() + result.message.payload.size() == end);
            check(result.message.payload.data() >= rest.data());
            // Built again from its fields, the frame reads back the same.
            if (result.message.id.find('.') == std::string::npos) {
                const std::string built = build_data_frame(result.message.id, result.message.payload);
                const ParseResult again = parse_data_frame(built, kinds);
                check(again.status == ParseStatus::Frame && again.consumed == built.size() &&
                      again.message.id == result.message.id &&
                      again.message.payload == result.message.payload);
            }
        }
        for (const std::string_view more : {"", ".", "0", "x", "\xFF"}) {
            check_stable(rest, std::string(rest) + std::string(more), kinds);
        }
        rest.remove_prefix(result.consumed);
    }
    check_stable(input.substr(0, split < input.size() ? split : input.size()), input, kinds);
    return 0;
}
