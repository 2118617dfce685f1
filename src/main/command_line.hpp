// Reading and validating the command line.
#pragma once

#include "connect_proto/connect_proto.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarrix {

// The start-up settings, fixed for the life of the process.
struct StartupSettings {
    ConnectProto protocol = ConnectProto::HTTP;
    std::uint16_t local_port = 0;
    std::uint16_t external_port = 0;  // TCP and UDP; 0 = none
    std::string host_name;            // HTTP; empty = none
};

// A command line that cannot be used: the whole text to print on standard error.
struct CommandLineError {
    std::string text;
};

// Reads the arguments that follow the program name; `program` is used in the usage text only.
std::variant<StartupSettings, CommandLineError> parse_command_line(std::string_view program,
                                                                   const std::vector<std::string>& args);

// The usage text, ten lines.
std::string usage_text(std::string_view program);

// A port number: optional "+", then at least one decimal digit, value 1..65535.
bool parse_port(std::string_view text, std::uint16_t& port);

}  // namespace quarrix
