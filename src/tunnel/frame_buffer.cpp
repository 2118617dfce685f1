/*
 * Manages a growable buffer whose unread bytes lie between begin_ and end_. prepare returns
 * writable space after end_, and consume advances begin_.
 */
#include "tunnel/frame_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace quarrix::tunnel {

std::span<char> FrameBuffer::prepare(std::size_t n) {
    if (begin_ == end_) begin_ = end_ = 0;
    if (storage_.size() - end_ < n) {
        // Compacts first, so growth happens only if the free space is still short.
        if (begin_ > 0) {
            std::memmove(storage_.data(), storage_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // With size 8, end_ 6 and n 10, the buffer grows to max(16, 16) = 16.
        if (storage_.size() - end_ < n) storage_.resize(std::max(end_ + n, storage_.size() * 2));
    }
    return {storage_.data() + end_, storage_.size() - end_};
}

void FrameBuffer::consume(std::size_t n) {
    begin_ += std::min(n, end_ - begin_);
    if (begin_ == end_) begin_ = end_ = 0;
}

}  // namespace quarrix::tunnel
