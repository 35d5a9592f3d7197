// A hostile host for the filter, shared by the libFuzzer targets and the
// regression test that replays their corpora.
//
// It drives one whole stream through the entry table, over a file held in
// memory, and checks on every input:
//   - the order of what the filter reports: VwStreamSection sends either
//     BreakFileEnd alone or the section kind, the description and the
//     palette; VwStreamRead sends lines, each complete one followed by
//     BreakScanLine, and at the end an optional incomplete line,
//     BreakSectionEnd and BreakFileEnd; a call that stops ends on the
//     BreakScanLine that asked it to;
//   - every line handed to RtnScanLine is the lineBuf the section allocated,
//     and the line (lineSize bytes) lies inside it;
//   - every read asks for at most 65535 bytes into memory that holds them,
//     and every seek is from the start of the file;
//   - the stream ends within a bounded number of VwStreamRead calls, host
//     reads and lines, so that a decoder stuck on a file cut short is caught
//     where it loops rather than by a timeout;
//   - the lines over all calls equal those of a host that reads the header
//     and colour map the same way and then never stops and never fails (the
//     whole-stream target), or, after a save area taken right after
//     VwStreamSection is set back, those of the image from its first line
//     (the save-area target);
//   - before the stream, a VwStreamOpen with another file id is refused and
//     leaves the record and FileInfo as they were, and that record is closed
//     and freed (which needs VwAllocProc to hand out a cleared record).
// Memory errors and leaks are left to the sanitizers the harness runs under.
//
// Inputs
//   whole stream:  [c] [pattern: c & 15 bytes] [file...]
//   save area:     [c] [pattern: c & 15 bytes] [k] [k & 15 records of 22
//                  bytes] [file...]
// Bits of c: 0x10 makes one more VwStreamRead after BreakFileEnd, 0x20
// leaves the section and palette routines at SODummy, 0x40 registers the
// routines after VwStreamOpen rather than before it, 0x80 calls
// VwStreamSection twice.  The host's behaviour is drawn from the
// pattern, one byte per decision and a cursor of its own for each kind of
// decision (answers, reads, seeks, position queries); an empty pattern is a
// well-behaved host that never stops.  A save-area record is
//   [op] [delay] [dataPos:4] [resetWord:2] [reserved:2] [bufPos:4]
//   [bufCount:4] [rleState] [runValue] [runCount:2]      (little-endian)
// applied once `delay & 7` further VwStreamRead calls have been made.

#ifndef RAS_FUZZ_HARNESS_H
#define RAS_FUZZ_HARNESS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "zavov_ras.h"

#if defined(__SANITIZE_ADDRESS__)
#define RAS_HARNESS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAS_HARNESS_ASAN 1
#endif
#endif
#ifdef RAS_HARNESS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace rasfuzz {

using GetRtnsFn = FilterRtns *(*)(FilterRtns *, uint16_t);

// Size of the decoder's input buffer: the most a save area can leave unread.
constexpr uint32_t kReadBufBytes = 128;
// Most output bytes one input byte can yield: a code 80 FF v gives 256 bytes
// for 3, and a save area that stops after the escape or the count can make
// the remaining one or two bytes yield all 256.
constexpr uint64_t kMaxExpansion = 256;
// Most copies a save area can leave owed in RleRun: runCount + 1.
constexpr uint64_t kMaxOwedRun = 65536;

constexpr uint32_t kUser1 = 0x5EC7104Eu;
constexpr uint32_t kUser2 = 0xA11CE5EDu;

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

// Bytes of the input read in order; past the end every read gives zeros.
struct Cursor {
    const uint8_t *p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t le(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint32_t{byte()} << (8 * i);
        return v;
    }
};

struct Pattern {
    const uint8_t *p = nullptr;
    size_t n = 0;
    size_t at[4] = {0, 0, 0, 0};
    enum Kind { Answer, Read, Seek, Tell };
    // The next byte for one kind of decision; 0 (well-behaved) when empty.
    uint8_t next(Kind k) { return n ? p[at[k]++ % n] : 0; }
};

