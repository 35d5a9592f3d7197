// Recording output routines: one static routine per routine id the filter
// calls, each appending what it received to the trace of the Recorder that
// user1 names.
//
// user1 is 32 bits wide in every build, so it cannot carry a pointer on
// x86-64; it carries the Recorder's key instead, which a small thread-safe
// registry maps back to the Recorder.  user2 is the host's own.
#ifndef RAS_HOST_RECORDER_H
#define RAS_HOST_RECORDER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/core/trace_lines.h"
#include "zavov_ras.h"

namespace ras {

// One call of an output routine.
struct Event {
    int32_t id = 0;              // routine id: RtnBreak, RtnScanLine, ...
    std::vector<uint32_t> args;  // the 32-bit arguments, in order (no pointers)
    uint32_t user1 = 0;
    uint32_t user2 = 0;
    uintptr_t address = 0;       // RtnImageInfo, RtnScanLine: the pointer given
    std::vector<uint8_t> bytes;  // RtnImageInfo: its 52 bytes; RtnScanLine:
                                 // the line (when copyLines is set)
    uint32_t lineSize = 0;       // RtnScanLine: the record's lineSize then
    int32_t answer = 0;          // RtnBreak: what the recorder answered
    size_t call = 0;             // the recorder's callTag at the time

    bool isBreak(int32_t kind) const {
        return id == RtnBreak && !args.empty() && int32_t(args[0]) == kind;
    }
};

class Recorder {
public:
    // Registers the recorder under a fresh key.
    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // The value passed as user1.
    uint32_t key() const { return key_; }

    // Prepares a record: VwLocalUp(localValue, &local), VwSetSoRtn for the
    // seven routines the filter calls, then VwSetUser(key(), user2).  With
    // everyId, every other id from 1 to 118 gets a routine of its own that
    // only counts its calls (see unexpectedCalls).  Remembers proc, whose
    // lineSize the scan-line routine reads.
    void attach(const FilterRtns &rtns, RasProc *proc, uint32_t user2 = 0,
                bool everyId = false);
    // Registers only (no VwLocalUp, no VwSetUser); for tests that order the
    // calls themselves.
    void registerRoutines(const FilterRtns &rtns, RasProc *proc,
                          bool everyId = false);
    // The record the scan-line routine reads lineSize from.
    void setProc(const RasProc *proc) { proc_ = proc; }

    // The answer to RtnBreak(BreakScanLine): called with the index of that
    // break among all BreakScanLine breaks so far (0 for the first).  Unset:
    // 0.  Other kinds are answered 0.
    std::function<int32_t(size_t lineIndex)> breakAnswer;
    // Convenience: answer pattern[i % size] (empty: always 0).
    void answerPattern(std::vector<int32_t> pattern);

    // Copy each line's bytes into its event (else only lineSize and address).
    bool copyLines = true;
    // Stored into each event; the driver sets it to the number of the
    // VwStreamRead under way (0 during VwStreamSection).
    size_t callTag = 0;

    std::vector<Event> events;
    size_t scanLineBreaks() const { return lineBreaks_; }
    size_t fileEnds() const { return fileEnds_; }
    void clear();

    // Routine calls whose user1 named no live recorder, in all threads.
    static size_t strayCalls();
    // Calls, in all threads, of the counting routine registered for an id
    // the filter never calls (attach with everyId).
    static size_t unexpectedCalls(int id);

    // The routines, for hosts that register them by hand.
    static int32_t onBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2);
    static void onSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1,
                              uint32_t u2);
    static void onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2);
    static void onPaletteBegin(uint32_t u1, uint32_t u2);
    static void onPaletteEntry(int32_t r, int32_t g, int32_t b, uint32_t u1,
                               uint32_t u2);
    static void onPaletteEnd(uint32_t u1, uint32_t u2);
    static void onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2);

    // Used by the routines.
    void record(Event e);
    static Recorder *find(uint32_t key);

private:
    uint32_t key_ = 0;
    const RasProc *proc_ = nullptr;
    size_t lineBreaks_ = 0;
    size_t fileEnds_ = 0;
};

// ---- Looking at traces -------------------------------------------------------

// FNV-1a, 32 bits (trace_lines.h), of a whole vector.
inline uint32_t fnv1a32(const std::vector<uint8_t> &v) {
    return fnv1a32(v.data(), v.size());
}

// One event on one line (trace_lines.h), without a newline, e.g.
//   read 1: RtnBreak(BreakScanLine, 0) -> 0 user 0x52410001 0x00000000
//   read 1: RtnScanLine(640 bytes, fnv1a 0x1c2d3e4f) user ...
//   section: RtnImageInfo(52, 0x20, 640, 480, 640, 1, 8, 1, 0, 0) user ...
std::string formatEvent(const Event &e);
// Every event, one per line.
void printTrace(std::ostream &out, const std::vector<Event> &events);

// The line bytes of every RtnScanLine, in order.
std::vector<std::vector<uint8_t>> lines(const std::vector<Event> &events);
// The events of one routine id.
std::vector<Event> only(const std::vector<Event> &events, int32_t id);

}  // namespace ras

#endif
