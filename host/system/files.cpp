/*
 * Passes a handle's reads, seeks and tells straight to the descriptor, so the position is the
 * system's own and moves with any other use of that descriptor. Each operation leaves lastErrno at
 * 0 or at the reason it failed. Two helpers apart from the handle write a whole block and read a
 * whole file, looping over short transfers.
 */
#include "host/system/files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <type_traits>

namespace ras {

// The handle is the first member of a standard-layout object, so its address
// is the object's address.
static_assert(std::is_standard_layout_v<FdFile>);

namespace {

// The object a handle belongs to: its HostFile is the first member.
template <typename T>
T *owner(HostFile *file) {
    return reinterpret_cast<T *>(file);
}

int32_t fdRead(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
    FdFile *f = owner<FdFile>(file);
    f->reads++;
    ssize_t n;
    do {
        n = ::read(f->fd, buf, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        f->lastErrno = errno;
        *got = 0;
        return -1;
    }
    f->lastErrno = 0;
    *got = static_cast<int32_t>(n);
    return 0;
}

int32_t fdSeek(HostFile *file, uint32_t origin, int32_t offset) {
    FdFile *f = owner<FdFile>(file);
    f->seeks++;
    // An origin other than 0, 1 or 2 is refused with EINVAL before lseek, so the position stays
    // where it was.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR
               : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        f->lastErrno = EINVAL;
        return -1;
    }
    off_t r;
    do {
        r = ::lseek(f->fd, off_t(offset), whence);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        f->lastErrno = errno;
        return -1;
    }
    f->lastErrno = 0;
    return 0;
}

int32_t fdTell(HostFile *file, int32_t *pos) {
    FdFile *f = owner<FdFile>(file);
    f->tells++;
    off_t r = ::lseek(f->fd, 0, SEEK_CUR);
    // The result is a signed 32-bit number, so a position of 2147483648 or more fails with
    // EOVERFLOW and the caller's value is not written.
    if (r < 0 || r > off_t(INT32_MAX)) {
        f->lastErrno = r < 0 ? errno : EOVERFLOW;
        return -1;
    }
    f->lastErrno = 0;
    *pos = static_cast<int32_t>(r);
    return 0;
}

}  // namespace

const HostFileOps kFdFileOps = {nullptr, fdRead, nullptr, fdSeek, fdTell};

FdFile::FdFile(int descriptor) : fd(descriptor) { base.ops = &kFdFileOps; }

// Advances by what each write took: if 4 of 10 bytes go out, the next call offers the other 6.
// After an error, the bytes already written stay in the file. A size of 0 makes no call.
int writeAll(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        p += n;
        size -= size_t(n);
    }
    return 0;
}

Status readFileBytes(const std::string &path, std::vector<uint8_t> &bytes) {
    auto fail = [&](int err) {
        return Status(Message(Code::CannotRead, {}, {path + ": " + std::strerror(err)}));
    };
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    // Cleared only once the file is open: a failed open leaves the caller's bytes as they were,
    // while a failed read leaves those read so far.
    bytes.clear();
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return Status();
}

}  // namespace ras
