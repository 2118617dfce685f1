#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace quarrix::console {

namespace {
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nothing sensible to do when the console is gone
        text.remove_prefix(static_cast<size_t>(n));
    }
}
}  // namespace

void out(std::string_view text) { write_all(STDOUT_FILENO, text); }
void err(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace quarrix::console
