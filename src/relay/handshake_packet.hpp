// The client's control packets as the relay reads them, without I/O.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix::relay {

enum class TunnelProto { Http, Tcp, Udp };

std::string_view proto_word(TunnelProto proto);

// "OPTS.HTTP[.{host}]", "OPTS.TCP[.{port}]", "OPTS.UDP[.{port}]".
struct TunnelRequest {
    TunnelProto proto = TunnelProto::Tcp;
    std::string host_name;   // HTTP: empty = any name
    std::uint16_t port = 0;  // TCP, UDP: 0 = any port from the range
};

// The error's message is the reason sent back as "ERRR.{reason}".
Result<TunnelRequest> parse_tunnel_request(std::string_view packet);

// The version of "EHLO.{version}", or nothing for another packet.
std::optional<std::uint32_t> parse_hello(std::string_view packet);

}  // namespace quarrix::relay
