// The tunnel protocol chosen on the command line.
#pragma once

#include "core/error.hpp"

#include <string>
#include <string_view>

namespace quarrix {

enum class ConnectProto { HTTP, TCP, UDP };

namespace connect_proto {

// Reads a protocol word in any letter case (full Unicode upper-casing). The error
// carries the word as it was given.
Result<ConnectProto> parse(std::string_view word);

// "HTTP", "TCP" or "UDP".
std::string_view name(ConnectProto proto);

}  // namespace connect_proto
}  // namespace quarrix
