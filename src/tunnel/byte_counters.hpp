// The two live byte counters of a TCP or UDP tunnel and their in-place console display.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace quarrix::tunnel {

class ByteCounters {
public:
    // Payload bytes delivered to the local service (data from remote peers).
    void add_sent(std::uint64_t n) { sent_.fetch_add(n, std::memory_order_relaxed); }
    // Bytes read from the local service (data for remote peers).
    void add_received(std::uint64_t n) { received_.fetch_add(n, std::memory_order_relaxed); }

    std::uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
    std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }

    // Prints the two counter lines at zero, as two writes, when a tunnel starts.
    static void print_initial();

    // Rewrites the two counter lines above the cursor in place, in one console write.
    void print_stats();

    // The text that print_stats writes.
    static std::string stats_text(std::uint64_t sent, std::uint64_t received);

private:
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> received_{0};
    std::mutex print_lock_;  // guards no data: serialises console updates
};

}  // namespace quarrix::tunnel
