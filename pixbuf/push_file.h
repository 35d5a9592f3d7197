// A HostFile over the bytes that an application pushes into a loader bit by
// bit (a file read in chunks, a network stream).
//
// The filter reads forward from the position it resumes at and never reads
// behind it, so only a sliding window of the pushed bytes is kept: from the
// first byte the filter may still ask for to the last byte pushed.  A read
// places what the window holds.  A read that finds the window empty cannot
// answer with 0 bytes before the data has ended, since the filter takes
// that as the end of the file: it places filler bytes instead and notes
// that it did (overran()), and the host undoes what the filter made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zavov_ras.h"

namespace raspixbuf {

class PushFile {
public:
    PushFile();
    PushFile(const PushFile &) = delete;
    PushFile &operator=(const PushFile &) = delete;

    // The handle the filter gets.
    HostFile *handle() { return &base_; }

    // Appends bytes at the end of the data pushed so far.
    void push(const uint8_t *data, size_t size);
    // No more bytes will come: a read at the end of the data places 0 bytes.
    void endData() { ended_ = true; }

    // Forgets the bytes before file offset `offset`; the filter will not ask
    // for them again.
    void discardBefore(uint64_t offset);

    // File offset one past the last byte pushed, and of the first byte kept.
    uint64_t end() const { return start_ + (bytes_.size() - head_); }
    uint64_t start() const { return start_; }
    // Bytes from the current position to the end of the data pushed.
    uint64_t ahead() const { return pos_ < end() ? end() - pos_ : 0; }
    // Bytes pushed so far, and the header bytes from offset 0 when still kept.
    const uint8_t *at(uint64_t offset) const { return bytes_.data() + head_ + (offset - start_); }

    // Whether a read since clearOverrun() found the window empty before the
    // end of the data and placed filler bytes.
    bool overran() const { return overran_; }
    // Whether a read asked for bytes that were already discarded.
    bool readBehind() const { return readBehind_; }
    void clearOverrun() { overran_ = false; }

private:
    static int32_t read(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got);
    static int32_t seek(HostFile *file, uint32_t origin, int32_t offset);
    static int32_t tell(HostFile *file, int32_t *pos);
    static const HostFileOps kOps;

    HostFile base_;  // first: &base_ is the handle
    std::vector<uint8_t> bytes_;
    size_t head_ = 0;     // index in bytes_ of the byte at file offset start_
    uint64_t start_ = 0;  // file offset of the first byte kept
    uint64_t pos_ = 0;
    bool ended_ = false;
    bool overran_ = false;
    bool readBehind_ = false;
};

}  // namespace raspixbuf
