// Routing a public HTTP connection by the Host of its first request head.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarrix::relay {

// The most bytes read from a public HTTP connection before its first head must be complete.
inline constexpr std::size_t max_http_head = 64 * 1024;

// The offset just past the empty line that ends the request head, or nothing yet.
std::optional<std::size_t> find_head_end(std::string_view bytes);

// The first label of the Host header of a complete head, in lower case ("app" for
// "Host: App.example.org:8080"); empty when there is no Host header.
std::string host_label(std::string_view head);

// Whether `name` can be a tunnel's host name: 1 to 63 letters, digits and hyphens, not
// beginning or ending with a hyphen (compared in lower case).
bool is_valid_tunnel_name(std::string_view name);

// Complete responses the relay gives itself, each followed by closing the connection.
std::string not_found_response();
std::string head_too_large_response();

}  // namespace quarrix::relay
