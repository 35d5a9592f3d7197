/*
 * Takes one record through the filter's entry points while the Recorder attached to it gathers the
 * routine calls. Whether the file has ended is learnt from the Recorder's count of file ends, not
 * from what a read returns. runStream opens, reads and closes one stream this way and hands over
 * the recorded events.
 */
#include "host/core/driver.h"

#include <utility>

namespace ras {

Stream::Stream(const FilterRtns &rtns, HostFile *file, Recorder &recorder)
    : rtns_(rtns), file_(file), recorder_(recorder) {}

Stream::~Stream() {
    close();
    free();
}

bool Stream::alloc(uint32_t user2, bool everyId) {
    proc_ = rtns_.AllocProc();
    if (!proc_) return false;
    closed_ = false;
    opened_ = false;
    recorder_.attach(rtns_, proc_, user2, everyId);
    // The recorder may hold file ends of earlier streams, so fileEnded() compares with this mark:
    // with 2 noted here, a third one ends this stream.
    fileEndsBefore_ = recorder_.fileEnds();
    return true;
}

int32_t Stream::open(uint16_t fileId, bool withInfo) {
    int32_t r = rtns_.StreamOpen(file_, fileId, 0, withInfo ? &info_ : nullptr,
                                 proc_);
    opened_ = r == RAS_OPEN_ACCEPTED;
    return r;
}

int32_t Stream::section() {
    recorder_.callTag = 0;
    return rtns_.StreamSection(file_, proc_);
}

int32_t Stream::read() {
    recorder_.callTag = ++reads_;
    return rtns_.StreamRead(file_, proc_);
}

size_t Stream::readToEnd(size_t maxCalls) {
    size_t calls = 0;
    while (calls < maxCalls && !fileEnded()) {
        read();
        calls++;
    }
    return calls;
}

// Marks the stream closed even if nothing was open, so the destructor's repeated call does
// nothing. It must come before free(), which nulls the record.
void Stream::close() {
    if (proc_ && opened_ && !closed_) rtns_.StreamClose(file_, proc_);
    closed_ = true;
}

void Stream::free() {
    if (proc_) rtns_.FreeProc(proc_);
    proc_ = nullptr;
}

RasSave Stream::save() const {
    RasSave s{};
    rtns_.GetData(&s, proc_);
    return s;
}

void Stream::restore(const RasSave &save) { rtns_.SetData(&save, proc_); }

bool Stream::fileEnded() const { return recorder_.fileEnds() > fileEndsBefore_; }

RunResult runStream(const FilterRtns &rtns, HostFile *file, Recorder &recorder,
                    const RunOptions &options) {
    RunResult result;
    {
        Stream s(rtns, file, recorder);
        if (!s.alloc(options.user2, options.everyId)) return result;
        result.openResult = s.open(options.fileId);
        result.fileInfo = s.fileInfo();
        if (result.openResult == RAS_OPEN_ACCEPTED) {
            s.section();
            // The section call may already have sent the file end; then no read is made.
            if (!s.fileEnded()) s.readToEnd(options.maxReads);
            result.readCalls = s.readCalls();
            result.ended = s.fileEnded();
            s.close();
        }
    }
    // The inner scope is over, so the record is freed before the events are moved out.
    result.trace = std::move(recorder.events);
    recorder.events.clear();
    return result;
}

RunResult runStream(const FilterRtns &rtns, HostFile *file,
                    const RunOptions &options,
                    std::function<int32_t(size_t)> breakAnswer, bool copyLines) {
    Recorder recorder;
    recorder.breakAnswer = std::move(breakAnswer);
    recorder.copyLines = copyLines;
    return runStream(rtns, file, recorder, options);
}

}  // namespace ras
