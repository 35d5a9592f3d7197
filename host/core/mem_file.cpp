/*
 * Serves reads, seeks and position queries from a byte vector, through a table of operations that
 * find their MemFile from the handle. They share pos and the call counters, and the knobs in the
 * object bend their results.
 */
#include "host/core/mem_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

namespace ras {

// The handle is the first member of a standard-layout object, so its address
// is the object's address.
static_assert(std::is_standard_layout_v<MemFile>);

namespace {

MemFile *owner(HostFile *file) {
    return reinterpret_cast<MemFile *>(file);
}

int32_t memRead(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
    MemFile *f = owner(file);
    size_t index = f->reads++;
    // A seek may have left pos beyond the data; the test keeps the unsigned subtraction from
    // wrapping, and such a read delivers 0 bytes.
    size_t left = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    size_t n = std::min<size_t>(count, left);
    if (!f->readCaps.empty())
        n = std::min<size_t>(n, f->readCaps[index % f->readCaps.size()]);
    if (n) std::memcpy(buf, f->data.data() + f->pos, n);
    int32_t status = 0;
    // A failing read still copies its bytes, moves pos and stores the count; only the status
    // differs.
    if (!f->readFails.empty() && f->readFails[index % f->readFails.size()])
        status = f->failStatus;
    // Logged before pos moves, so the entry holds the position the read began at.
    if (f->logReads) f->readLog.push_back({count, uint32_t(n), f->pos, status});
    f->pos += n;
    f->bytesDelivered += n;
    *got = static_cast<int32_t>(n);
    return status;
}

int32_t memSeek(HostFile *file, uint32_t origin, int32_t offset) {
    MemFile *f = owner(file);
    f->seeks++;
    f->lastSeekOrigin = origin;
    f->lastSeekOffset = offset;
    if (f->failSeek) return -1;
    int64_t base = 0;
    if (origin == 1) base = int64_t(f->pos);
    else if (origin == 2) base = int64_t(f->data.size());
    else if (origin != 0) return -1;
    // Summed in 64 bits, so a large position plus an offset does not overflow: 2147483647 + 10 is
    // kept as 2147483657, which memTell then refuses.
    int64_t to = base + offset;
    if (to < 0) return -1;
    f->pos = size_t(to);
    return 0;
}

int32_t memTell(HostFile *file, int32_t *pos) {
    MemFile *f = owner(file);
    f->tells++;
    if (f->failTell || f->pos > size_t(INT32_MAX)) return -1;
    *pos = static_cast<int32_t>(f->pos);
    return 0;
}

}  // namespace

const HostFileOps kMemFileOps = {nullptr, memRead, nullptr, memSeek, memTell};

MemFile::MemFile() { base.ops = &kMemFileOps; }

MemFile::MemFile(std::vector<uint8_t> bytes) : MemFile() {
    data = std::move(bytes);
}

void MemFile::resetCounters() {
    pos = 0;
    reads = seeks = tells = bytesDelivered = 0;
    readLog.clear();
    lastSeekOrigin = 0;
    lastSeekOffset = 0;
}

}  // namespace ras
