// The few things the program asks of the operating system, behind one interface.
#pragma once

#include <filesystem>
#include <optional>

namespace quarrix::platform {

// The user's home folder, or nothing when it cannot be determined.
std::optional<std::filesystem::path> home_dir();

// The folder that holds the running executable, or nothing when it cannot be found.
std::optional<std::filesystem::path> executable_dir();

// Asks the console to process ANSI escape sequences; false when it refuses.
bool enable_console_escapes();

// Whether standard output is a console.
bool stdout_is_console();

// Process-wide start-up adjustments: a closed pipe or socket must never kill the process.
void init_process();

}  // namespace quarrix::platform
