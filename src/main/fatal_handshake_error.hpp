// Which handshake failures stop the program instead of being retried.
#pragma once

#include <string_view>

namespace quarrix {

// True when a handshake error with this (outermost) message must stop the program:
// an invalid or expired token, an incompatible version, a missing key file, a refused
// authorisation. The test ignores letter case (full Unicode lower-casing).
bool is_fatal_handshake_error(std::string_view message);

}  // namespace quarrix
