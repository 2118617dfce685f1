// The fixed server address, the inspector settings from the environment and the
// sessions folder.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quarrix {

// "{service_host}:6565", fixed at build time.
std::string server_addr();

// {home}/.quarrix/sessions; not created here.
Result<std::filesystem::path> sessions_dir();

// False exactly when QUARRIX_INSPECTOR is "off".
bool inspector_enabled();

// QUARRIX_INSPECTOR_PORT when it is a number up to 65535, else 4040.
std::uint16_t inspector_port();

}  // namespace quarrix
