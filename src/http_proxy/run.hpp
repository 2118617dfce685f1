// The HTTP tunnel: takes over the server connection once the handshake is done and runs
// until the server link ends.
#pragma once

#include "rule/rule.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quarrix::http_proxy {

// Prints the banner (and the inspector line when given), then reads the server's frames:
// answers PING with PONG and ends on an error frame, a malformed frame, a read error or
// the end of the stream. It has no result and does not fail.
boost::asio::awaitable<void> run(boost::asio::ip::tcp::socket server, std::uint16_t local_port,
                                 rule::RuleList rules, std::optional<std::string> inspector_line);

}  // namespace quarrix::http_proxy
