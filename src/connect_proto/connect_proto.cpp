/*
 * Reads a protocol word in any letter case into ConnectProto, and gives its upper-case name back.
 * A word that is not valid UTF-8 upper-cases to an empty string and so fails.
 */
#include "connect_proto/connect_proto.hpp"

#include "core/unicode.hpp"

namespace quarrix::connect_proto {

Result<ConnectProto> parse(std::string_view word) {
    const std::string upper = unicode::is_valid_utf8(word) ? unicode::to_upper(word) : std::string{};
    if (upper == "HTTP") return ConnectProto::HTTP;
    if (upper == "TCP") return ConnectProto::TCP;
    if (upper == "UDP") return ConnectProto::UDP;
    return Error(std::string(word));
}

std::string_view name(ConnectProto proto) {
    switch (proto) {
        case ConnectProto::HTTP: return "HTTP";
        case ConnectProto::TCP: return "TCP";
        case ConnectProto::UDP: return "UDP";
    }
    // Reached only for a value outside the three enumerators.
    return "HTTP";
}

}  // namespace quarrix::connect_proto
