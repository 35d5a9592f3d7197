// A HostFile over an open file descriptor that reads through a large
// buffer of its own.
//
// The filter reads in blocks of 128 bytes and seeks back to where it stopped
// at every VwStreamRead; FdFile turns each of those reads into a read(2).
// BufferedFdFile serves them from a buffer filled with pread(2), so a large
// file costs a few system calls per megabyte, and a seek that lands inside
// the buffer costs none.  A read delivers everything asked for as long as
// the file holds it (the filter does not repeat a short read of its colour
// map), and short only at the end of the file.  A host that holds the
// whole file (read once for several passes) gives it as `held`.  The descriptor is not
// closed here and its own file offset is not used.
#ifndef RAS_HOST_BUFFERED_H
#define RAS_HOST_BUFFERED_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zavov_ras.h"

namespace ras {

struct BufferedFdFile {
    HostFile base;  // must stay first: &base is the handle

    int fd = -1;
    int lastErrno = 0;     // errno of the last failing operation, else 0
    uint64_t pos = 0;      // the position the filter sees
    uint64_t bufStart = 0; // file offset of buf[0]
    size_t bufLength = 0;  // valid bytes in buf
    std::vector<uint8_t> buf;
    size_t reads = 0, seeks = 0, tells = 0;
    // The whole file already in memory (null: none), which reads are then
    // served from, as the file was when it was read: the descriptor is not
    // read again, and its end is the end of these bytes.  Not owned.
    const uint8_t *held = nullptr;
    size_t heldLength = 0;

    explicit BufferedFdFile(int descriptor, size_t bufferSize = size_t(1) << 18);
    BufferedFdFile(const BufferedFdFile &) = delete;
    BufferedFdFile &operator=(const BufferedFdFile &) = delete;

    HostFile *handle() { return &base; }
};

extern const HostFileOps kBufferedFdFileOps;

}  // namespace ras

#endif
