// A HostFile over a regular file mapped read-only into memory.
//
// The filter reads in small blocks and seeks back at every VwStreamRead.
// With the file mapped, a read is one copy from the mapping into the
// filter's buffer: no system call and no intermediate buffer, where
// BufferedFdFile copies every byte twice (the kernel into its buffer, then
// its buffer into the filter's).  The mapping is made once, at the size the
// file has then; reads past that size find the end of the file, as they
// would with a file that does not grow.
//
// map() refuses what cannot be mapped (a pipe, a terminal, a file too large
// for the address space) so that the caller can fall back to
// BufferedFdFile.  A file truncated by someone else while it is mapped
// makes the next read of a lost page fault (SIGBUS), as with any mapped
// input.
#ifndef RAS_HOST_MAPPED_H
#define RAS_HOST_MAPPED_H

#include <cstddef>
#include <cstdint>

#include "zavov_ras.h"

namespace ras {

struct MappedFile {
    HostFile base;  // must stay first: &base is the handle

    const uint8_t *data = nullptr;  // the mapping; null for an empty file
    uint64_t size = 0;              // bytes mapped: the file's size at map()
    uint64_t pos = 0;               // the position the filter sees
    int lastErrno = 0;              // errno of the last failing operation, else 0
    size_t reads = 0, seeks = 0, tells = 0;

    MappedFile();
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // Maps the regular file open on descriptor (which may be closed
    // afterwards) and moves to position 0.  False, with lastErrno set and
    // nothing mapped, when it is not a regular file or cannot be mapped.
    bool map(int descriptor);
    void unmap();

    HostFile *handle() { return &base; }
};

extern const HostFileOps kMappedFileOps;

}  // namespace ras

#endif