struct SaveRecord {
    uint8_t op;
    uint8_t delay;
    int32_t dataPos;
    uint16_t resetWord;
    uint8_t reserved6[2];
    int32_t bufPos;
    int32_t bufCount;
    uint8_t rleState;
    uint8_t runValue;
    uint16_t runCount;
};
constexpr size_t kSaveRecordBytes = 22;

// ---------------------------------------------------------------------------
// One run of one stream.
// ---------------------------------------------------------------------------

class Run;
inline thread_local Run *tlsRun = nullptr;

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
    void drive(const std::vector<SaveRecord> &records) {
        Run *outer = tlsRun;
        tlsRun = this;
        stream(records);
        tlsRun = outer;
    }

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
    void fail(const std::string &what) {
        if (!failure_.empty()) return;
        failure_ = what;
        fprintf(stderr, "rasfuzz: %s\n", what.c_str());
        fflush(stderr);
        if (trap_) __builtin_trap();
    }

    uint8_t decide(Pattern::Kind k) {
        return calm_ && inRead_ ? 0 : pat_.next(k);
    }

    // ---- the host's file --------------------------------------------------

    static Run *of(HostFile *h) { return reinterpret_cast<File *>(h)->run; }

    static int32_t onRead(HostFile *h, uint8_t *buf, uint32_t count,
                          int32_t *got) {
        Run *r = of(h);
        if (h != &r->file_.base) r->fail("read through a foreign handle");
        if (count > 0xFFFF) r->fail("read of more than 65535 bytes");
        if (++r->segReads_ > r->size_ + r->segCalls_ + 8)
            r->fail("host reads do not end: more reads than bytes and calls");
#ifdef RAS_HARNESS_ASAN
        if (count && __asan_region_is_poisoned(buf, count))
            r->fail("read into a buffer smaller than the request");
#endif
        if (r->failed()) {
            *got = 0;
            return -1;
        }
        int64_t left = r->file_.pos < int64_t(r->size_)
                           ? int64_t(r->size_) - r->file_.pos
                           : 0;
        uint32_t n = count < left ? count : uint32_t(left);
        uint8_t mode = r->decide(Pattern::Read);
        uint8_t amount = r->decide(Pattern::Read);
        int32_t status = 0;
        uint32_t limit = 1 + (count ? amount % count : 0);
        switch (mode >> 5) {
        case 4:
        case 5:  // short read
            if (n > limit) n = limit;
            break;
        case 6:  // failed read that still delivers
            if (n > limit) n = limit;
            status = -1;
            break;
        case 7:  // failed read that delivers all
            status = int32_t(0x80000000u | mode);
            break;
        default:
            break;
        }
        if (n) memcpy(buf, r->data_ + r->file_.pos, n);
        r->file_.pos += n;
        // A failing read at the end of the data stores no count at all.
        if (status == 0 || n > 0) *got = int32_t(n);
        return status;
    }

    static int32_t onSeek(HostFile *h, uint32_t origin, int32_t offset) {
        Run *r = of(h);
        if (origin != 0) r->fail("seek from an origin other than the start");
        bool first = r->seekPending_;
        r->seekPending_ = false;
        if ((r->decide(Pattern::Seek) & 0x08) || offset < 0) {
            // Fails and stays.  A restart whose seek fails, or whose save
            // area holds the -1 of a failed position query, resumes where
            // the file stands rather than at the first line.
            if (first) r->clean_.back() = false;
            return -1;
        }
        r->file_.pos = offset;
        return 0;
    }

    static int32_t onTell(HostFile *h, int32_t *pos) {
        Run *r = of(h);
        if (r->decide(Pattern::Tell) & 0x10) {
            *pos = 0x7EADBEEF;  // a failed query leaves nothing to rely on
            return 5;
        }
        *pos = int32_t(r->file_.pos);
        return 0;
    }

    // ---- output routines ----------------------------------------------------

    static Run *cur(uint32_t u1, uint32_t u2) {
        Run *r = tlsRun;
        if (u1 != kUser1 || u2 != kUser2)
            r->fail("a routine was called without the user values");
        return r;
    }

    static int32_t onBreak(int32_t kind, int32_t zero, uint32_t u1,
                           uint32_t u2) {
        Run *r = cur(u1, u2);
        if (zero != 0) r->fail("RtnBreak with a second argument other than 0");
        switch (kind) {
        case BreakScanLine: {
            if (!r->inRead_) r->fail("BreakScanLine outside VwStreamRead");
            if (r->failed()) {
                r->events_.push_back(Ev::BreakStop);
                return 1;
            }
            static const uint32_t kAnswers[8] = {0, 1,          0, 1,
                                                 2, 0x00010001, 0xFFFFFFFF,
                                                 0x00010000};
            uint32_t a = kAnswers[r->decide(Pattern::Answer) & 7];
            r->events_.push_back((a & 0xFFFF) == 1 ? Ev::BreakStop
                                                   : Ev::BreakLine);
            return int32_t(a);
        }
        case BreakSectionEnd:
            r->events_.push_back(Ev::SectionEnd);
            return 1;  // ignored by the filter
        case BreakFileEnd:
            r->events_.push_back(Ev::FileEnd);
            r->fileEnd_ = true;
            return 1;
        default:
            r->fail("RtnBreak with kind " + std::to_string(kind));
            return 0;
        }
    }

    static void onSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1,
                              uint32_t u2) {
        Run *r = cur(u1, u2);
        if (kind != 4 || a != 0 || b != 0) r->fail("RtnSectionType arguments");
        r->events_.push_back(Ev::SectionType);
    }

    static void onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
        Run *r = cur(u1, u2);
        if (info->recordSize != 52 || info->unitHeight != 1 ||
            info->planeCount != 1 || info->unitWidth != info->imageWidth ||
            (info->imageFlags != 0x20 && info->imageFlags != 0x44))
            r->fail("ImageInfo fields");
        r->events_.push_back(Ev::ImageInfo);
    }

    static void onPaletteBegin(uint32_t u1, uint32_t u2) {
        cur(u1, u2)->events_.push_back(Ev::PaletteBegin);
    }

    static void onPaletteEntry(int32_t red, int32_t green, int32_t blue,
                               uint32_t u1, uint32_t u2) {
        Run *r = cur(u1, u2);
        for (int32_t c : {red, green, blue})
            if (c < -128 || c > 127)
                r->fail("palette component is not a sign-widened byte");
        r->events_.push_back(Ev::PaletteEntry);
    }

    static void onPaletteEnd(uint32_t u1, uint32_t u2) {
        cur(u1, u2)->events_.push_back(Ev::PaletteEnd);
    }

    static void onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2) {
        Run *r = cur(u1, u2);
        if (!r->inRead_) r->fail("RtnScanLine outside VwStreamRead");
        if (line != r->lineBuf_ || r->lineSize_ == 0 ||
            r->lineSize_ > r->lineBufSize_)
            r->fail("line outside the allocated lineBuf");
#ifdef RAS_HARNESS_ASAN
        else if (__asan_region_is_poisoned(const_cast<uint8_t *>(line),
                                           r->lineBufSize_))
            r->fail("lineBuf is not the allocated block it claims to be");
#endif
        // Lines are bounded by what the input can yield: the bytes the
        // segment can consume, each expanded at most kMaxExpansion times,
        // plus what a save area can leave owed.
        uint64_t consumable = r->size_ + (r->segHostile_ ? kReadBufBytes : 0);
        uint64_t output = kMaxExpansion * consumable +
                          (r->segHostile_ ? kMaxOwedRun : 0);
        uint64_t cap = output / (r->lineSize_ ? r->lineSize_ : 1) + 2;
        if (++r->segLines_ > cap)
            r->fail("lines without end: more than the input can yield");
        r->events_.push_back(Ev::Line);
        if (r->failed() || r->extra_) return;
        ++r->lines_;
        r->lineBytes_.insert(r->lineBytes_.end(), line, line + r->lineSize_);
    }

    void registerRoutines() {
        f_.SetSoRtn(RtnBreak, reinterpret_cast<RasRoutine>(&onBreak), proc_);
        f_.SetSoRtn(RtnScanLine, reinterpret_cast<RasRoutine>(&onScanLine),
                    proc_);
        if (!(flags_ & 0x20)) {
            f_.SetSoRtn(RtnSectionType,
                        reinterpret_cast<RasRoutine>(&onSectionType), proc_);
            f_.SetSoRtn(RtnImageInfo,
                        reinterpret_cast<RasRoutine>(&onImageInfo), proc_);
            f_.SetSoRtn(RtnPaletteBegin,
                        reinterpret_cast<RasRoutine>(&onPaletteBegin), proc_);
            f_.SetSoRtn(RtnPaletteEntry,
                        reinterpret_cast<RasRoutine>(&onPaletteEntry), proc_);
            f_.SetSoRtn(RtnPaletteEnd,
                        reinterpret_cast<RasRoutine>(&onPaletteEnd), proc_);
        }
        f_.SetUser(kUser1, kUser2, proc_);
    }

    // ---- the stream -----------------------------------------------------------

    // Checks what one VwStreamSection sent.  True when it described the image.
    bool checkSection(size_t from) {
        std::vector<Ev> ev(events_.begin() + from, events_.end());
        if (ev.size() == 1 && ev[0] == Ev::FileEnd) return false;
        bool quiet = flags_ & 0x20;
        size_t i = 0;
        if (!quiet) {
            if (ev.size() < 2 || ev[0] != Ev::SectionType ||
                ev[1] != Ev::ImageInfo) {
                fail("VwStreamSection sent neither BreakFileEnd alone nor a "
                     "description");
                return false;
            }
            i = 2;
            if (proc_->mapLength > 0) {
                size_t entries = 0;
                if (i < ev.size() && ev[i] == Ev::PaletteBegin) ++i;
                else fail("palette without RtnPaletteBegin");
                while (i < ev.size() && ev[i] == Ev::PaletteEntry) ++i, ++entries;
                if (i < ev.size() && ev[i] == Ev::PaletteEnd) ++i;
                else fail("palette without RtnPaletteEnd");
                if (entries != uint16_t(proc_->mapLength / 3))
                    fail("palette entries differ from the colour map's size");
            }
        }
        if (i != ev.size()) fail("VwStreamSection sent more than a description");
        return true;
    }

    // Checks what one VwStreamRead sent.
    void checkRead(size_t from) {
        size_t n = events_.size();
        for (size_t i = from; i < n; ++i) {
            Ev e = events_[i];
            Ev next = i + 1 < n ? events_[i + 1] : Ev::CallEnd;
            switch (e) {
            case Ev::Line:
                if (next != Ev::BreakLine && next != Ev::BreakStop &&
                    next != Ev::SectionEnd)
                    fail("a line followed by neither BreakScanLine nor "
                         "BreakSectionEnd");
                break;
            case Ev::BreakLine:
                if (next != Ev::Line && next != Ev::SectionEnd)
                    fail("the call went on after BreakScanLine without a line "
                         "or the end");
                if (i == from || events_[i - 1] != Ev::Line)
                    fail("BreakScanLine without a line");
                break;
            case Ev::BreakStop:
                if (next != Ev::CallEnd)
                    fail("the call did not return when the host asked it to");
                if (i == from || events_[i - 1] != Ev::Line)
                    fail("BreakScanLine without a line");
                break;
            case Ev::SectionEnd:
                if (next != Ev::FileEnd)
                    fail("BreakSectionEnd not followed by BreakFileEnd");
                break;
            case Ev::FileEnd:
                if (next != Ev::CallEnd || i == from ||
                    events_[i - 1] != Ev::SectionEnd)
                    fail("BreakFileEnd not right after BreakSectionEnd at the "
                         "end of the call");
                break;
            default:
                fail("a description or palette routine from VwStreamRead");
            }
        }
        // Without a save area set from outside, every call that does not end
        // the stream delivers at least one line.
        if (!fileEnd_ && n == from && !segHostile_)
            fail("a VwStreamRead call that delivered nothing and did not end");
    }

    void section() {
        size_t from = events_.size();
        f_.StreamSection(&file_.base, proc_);
        described_ = checkSection(from);
        fileEnd_ = fileEnd_ || !described_;
        lineBuf_ = proc_->lineBuf;
        lineSize_ = proc_->lineSize;
        lineBufSize_ = proc_->lineBufSize;
        if (described_ && (lineSize_ == 0 || lineSize_ > lineBufSize_ ||
                           !lineBuf_))
            fail("a section described with line sizes the buffer cannot hold");
    }

    // One more VwStreamRead after BreakFileEnd, which no host should make:
    // what it does is the filter's choice, but it must stay inside its
    // buffers, keep the order of the routine calls and return.  Its lines
    // are not the image's.
    void extraRead() {
        size_t from = events_.size();
        segHostile_ = true;  // may deliver nothing without ending
        extra_ = true;
        fileEnd_ = false;
        inRead_ = true;
        f_.StreamRead(&file_.base, proc_);
        inRead_ = false;
        checkRead(from);
        extra_ = false;
    }

    void beginSegment(bool hostile, bool clean) {
        segCalls_ = 0;
        segLines_ = 0;
        segReads_ = 0;
        segHostile_ = hostile;
        seekPending_ = false;
        restartAt_.push_back(lines_);
        clean_.push_back(clean);
    }

    void apply(const SaveRecord &rec, const std::vector<uint8_t> &first) {
        switch (rec.op & 3) {
        case 0:  // the area copied right after VwStreamSection: restart
            f_.SetData(first.data(), proc_);
            beginSegment(false, true);
            seekPending_ = true;
            break;
        case 1:
        case 2: {  // a hostile area, around the stream's own readBuf
            RasSave s;
            f_.GetData(&s, proc_);
            if ((rec.op & 3) == 1) {
                s.dataPos = rec.dataPos;
                s.resetWord = rec.resetWord;
                memcpy(s.reserved6, rec.reserved6, 2);
                s.bufPos = rec.bufPos;
                s.bufCount = rec.bufCount;
            }
            s.rleState = rec.rleState;
            s.runValue = rec.runValue;
            s.runCount = rec.runCount;
            f_.SetData(&s, proc_);
            beginSegment(true, false);
            break;
        }
        default: {  // copied out and set back: changes nothing
            std::vector<uint8_t> area(sizeof(RasSave));
            f_.GetData(area.data(), proc_);
            f_.SetData(area.data(), proc_);
            break;
        }
        }
    }

    // A refused VwStreamOpen changes neither the record nor FileInfo, and
    // the record can still be closed and freed.
    void refusedOpen() {
        RasProc *p = f_.AllocProc();
        if (!p) return;
        std::vector<uint8_t> before(sizeof(RasProc));
        memcpy(before.data(), p, sizeof(RasProc));
        FileInfo info;
        memset(&info, 0x5A, sizeof info);
        if (f_.StreamOpen(&file_.base, RAS_FILE_ID + 1, 0, &info, p) != -1)
            fail("VwStreamOpen accepted a file id other than 1559");
        if (memcmp(before.data(), p, sizeof(RasProc)) != 0)
            fail("a refused VwStreamOpen changed the record");
        const uint8_t *raw = reinterpret_cast<const uint8_t *>(&info);
        for (size_t i = 0; i < sizeof info; ++i)
            if (raw[i] != 0x5A) fail("a refused VwStreamOpen wrote FileInfo");
        f_.StreamClose(&file_.base, p);
        f_.FreeProc(p);
    }

    void stream(const std::vector<SaveRecord> &records) {
        refusedOpen();
        proc_ = f_.AllocProc();
        if (!proc_) return;
        uint32_t local = 0;
        bool late = flags_ & 0x40;
        f_.LocalUp(0x1234, &local, proc_);
        if (local != 0x1234) fail("VwLocalUp did not store its value");
        if (!late) registerRoutines();
        FileInfo info;
        if (f_.StreamOpen(&file_.base, RAS_FILE_ID, 0, &info, proc_) != 0)
            fail("VwStreamOpen refused the file id");
        if (late) registerRoutines();

        section();
        if (flags_ & 0x80) section();
        std::vector<uint8_t> first(sizeof(RasSave));
        f_.GetData(first.data(), proc_);
        beginSegment(false, true);

        size_t next = 0;
        size_t since = 0;  // calls since the last record
        while (!fileEnd_ && !failed()) {
            while (next < records.size() && since >= (records[next].delay & 7u)) {
                apply(records[next++], first);
                since = 0;
            }
            // The bound on the calls: at most the lines delivered plus the
            // bytes of the file plus 2 calls.  Every call that does not end
            // the stream stops after a line, so more calls than that means
            // the decoder neither consumes input nor ends.  A save area set
            // from outside starts the count afresh (it may rewind dataPos
            // to the start of the data), and may leave up to 128 bytes in
            // readBuf with the decoder in RleEscape, where each call can
            // consume one byte and return RasErrEscape without a line: the
            // bound of such a segment adds those 128 calls.  The number of
            // segments is bounded by the records in the input.
            size_t bound = segLines_ + size_ + 2 +
                           (segHostile_ ? kReadBufBytes : 0);
            if (segCalls_ >= bound) {
                fail("the stream did not end within " + std::to_string(bound) +
                     " VwStreamRead calls");
                break;
            }
            size_t from = events_.size();
            inRead_ = true;
            f_.StreamRead(&file_.base, proc_);
            inRead_ = false;
            ++calls_;
            ++segCalls_;
            ++since;
            checkRead(from);
        }
        if ((flags_ & 0x10) && !failed()) extraRead();
        f_.StreamClose(&file_.base, proc_);
        f_.FreeProc(proc_);
        proc_ = nullptr;
    }
};

