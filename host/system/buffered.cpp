/*
 * Serves reads, seeks and tells on a handle from a position kept in the object, not in the
 * descriptor. A read takes its bytes from the buffer, from the held copy of the file, or from the
 * descriptor by way of refill. Seeks and tells leave the buffer alone, so it stays usable for
 * whatever position comes next.
 */
#include "host/system/buffered.h"
#include "host/core/position.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

namespace ras {

// The cast in owner relies on this: in a standard-layout object the first member has the object's
// own address.
static_assert(std::is_standard_layout_v<BufferedFdFile>);

namespace {

BufferedFdFile *owner(HostFile *file) { return reinterpret_cast<BufferedFdFile *>(file); }

// Refills the buffer at f->pos.  False on an error; a buffer left empty
// means the end of the file.
bool refill(BufferedFdFile *f) {
    // The buffer is marked empty before pread, so after an error no old bytes can pass for the
    // ones at the new bufStart.
    f->bufStart = f->pos;
    f->bufLength = 0;
    for (;;) {
        ssize_t n = pread(f->fd, f->buf.data(), f->buf.size(), off_t(f->pos));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            f->lastErrno = errno;
            return false;
        }
        f->bufLength = size_t(n);
        return true;
    }
}

int32_t bufRead(HostFile *file, uint8_t *out, uint32_t count, int32_t *got) {
    BufferedFdFile *f = owner(file);
    f->reads++;
    // The common case, the filter's next block inside the buffer, first.
    if (f->pos >= f->bufStart && f->pos + count <= f->bufStart + f->bufLength) {
        std::memcpy(out, f->buf.data() + size_t(f->pos - f->bufStart), count);
        f->pos += count;
        *got = int32_t(count);
        return 0;
    }
    if (f->held) {
        size_t n = f->pos < f->heldLength ? f->heldLength - size_t(f->pos) : 0;
        if (n > count) n = count;
        if (n) std::memcpy(out, f->held + f->pos, n);
        f->pos += n;
        *got = int32_t(n);
        return 0;
    }
    // Copies piece by piece across refills. With 262144 bytes buffered from 0, a read of 128 at
    // 262100 copies 44, refills at 262144 and copies the other 84.
    size_t done = 0;
    int32_t status = 0;
    while (done < count) {
        if (f->pos < f->bufStart || f->pos >= f->bufStart + f->bufLength) {
            if (!refill(f)) {
                // Bytes copied before the error still count in the result, and pos has already
                // moved past them.
                status = -1;
                break;
            }
            if (f->bufLength == 0) break;  // end of the file
        }
        size_t at = size_t(f->pos - f->bufStart);
        size_t n = f->bufLength - at;
        if (n > count - done) n = count - done;
        std::memcpy(out + done, f->buf.data() + at, n);
        done += n;
        f->pos += n;
    }
    *got = int32_t(done);
    return status;
}

int32_t bufSeek(HostFile *file, uint32_t origin, int32_t offset) {
    BufferedFdFile *f = owner(file);
    f->seeks++;
    uint64_t end = f->heldLength;
    // Only a seek from the end needs the file's size, and it is asked anew each time; held bytes
    // bring their own length.
    if (origin == 2 && !f->held) {
        struct stat st;
        if (fstat(f->fd, &st) != 0) {
            f->lastErrno = errno;
            return -1;
        }
        end = uint64_t(st.st_size);
    }
    return seekPosition(f->pos, end, origin, offset, f->lastErrno);
}

int32_t bufTell(HostFile *file, int32_t *pos) {
    BufferedFdFile *f = owner(file);
    f->tells++;
    return tellPosition(f->pos, pos, f->lastErrno);
}

}  // namespace

const HostFileOps kBufferedFdFileOps = {nullptr, bufRead, nullptr, bufSeek, bufTell};

// A size of 0 becomes 1, since a pread of no bytes returns 0, which bufRead would take for the end
// of the file.
BufferedFdFile::BufferedFdFile(int descriptor, size_t bufferSize)
    : base{&kBufferedFdFileOps}, fd(descriptor), buf(bufferSize ? bufferSize : 1) {}

}  // namespace ras
