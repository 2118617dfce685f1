/*
 * Reads the client's EHLO and OPTS control packets into a version number or a tunnel request.
 * Unknown protocols, invalid host names and port zero are refused with a message the link sends
 * back to the client.
 */
#include "relay/handshake_packet.hpp"

#include "core/decimal.hpp"
#include "relay/http_route.hpp"

#include <optional>

namespace quarrix::relay {

std::string_view proto_word(TunnelProto proto) {
    switch (proto) {
        case TunnelProto::Http: return "HTTP";
        case TunnelProto::Tcp: return "TCP";
        case TunnelProto::Udp: return "UDP";
    }
    // Reached only for a value outside the enum's three members.
    return "";
}

std::optional<std::uint32_t> parse_hello(std::string_view packet) {
    if (!packet.starts_with("EHLO.")) return std::nullopt;
    return parse_decimal<std::uint32_t>(packet.substr(5));
}

Result<TunnelRequest> parse_tunnel_request(std::string_view packet) {
    if (!packet.starts_with("OPTS.")) return Error("Ожидался пакет OPTS");
    packet.remove_prefix(5);
    // The word runs to the first full stop, and everything after that stop is the argument.
    // "OPTS.TCP.8080" gives word "TCP" and argument "8080". "OPTS.HTTP" gives no argument, so the
    // defaults stay.
    const std::size_t dot = packet.find('.');
    const std::string_view word = packet.substr(0, dot);
    const std::optional<std::string_view> argument =
        dot == std::string_view::npos ? std::nullopt : std::optional(packet.substr(dot + 1));
    TunnelRequest request;
    if (word == "HTTP") {
        request.proto = TunnelProto::Http;
        if (argument) {
            if (!is_valid_tunnel_name(*argument))
                return Error("Недопустимое имя хоста: " + std::string(*argument));
            // The name is stored in lower case, so "App" and "app" claim the same tunnel.
            for (const char c : *argument)
                request.host_name += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        }
        return request;
    }
    if (word == "TCP" || word == "UDP") {
        request.proto = word == "TCP" ? TunnelProto::Tcp : TunnelProto::Udp;
        if (argument) {
            const auto port = parse_decimal<std::uint16_t>(*argument);
            // Port 0 is refused because 0 already means any port from the range.
            if (!port || *port == 0) return Error("Недопустимый порт: " + std::string(*argument));
            request.port = *port;
        }
        return request;
    }
    return Error("Неизвестный протокол: " + std::string(word));
}

}  // namespace quarrix::relay
