// One run of one stream through the fuzzers' hostile host (harness.h lists
// what it checks): the host's file over the input's bytes, the output
// routines, and the checks of the order and bounds of what the filter
// reports, as the stream is driven to its end.
#ifndef RAS_FUZZ_RUN_H
#define RAS_FUZZ_RUN_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "input.h"
#include "zavov_ras.h"

namespace rasfuzz {

// What the filter reported, in order.
enum class Ev : uint8_t {
    SectionType,
    ImageInfo,
    PaletteBegin,
    PaletteEntry,
    PaletteEnd,
    Line,
    BreakLine,  // BreakScanLine, answered "go on"
    BreakStop,  // BreakScanLine, answered "return now"
    SectionEnd,
    FileEnd,
    CallEnd,    // marker: an entry point returned
};

class Run {
  public:
    // A calm run follows the pattern only outside VwStreamRead, so that it
    // reads the same header and colour map, and inside it never stops and
    // never fails: the reference for the lines.
    Run(const FilterRtns &f, const uint8_t *file, size_t size, Pattern pat,
        uint8_t flags, bool trap, bool calm = false)
        : f_(f), data_(file), size_(size), pat_(pat), flags_(flags),
          trap_(trap), calm_(calm) {
        file_.base.ops = &kOps;
        file_.run = this;
    }

    // The failure, or empty.
    const std::string &failure() const { return failure_; }
    bool failed() const { return !failure_.empty(); }
    // Bytes of every line delivered, lineSize each, in order.
    const std::vector<uint8_t> &lineBytes() const { return lineBytes_; }
    size_t lines() const { return lines_; }
    bool described() const { return described_; }
    uint16_t lineSize() const { return lineSize_; }
    const std::vector<size_t> &restartLines() const { return restartAt_; }
    const std::vector<bool> &segmentClean() const { return clean_; }
    size_t calls() const { return calls_; }

    // Drives the stream to its end, setting save areas from the records
    // between the calls of VwStreamRead.
    void drive(const std::vector<SaveRecord> &records);

  private:
    struct File {
        HostFile base;
        Run *run;
        int64_t pos = 0;
    };
    static const HostFileOps kOps;

    const FilterRtns &f_;
    const uint8_t *data_;
    size_t size_;
    Pattern pat_;
    uint8_t flags_;
    bool trap_;
    bool calm_;
    File file_;
    RasProc *proc_ = nullptr;

    std::string failure_;
    std::vector<Ev> events_;
    std::vector<uint8_t> lineBytes_;
    size_t lines_ = 0;
    size_t calls_ = 0;
    bool described_ = false;
    bool fileEnd_ = false;
    bool inRead_ = false;
    bool extra_ = false;  // the call after BreakFileEnd is under way

    // What the last VwStreamSection left: the buffer lines must come from.
    const uint8_t *lineBuf_ = nullptr;
    uint16_t lineSize_ = 0;
    uint16_t lineBufSize_ = 0;

    // The current segment: from VwStreamSection, or from the last save area
    // set from outside, to the end.
    size_t segCalls_ = 0;
    size_t segLines_ = 0;
    size_t segReads_ = 0;
    bool segHostile_ = false;
    bool seekPending_ = false;  // the segment's first seek is yet to come
    std::vector<size_t> restartAt_;  // line index where each segment began
    std::vector<bool> clean_;        // whether it began at the first line

    // The first failure is printed at once: a decoder that then loops
    // inside one call, where no check can stop it, has said why.
    void fail(const std::string &what);
    uint8_t decide(Pattern::Kind k);

    // ---- the host's file --------------------------------------------------

    static Run *of(HostFile *h) { return reinterpret_cast<File *>(h)->run; }

    static int32_t onRead(HostFile *h, uint8_t *buf, uint32_t count,
                          int32_t *got);
    static int32_t onSeek(HostFile *h, uint32_t origin, int32_t offset);
    static int32_t onTell(HostFile *h, int32_t *pos);

    // ---- output routines ----------------------------------------------------

    static Run *cur(uint32_t u1, uint32_t u2);
    static int32_t onBreak(int32_t kind, int32_t zero, uint32_t u1,
                           uint32_t u2);
    static void onSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1,
                              uint32_t u2);
    static void onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2);
    static void onPaletteBegin(uint32_t u1, uint32_t u2);
    static void onPaletteEntry(int32_t red, int32_t green, int32_t blue,
                               uint32_t u1, uint32_t u2);
    static void onPaletteEnd(uint32_t u1, uint32_t u2);
    static void onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2);
    void registerRoutines();

    // ---- the stream -----------------------------------------------------------

    // Checks what one VwStreamSection sent.  True when it described the image.
    bool checkSection(size_t from);

    // Checks what one VwStreamRead sent.
    void checkRead(size_t from);
    void section();

    // One more VwStreamRead after BreakFileEnd, which no host should make:
    // what it does is the filter's choice, but it must stay inside its
    // buffers, keep the order of the routine calls and return.  Its lines
    // are not the image's.
    void extraRead();
    void beginSegment(bool hostile, bool clean);

    void apply(const SaveRecord &rec, const std::vector<uint8_t> &first);

    // A refused VwStreamOpen changes neither the record nor FileInfo, and
    // the record can still be closed and freed.
    void refusedOpen();

    void stream(const std::vector<SaveRecord> &records);
};

}  // namespace rasfuzz

#endif  // RAS_FUZZ_RUN_H
