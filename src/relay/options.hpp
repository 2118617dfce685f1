// The relay's command line.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarrix::relay {

struct RelayOptions {
    std::string bind = "127.0.0.1";  // address of every listener
    std::uint16_t control_port = 6565;
    std::uint16_t http_port = 8080;
    std::string public_host = "localhost";
    std::uint16_t port_from = 20000;  // range of public TCP and UDP ports
    std::uint16_t port_to = 20999;
    std::optional<std::filesystem::path> tokens_file;  // none: every token is accepted
    std::optional<std::filesystem::path> rules_file;
    std::chrono::seconds ping{30};
};

// The usage text (ends with a line feed).
std::string usage_text();

// Reads the arguments after the program name. Port 0 for the control or HTTP listener
// lets the system choose one.
Result<RelayOptions> parse_options(const std::vector<std::string>& args);

}  // namespace quarrix::relay
