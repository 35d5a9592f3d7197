// The file handle over a descriptor, and reading a whole file: the system's
// side of the handles a host gives the filter (the one over bytes in memory
// is host/core/mem_file.h, included here for the hosts that use both).
//
// The object begins with its HostFile, so the address of `base` is the
// handle the filter receives.  A read stores the number of bytes placed on
// every call, 0 up to the count asked for and never more.
#ifndef RAS_HOST_SYSTEM_FILES_H
#define RAS_HOST_SYSTEM_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/mem_file.h"
#include "host/core/status.h"
#include "zavov_ras.h"

namespace ras {

// A file over an open file descriptor (read and lseek), for a host reading
// real files.  Reads and seeks are retried on EINTR; a read delivers what one
// read(2) gives, which may be short.  The descriptor is not closed here.
struct FdFile {
    HostFile base; // must stay first

    int fd = -1;
    int lastErrno = 0; // errno of the last failing operation, else 0
    size_t reads = 0;
    size_t seeks = 0;
    size_t tells = 0;

    explicit FdFile(int descriptor);
    FdFile(const FdFile &) = delete;
    FdFile &operator=(const FdFile &) = delete;

    HostFile *handle() { return &base; }
};

// The operation table, for hosts that build handles of their own.
extern const HostFileOps kFdFileOps;

// Writes all of `size` bytes to fd, again after a short write or EINTR;
// 0, or the errno of the failure.
int writeAll(int fd, const void *data, size_t size);

// Reads a whole file into bytes.  Ok, or CannotRead with the path and the
// system's reason.
Status readFileBytes(const std::string &path, std::vector<uint8_t> &bytes);

}  // namespace ras

#endif
