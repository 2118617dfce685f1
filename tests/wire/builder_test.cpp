// The frames and control packets the client sends.
#include "wire/frame_builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarrix::wire {
namespace {

using namespace std::string_literals;

// Each case sets a built frame against the exact bytes expected. A data frame is "MESG.", id, ".",
// the payload's byte count, ".", payload: "a.b\0" counts 4 and the id's two-byte letters pass
// through unchanged. The "s" literals keep the embedded NUL. HTPC ends with a full stop but TCPC
// does not. OPTS adds a host only when it is non-empty and a port only when it is non-zero.
TEST(FrameBuilder, BuildsEveryFrameByteForByte) {
    const struct {
        std::string built;
        std::string expected;
    } cases[] = {
        {build_data_frame("12", "hello"), "MESG.12.5.hello"},
        {build_data_frame("", ""), "MESG..0."},
        {build_data_frame("\xD0\xB8\xD0\xB4", "a.b\0"s), "MESG.\xD0\xB8\xD0\xB4.4.a.b\0"s},
        {build_data_frame("7", std::string(32768, 'x')), "MESG.7.32768." + std::string(32768, 'x')},
        {build_http_close("12"), "HTPC.12."},
        {build_tcp_close("5"), "TCPC.5"},
        {build_pong(), "PONG"},
        {build_hello(), "EHLO.1"},
        {build_auth("tok.en"), "AUTH.tok.en"},
        {build_options(ConnectProto::HTTP, "", 0), "OPTS.HTTP"},
        {build_options(ConnectProto::HTTP, "my.host", 0), "OPTS.HTTP.my.host"},
        {build_options(ConnectProto::TCP, "", 0), "OPTS.TCP"},
        {build_options(ConnectProto::TCP, "", 65535), "OPTS.TCP.65535"},
        {build_options(ConnectProto::UDP, "", 0), "OPTS.UDP"},
        {build_options(ConnectProto::UDP, "", 53), "OPTS.UDP.53"},
        {build_connect(), "CONN"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

// The capacity must equal the size, with no spare room left by growing the string piece by piece.
TEST(FrameBuilder, DataFrameIsAllocatedToExactlyItsSize) {
    for (const std::size_t size : {0u, 10u, 17u, 32768u}) {
        const std::string frame = build_data_frame("1234", std::string(size, 'p'));
        // A short frame such as the 12-byte "MESG.1234.0." can sit in the string's inline buffer,
        // whose capacity never drops below a default string's, so that is the floor.
        EXPECT_EQ(frame.capacity(), std::max<std::size_t>(frame.size(), std::string().capacity()));
    }
}

}  // namespace
}  // namespace quarrix::wire
