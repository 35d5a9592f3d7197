/*
 * Unread bytes lie in buf_ from pos_ to end_, and offset_ is where the next pread starts. take and
 * peek call fill only when too few are left, and get goes through peek.
 */
#include "read_buffer.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace rashost {

namespace {
constexpr size_t kChunk = size_t(1) << 20;
}

ReadBuffer::ReadBuffer(int fd) : fd_(fd) {}

bool ReadBuffer::fill(size_t n) {
    // The bytes left move to the front, then reads fill the rest.
    if (pos_) {
        memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (buf_.size() < n || buf_.size() < kChunk) buf_.resize(n > kChunk ? n : kChunk);
    while (end_ < n && !eof_) {
        ssize_t got = pread(fd_, buf_.data() + end_, buf_.size() - end_, off_t(offset_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error_.fail(kExitInput, ras::Message(ras::Code::CannotRead, {}, {strerror(errno)}));
            // A failed read also counts as the end, so no later fill tries again.
            eof_ = true;
        } else if (got == 0) {
            eof_ = true;
        } else {
            end_ += size_t(got);
            offset_ += uint64_t(got);
        }
    }
    return end_ >= n;
}

const uint8_t *ReadBuffer::take(size_t n) {
    // On failure the bytes left stay: with 5 left, take(8) gives null and take(5) still succeeds.
    if (end_ - pos_ < n && !fill(n)) return nullptr;
    const uint8_t *p = buf_.data() + pos_;
    pos_ += n;
    return p;
}

int ReadBuffer::peek() {
    if (end_ == pos_ && !fill(1)) return -1;
    return buf_[pos_];
}

int ReadBuffer::get() {
    int c = peek();
    if (c >= 0) pos_++;
    return c;
}

}  // namespace rashost
