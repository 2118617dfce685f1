/*
 * Supplies start-up with fixed build-time values and environment overrides. Each call reads the
 * environment afresh.
 */
#include "main/environment.hpp"

#include "build_config.hpp"
#include "core/decimal.hpp"
#include "platform/platform.hpp"

#include <cstdlib>
#include <string_view>

namespace quarrix {

std::string server_addr() {
    return std::string(build_config::service_host) + ":" + std::to_string(build_config::service_port);
}

Result<std::filesystem::path> sessions_dir() {
    const auto home = platform::home_dir();
    if (!home) return Error("Не удалось получить домашнюю директорию");
    return *home / ".quarrix" / "sessions";
}

bool inspector_enabled() {
    const char* value = std::getenv("QUARRIX_INSPECTOR");
    // Only the exact lower-case text "off" disables the inspector; "OFF" or an empty value leaves
    // it on.
    return value == nullptr || std::string_view(value) != "off";
}

std::uint16_t inspector_port() {
    constexpr std::uint16_t default_port = 4040;
    const char* value = std::getenv("QUARRIX_INSPECTOR_PORT");
    if (value == nullptr) return default_port;
    // A value that does not parse as a 16-bit number, such as "abc" or "70000", falls back to
    // 4040.
    return parse_decimal<std::uint16_t>(value).value_or(default_port);
}

}  // namespace quarrix
