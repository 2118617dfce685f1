/*
 * Wraps a bounded concurrent channel of optional strings: push sends a frame, finish sends an
 * empty optional as the end marker, and pop turns that marker or a channel error into nullopt.
 */
#include "tunnel/frame_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quarrix::tunnel {

namespace asio = boost::asio;

asio::awaitable<bool> FrameQueue::push(std::string frame) {
    // as_tuple turns a closed or cancelled channel into an error code instead of an exception.
    auto [ec] = co_await channel_.async_send(boost::system::error_code{},
                                             std::optional<std::string>(std::move(frame)),
                                             asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

asio::awaitable<bool> FrameQueue::finish() {
    auto [ec] = co_await channel_.async_send(boost::system::error_code{}, std::optional<std::string>(),
                                             asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

asio::awaitable<std::optional<std::string>> FrameQueue::pop() {
    auto [ec, frame] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::move(frame);
}

}  // namespace quarrix::tunnel
