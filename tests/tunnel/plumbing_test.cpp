// The pieces every tunnel shares: the accumulation buffer, the frame queue, the counters.
#include "tunnel/byte_counters.hpp"
#include "tunnel/frame_buffer.hpp"
#include "tunnel/frame_queue.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace quarrix::tunnel {
namespace {

namespace asio = boost::asio;

// 1100 frames make 1100000 bytes. Reads of 65529 bytes (65536 − 7) shift where frames break: the
// first read holds 65 whole frames and leaves 529 bytes.
TEST(FrameBuffer, StreamOfFramesKeepsBytesInOrderInBoundedSpace) {
    // Frames of 1000 bytes arrive in reads of 65536 bytes, cut anywhere; each frame is
    // consumed as soon as it is whole.
    std::string stream;
    for (int i = 0; i < 1100; ++i) stream += std::string(1000, static_cast<char>('a' + i % 26));
    FrameBuffer buffer;
    std::string seen;
    for (std::size_t at = 0; at < stream.size();) {
        auto space = buffer.prepare(65536);
        const std::size_t n = std::min<std::size_t>(65536 - 7, stream.size() - at);
        std::memcpy(space.data(), stream.data() + at, n);
        buffer.commit(n);
        at += n;
        while (buffer.size() >= 1000) {
            seen += buffer.data().substr(0, 1000);
            buffer.consume(1000);
        }
    }
    EXPECT_TRUE(seen == stream);
    // Capacity stays within 131072 bytes although 1.1 MB passed through.
    EXPECT_LE(buffer.capacity(), 2u * 65536);
}

TEST(FrameBuffer, GrowsForAFrameLargerThanOneRead) {
    FrameBuffer buffer;
    std::string frame(300000, 'x');
    frame[0] = 'A';
    // Five reads: four of 65536 bytes and one of 37856.
    for (std::size_t at = 0; at < frame.size(); at += 65536) {
        auto space = buffer.prepare(65536);
        const std::size_t n = std::min<std::size_t>(65536, frame.size() - at);
        std::memcpy(space.data(), frame.data() + at, n);
        buffer.commit(n);
        // Consuming the first byte before the buffer grows checks that growth keeps the rest
        // intact, leaving 299999 bytes.
        if (at == 0) buffer.consume(1);
    }
    EXPECT_EQ(buffer.size(), frame.size() - 1);
    EXPECT_TRUE(buffer.data() == std::string_view(frame).substr(1));
}

TEST(FrameQueue, EveryFrameQueuedBeforeTheEndIsDelivered) {
    // More frames than the queue holds, then the end marker: none may be lost.
    asio::io_context context(2);
    FrameQueue queue(context.get_executor());
    auto producer = asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 1000; ++i) EXPECT_TRUE(co_await queue.push(std::to_string(i)));
            EXPECT_TRUE(co_await queue.finish());
        },
        asio::use_future);
    auto consumer = asio::co_spawn(
        context,
        [&]() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> got;
            while (auto frame = co_await queue.pop()) got.push_back(*frame);
            co_return got;
        },
        asio::use_future);
    std::thread other([&] { context.run(); });
    context.run();
    other.join();
    producer.get();
    auto got = consumer.get();
    ASSERT_EQ(got.size(), 1000u);
    // Order is checked as well as count.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(FrameQueue, ClosedQueueRefusesAtOnceAndReleasesWaitingProducers) {
    asio::io_context context;
    FrameQueue queue(context.get_executor());
    int refused = 0;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            // `capacity` pushes fill the queue and the next one waits. After close, that waiting
            // push and the four after it are refused, giving 5.
            for (std::size_t i = 0; i < FrameQueue::capacity + 5; ++i)
                if (!co_await queue.push("x")) ++refused;
        },
        asio::detached);
    context.run_for(std::chrono::milliseconds(50));  // blocked on the full queue
    queue.close();
    context.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(refused, 5);
    // stopped() means no work is left, so no push is still waiting.
    EXPECT_TRUE(context.stopped());
}

TEST(ByteCounters, UpdateRewritesBothLinesInOneWrite) {
    // The escape sequences move up two lines and clear each line's end, so the counters are
    // rewritten in place.
    EXPECT_EQ(ByteCounters::stats_text(1234567, 0),
              "\x1b[2A\rПередано байт: 1234567\x1b[K\nПринято байт: 0\x1b[K\n");
    ByteCounters counters;
    counters.add_sent(5);
    counters.add_received(7);
    counters.add_sent(1);
    testing::internal::CaptureStdout();
    counters.print_stats();
    // Totals accumulate: 5 + 1 sent, 7 received.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ByteCounters::stats_text(6, 7));
}

}  // namespace
}  // namespace quarrix::tunnel
