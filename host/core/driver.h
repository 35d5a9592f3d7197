// Running one stream through the filter, whole or step by step.
//
// A Stream owns one instance record and goes through the calls in their
// order: VwAllocProc, VwLocalUp, registration, VwSetUser (alloc), then
// VwStreamOpen, VwStreamSection, VwStreamRead as often as wanted,
// VwStreamClose and VwFreeProc.  Between the steps a test may copy the save
// area out and back (save, restore) or look at the record.  runStream does
// all of it until BreakFileEnd.
#ifndef RAS_HOST_DRIVER_H
#define RAS_HOST_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/core/recorder.h"
#include "zavov_ras.h"

namespace ras {

class Stream {
public:
    // file is the handle passed to every call; recorder receives the calls.
    Stream(const FilterRtns &rtns, HostFile *file, Recorder &recorder);
    // Closes and frees what is still open or allocated.
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // VwAllocProc, then Recorder::attach (VwLocalUp, VwSetSoRtn, VwSetUser).
    // False when VwAllocProc gave null.
    bool alloc(uint32_t user2 = 0, bool everyId = false);
    // VwStreamOpen with the file id, filling fileInfo() (or passing null).
    int32_t open(uint16_t fileId = RAS_FILE_ID, bool withInfo = true);
    // VwStreamSection; the recorder's callTag is 0 during it.
    int32_t section();
    // One VwStreamRead; the recorder's callTag is the number of this read
    // (1 for the first).
    int32_t read();
    // VwStreamRead until BreakFileEnd or maxCalls calls; the calls made.
    size_t readToEnd(size_t maxCalls);
    // VwStreamClose (once, and only after an accepted VwStreamOpen),
    // VwFreeProc (once).
    void close();
    void free();

    // VwGetData / VwSetData.
    RasSave save() const;
    void restore(const RasSave &save);

    // True once any call of this stream sent RtnBreak(BreakFileEnd).
    bool fileEnded() const;
    size_t readCalls() const { return reads_; }

    RasProc *proc() const { return proc_; }
    HostFile *file() const { return file_; }
    void setFile(HostFile *file) { file_ = file; }
    const FilterRtns &rtns() const { return rtns_; }
    Recorder &recorder() const { return recorder_; }
    FileInfo &fileInfo() { return info_; }

private:
    const FilterRtns &rtns_;
    HostFile *file_;
    Recorder &recorder_;
    RasProc *proc_ = nullptr;
    bool opened_ = false;
    bool closed_ = false;
    size_t fileEndsBefore_ = 0;
    size_t reads_ = 0;
    FileInfo info_{};
};

struct RunOptions {
    uint32_t user2 = 0;
    uint16_t fileId = RAS_FILE_ID;
    // Bound on VwStreamRead calls: a stream that has not ended by then is
    // reported with ended false.
    size_t maxReads = 1000000;
    // Fill every unused routine slot with a counting routine.
    bool everyId = false;
};

struct RunResult {
    std::vector<Event> trace;
    size_t readCalls = 0;    // VwStreamRead calls made
    bool ended = false;      // BreakFileEnd was sent
    int32_t openResult = 0;  // VwStreamOpen's result
    FileInfo fileInfo{};     // as VwStreamOpen filled it
};

// Runs one whole stream with a recorder of its own.  breakAnswer answers
// BreakScanLine (null: always 0).  copyLines as in Recorder.
RunResult runStream(const FilterRtns &rtns, HostFile *file,
                    const RunOptions &options = {},
                    std::function<int32_t(size_t)> breakAnswer = nullptr,
                    bool copyLines = true);
// The same with a recorder of the caller's; its events are moved into the
// result's trace.
RunResult runStream(const FilterRtns &rtns, HostFile *file, Recorder &recorder,
                    const RunOptions &options = {});

}  // namespace ras

#endif
