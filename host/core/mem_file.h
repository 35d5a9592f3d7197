// The file handle over bytes in memory that every host can give the filter,
// with knobs for the ways a host's file may behave (the tests').
//
// The object begins with its HostFile, so the address of `base` is the
// handle the filter receives and the operations find their object from it.
// Every read stores the number of bytes placed on every call, 0 up to the
// count asked for and never more.
#ifndef RAS_HOST_CORE_MEM_FILE_H
#define RAS_HOST_CORE_MEM_FILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zavov_ras.h"

namespace ras {

// One host read as the filter made it.
struct ReadCall {
    uint32_t asked = 0;     // count the filter asked for
    uint32_t delivered = 0; // bytes placed and stored at the count address
    size_t position = 0;    // file position before the read
    int32_t status = 0;     // what the operation returned
};

// A file over a byte vector, with knobs for the ways a host's file may
// behave.
struct MemFile {
    HostFile base; // must stay first: &base is the handle

    std::vector<uint8_t> data;
    size_t pos = 0; // current position; may lie beyond the data

    // Maximum bytes per read, cycled over the reads in order (read k uses
    // readCaps[k % size]).  Empty: no cap.  A cap of 0 delivers nothing,
    // which the filter takes as the end of the data.
    std::vector<uint32_t> readCaps;
    // Reads that report failure (status failStatus) but still deliver their
    // bytes, cycled the same way: non-zero entries fail.  Empty: none.
    std::vector<uint8_t> readFails;
    int32_t failStatus = -1;
    // Seeks that fail leave the position as it was; position queries that
    // fail store nothing.
    bool failSeek = false;
    bool failTell = false;

    // Counters of calls.
    size_t reads = 0;
    size_t seeks = 0;
    size_t tells = 0;
    size_t bytesDelivered = 0;
    // Every read, in order, when logReads is set.
    bool logReads = true;
    std::vector<ReadCall> readLog;
    // The last seek's arguments.
    uint32_t lastSeekOrigin = 0;
    int32_t lastSeekOffset = 0;

    MemFile();
    explicit MemFile(std::vector<uint8_t> bytes);
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;

    HostFile *handle() { return &base; }
    // Clears the counters and the log and moves to position 0; the data and
    // the knobs stay.
    void resetCounters();
};

// The operation table, for hosts that build handles of their own.
extern const HostFileOps kMemFileOps;

}  // namespace ras

#endif
