// The accumulation buffer of a tunnel's server reader: bytes received from the server and
// not yet parsed into frames. Consumed frames only move a start offset; the unparsed rest is
// moved to the front only when the free space at the end runs short, so a long stream of
// frames costs no copy per frame.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace quarrix::tunnel {

class FrameBuffer {
public:
    // Free space for at least `n` more bytes at the end (valid until the next call).
    std::span<char> prepare(std::size_t n);
    // Adds `n` bytes written into the space returned by prepare.
    void commit(std::size_t n) { end_ += n; }
    // The unparsed bytes. The view stays valid until prepare is called again.
    std::string_view data() const { return {storage_.data() + begin_, end_ - begin_}; }
    // Removes `n` bytes from the front.
    void consume(std::size_t n);
    std::size_t size() const { return end_ - begin_; }
    std::size_t capacity() const { return storage_.size(); }

private:
    std::vector<char> storage_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace quarrix::tunnel
