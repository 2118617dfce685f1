// The bounded queue of complete frames from a tunnel's tasks to its writer task.
//
// Producers wait while 256 frames are waiting. The writer takes frames in queue order. The
// queue ends in one of two ways:
//  - finish(): an end marker goes in behind every frame already queued, so the writer writes
//    all of them before it sees the end (closing the channel would throw them away);
//  - close(): the writer has failed; frames still waiting are dropped and every push, waiting
//    or new, fails at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace quarrix::tunnel {

class FrameQueue {
public:
    static constexpr std::size_t capacity = 256;

    explicit FrameQueue(const boost::asio::any_io_executor& executor) : channel_(executor, capacity) {}

    // Queues one complete frame, waiting while the queue is full. False when the queue is closed
    // (the writer has ended) or the wait was cancelled; the frame is then lost.
    boost::asio::awaitable<bool> push(std::string frame);

    // Queues the end marker behind everything already queued. False when the queue is closed.
    boost::asio::awaitable<bool> finish();

    // The writer's side: the next frame, or nothing at the end marker or once the queue is closed.
    boost::asio::awaitable<std::optional<std::string>> pop();

    void close() {
        // close() alone leaves producers that wait for room waiting for ever; cancel them
        // first (after close() the channel would take them for receivers).
        channel_.cancel();
        channel_.close();
    }

private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                       std::optional<std::string>)>;
    Channel channel_;
};

}  // namespace quarrix::tunnel
