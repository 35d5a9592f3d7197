#include "host/system/mapped.h"
#include "host/system/position.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ras {

static_assert(std::is_standard_layout_v<MappedFile>);

namespace {

MappedFile *owner(HostFile *file) { return reinterpret_cast<MappedFile *>(file); }

// The largest file mapped whole.  A 32-bit process has a few GiB of address
// space in all, shared with everything else it maps; there a large file is
// better read through a buffer.
constexpr uint64_t kMaxMapped = sizeof(void *) >= 8 ? (uint64_t(1) << 40) : (uint64_t(1) << 30);

int32_t mapRead(HostFile *file, uint8_t *out, uint32_t count, int32_t *got) {
    MappedFile *f = owner(file);
    f->reads++;
    uint64_t left = f->pos < f->size ? f->size - f->pos : 0;
    size_t n = count < left ? size_t(count) : size_t(left);
    if (n) std::memcpy(out, f->data + f->pos, n);
    f->pos += n;
    *got = int32_t(n);
    return 0;
}

int32_t mapSeek(HostFile *file, uint32_t origin, int32_t offset) {
    MappedFile *f = owner(file);
    f->seeks++;
    return seekPosition(f->pos, f->size, origin, offset, f->lastErrno);
}

int32_t mapTell(HostFile *file, int32_t *pos) {
    MappedFile *f = owner(file);
    f->tells++;
    return tellPosition(f->pos, pos, f->lastErrno);
}

}  // namespace

const HostFileOps kMappedFileOps = {nullptr, mapRead, nullptr, mapSeek, mapTell};

MappedFile::MappedFile() : base{&kMappedFileOps} {}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
    if (data) munmap(const_cast<uint8_t *>(data), size_t(size));
    data = nullptr;
    size = 0;
    pos = 0;
}

bool MappedFile::map(int descriptor) {
    unmap();
    struct stat st;
    if (fstat(descriptor, &st) != 0) {
        lastErrno = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        lastErrno = ENODEV;
        return false;
    }
    uint64_t length = uint64_t(st.st_size);
    if (length > kMaxMapped || length > uint64_t(SIZE_MAX)) {
        lastErrno = EFBIG;
        return false;
    }
    if (length == 0) return true;  // nothing to map: every read is at the end
    // The whole file is read front to back, at once: fill the page tables in
    // the same call instead of taking a fault every few pages.
    void *p = mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
    if (p == MAP_FAILED) {
        lastErrno = errno;
        return false;
    }
    data = static_cast<const uint8_t *>(p);
    size = length;
    return true;
}

}  // namespace ras
