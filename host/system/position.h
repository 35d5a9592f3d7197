// Position arithmetic shared by the file handles that keep their own 64-bit
// position (the buffered and the mapped handle over a descriptor).
#ifndef RAS_HOST_POSITION_H
#define RAS_HOST_POSITION_H

#include <errno.h>

#include <cstdint>

namespace ras {

// Moves pos by offset from origin 0 (the start), 1 (the position) or 2 (end,
// the size of the file).  0 on success; -1 with lastErrno EINVAL for another
// origin or a position before the start, pos then unchanged.
inline int32_t seekPosition(uint64_t &pos, uint64_t end, uint32_t origin,
                            int32_t offset, int &lastErrno) {
    int64_t base = 0;
    if (origin == 1) {
        base = int64_t(pos);
    } else if (origin == 2) {
        base = int64_t(end);
    } else if (origin != 0) {
        lastErrno = EINVAL;
        return -1;
    }
    int64_t target = base + offset;
    if (target < 0) {
        lastErrno = EINVAL;
        return -1;
    }
    pos = uint64_t(target);
    return 0;
}

// Stores pos at *out when it fits the 32-bit position the filter keeps; else
// -1 with lastErrno EOVERFLOW and nothing stored.
inline int32_t tellPosition(uint64_t pos, int32_t *out, int &lastErrno) {
    if (pos > uint64_t(INT32_MAX)) {
        lastErrno = EOVERFLOW;
        return -1;
    }
    *out = int32_t(pos);
    return 0;
}

}  // namespace ras

#endif