inline const HostFileOps Run::kOps = {nullptr, &Run::onRead, nullptr,
                                      &Run::onSeek, &Run::onTell};

// ---------------------------------------------------------------------------
// The two targets.
// ---------------------------------------------------------------------------

struct Parsed {
    uint8_t flags = 0;
    Pattern pattern;
    std::vector<SaveRecord> records;
    const uint8_t *file = nullptr;
    size_t size = 0;
};

inline Parsed parse(const uint8_t *data, size_t size, bool withRecords) {
    Parsed p;
    Cursor c{data, size};
    uint8_t head = c.byte();
    p.flags = head & 0xF0;
    size_t n = head & 15;
    if (n > c.n) n = c.n;
    p.pattern.p = c.p;
    p.pattern.n = n;
    c.p += n;
    c.n -= n;
    if (withRecords) {
        size_t k = c.byte() & 15;
        for (size_t i = 0; i < k; ++i) {
            SaveRecord r;
            r.op = c.byte();
            r.delay = c.byte();
            r.dataPos = int32_t(c.le(4));
            r.resetWord = uint16_t(c.le(2));
            r.reserved6[0] = c.byte();
            r.reserved6[1] = c.byte();
            r.bufPos = int32_t(c.le(4));
            r.bufCount = int32_t(c.le(4));
            r.rleState = c.byte();
            r.runValue = c.byte();
            r.runCount = uint16_t(c.le(2));
            p.records.push_back(r);
        }
    }
    p.file = c.p;
    p.size = c.n;
    return p;
}

