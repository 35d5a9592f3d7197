// Reading an input's bytes in order through a buffer of its own, from its
// start, with pread: the descriptor's position is left alone, so a picture
// can be read again by another ReadBuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "error.h"

namespace rashost {

class ReadBuffer {
public:
    explicit ReadBuffer(int fd);
    // The next n bytes, valid until the next call; null when the input ends
    // (or a read fails: error()) before n bytes.
    const uint8_t *take(size_t n);
    // The next byte, or -1 at the end.
    int get();
    int peek();
    // A failed read ("cannot read: ..."): an input error.
    const Error &error() const { return error_; }
    // Bytes taken so far.
    uint64_t position() const { return offset_ - (end_ - pos_); }

private:
    bool fill(size_t n);

    int fd_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
    uint64_t offset_ = 0;  // file offset of buf_[end_]
    bool eof_ = false;
    Error error_;
};

}  // namespace rashost
