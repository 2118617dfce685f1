// Handing the server connection of a session to the tunnel of its protocol.
#pragma once

#include "connect_proto/connect_proto.hpp"
#include "rule/rule.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quarrix {

// What a tunnel needs besides the connection.
struct TunnelRequest {
    ConnectProto protocol = ConnectProto::HTTP;
    std::uint16_t local_port = 0;
    rule::RuleList rules;                       // used by HTTP only
    std::optional<std::string> inspector_line;  // HTTP: printed under the banner
};

// Runs a tunnel until it ends; it has no result and does not fail.
using TunnelStarter =
    std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket, TunnelRequest)>;

// The real tunnels: HTTP, TCP or UDP by the request's protocol.
boost::asio::awaitable<void> start_tunnel(boost::asio::ip::tcp::socket server, TunnelRequest request);

}  // namespace quarrix