inline std::string report(bool trap, const std::string &what) {
    if (trap && !what.empty()) {
        fprintf(stderr, "rasfuzz: %s\n", what.c_str());
        fflush(stderr);
        __builtin_trap();
    }
    return what;
}

// The reference: the same host up to the end of VwStreamSection, then one
// that never stops and whose reads never fail, so one call decodes all.
inline std::string reference(Run &ref, bool trap) {
    ref.drive({});
    if (ref.failed()) return "well-behaved host: " + ref.failure();
    if (ref.described() && ref.calls() != 1)
        return report(trap, "a host that never stops needed " +
                                std::to_string(ref.calls()) + " calls");
    return {};
}

// The whole-stream target.  Empty when every check holds.
inline std::string checkStream(GetRtnsFn getRtns, const uint8_t *data,
                               size_t size, bool trap) {
    FilterRtns f;
    memset(&f, 0, sizeof f);
    getRtns(&f, 29);
    Parsed p = parse(data, size, false);

    Run ref(f, p.file, p.size, p.pattern, p.flags, trap, true);
    std::string bad = reference(ref, trap);
    if (!bad.empty()) return bad;

    Run run(f, p.file, p.size, p.pattern, p.flags, trap);
    run.drive({});
    if (run.failed()) return run.failure();
    if (run.lines() != ref.lines() || run.lineBytes() != ref.lineBytes())
        return report(trap, "lines over all calls (" +
                                std::to_string(run.lines()) +
                                ") differ from those of a run that never "
                                "stops (" + std::to_string(ref.lines()) + ")");
    return {};
}

