/*
 * POSIX answers to the platform queries. The home folder comes from HOME or else the password
 * database. The executable folder comes from the /proc/self/exe link. Process start-up ignores
 * SIGPIPE, so writes to a closed pipe or socket report an error instead of killing the process.
 */
#include "platform/platform.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace quarrix::platform {

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    // An unset or empty HOME falls back to the user's password entry. sysconf may give -1 when it
    // has no limit, and a 16384-byte buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    // Any error reading the link, or a link without a parent folder, gives nothing.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

bool enable_console_escapes() {
    // A POSIX terminal interprets escape sequences as it is.
    return true;
}

bool stdout_is_console() { return isatty(STDOUT_FILENO) == 1; }

void init_process() { signal(SIGPIPE, SIG_IGN); }

}  // namespace quarrix::platform
