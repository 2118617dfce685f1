// Every frame and control packet the client sends, each built whole into one buffer of
// exactly its size, ready to be written unchanged.
#pragma once

#include "connect_proto/connect_proto.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarrix::wire {

// "MESG.{id}.{length}." followed by the payload.
std::string build_data_frame(std::string_view id, std::string_view payload);
// "HTPC.{id}." (the client's close of an HTTP request carries a trailing full stop).
std::string build_http_close(std::string_view id);
// "TCPC.{id}" (no trailing full stop).
std::string build_tcp_close(std::string_view id);
// "PONG", the answer to PING.
std::string build_pong();

// Control packets of the handshake.
std::string build_hello();                       // "EHLO.1"
std::string build_auth(std::string_view token);  // "AUTH.{token}"
std::string build_options(ConnectProto protocol, std::string_view host_name, std::uint16_t external_port);
std::string build_connect();  // "CONN"

}  // namespace quarrix::wire