// The save-area target.  Empty when every check holds.
inline std::string checkSave(GetRtnsFn getRtns, const uint8_t *data,
                             size_t size, bool trap) {
    FilterRtns f;
    memset(&f, 0, sizeof f);
    getRtns(&f, 29);
    Parsed p = parse(data, size, true);

    Run ref(f, p.file, p.size, p.pattern, p.flags, trap, true);
    std::string bad = reference(ref, trap);
    if (!bad.empty()) return bad;

    Run run(f, p.file, p.size, p.pattern, p.flags, trap);
    run.drive(p.records);
    if (run.failed()) return run.failure();

    // A segment that began at the first line (after VwStreamSection, or
    // after the area copied right after it was set back) delivers the
    // image's lines from its first one on: a prefix of the reference, all
    // of it when the segment ends the stream.  An incomplete last line keeps
    // in its tail what lineBuf held before; when it is the segment's only
    // line, that is the line before the restart, so only its place is
    // compared.
    const auto &at = run.restartLines();
    size_t ls = run.lineSize();
    for (size_t s = 0; s < at.size(); ++s) {
        if (!run.segmentClean()[s]) continue;
        size_t begin = at[s];
        size_t end = s + 1 < at.size() ? at[s + 1] : run.lines();
        size_t count = end - begin;
        bool last = s + 1 == at.size();
        if (count > ref.lines() || (last && count != ref.lines()))
            return report(trap, "segment " + std::to_string(s) + " delivered " +
                                    std::to_string(count) + " lines, the image "
                                    "has " + std::to_string(ref.lines()));
        size_t compare = count;
        if (s > 0 && count == 1 && count == ref.lines() && last) compare = 0;
        if (compare && memcmp(run.lineBytes().data() + begin * ls,
                              ref.lineBytes().data(), compare * ls) != 0)
            return report(trap, "segment " + std::to_string(s) +
                                    " differs from the image's lines");
    }
    return {};
}

}  // namespace rasfuzz

#endif  // RAS_FUZZ_HARNESS_H
