/*
 * Prints the tunnel byte counters. print_stats overwrites the two lines that print_initial wrote
 * first.
 */
#include "tunnel/byte_counters.hpp"

#include "platform/console.hpp"

namespace quarrix::tunnel {

void ByteCounters::print_initial() {
    console::out("Передано байт: 0\n");
    console::out("Принято байт: 0\n");
}

std::string ByteCounters::stats_text(std::uint64_t sent, std::uint64_t received) {
    // ANSI sequences: move the cursor up two lines, then erase each line's rest so shorter numbers
    // leave no stale digits.
    std::string text = "\x1b[2A\rПередано байт: ";
    text += std::to_string(sent);
    text += "\x1b[K\nПринято байт: ";
    text += std::to_string(received);
    text += "\x1b[K\n";
    return text;
}

void ByteCounters::print_stats() {
    // Keeps concurrent two-line rewrites from interleaving.
    std::lock_guard lock(print_lock_);
    console::out(stats_text(sent(), received()));
}

}  // namespace quarrix::tunnel
