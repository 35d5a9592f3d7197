#include "run.h"

#include <stdio.h>
#include <string.h>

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

namespace {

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

// The run whose stream is being driven on this thread: the output routines
// find it here (they get only the user values).
thread_local Run *tlsRun = nullptr;

}  // namespace

const HostFileOps Run::kOps = {nullptr, &Run::onRead, nullptr, &Run::onSeek, &Run::onTell};

void Run::drive(const std::vector<SaveRecord> &records) {
    Run *outer = tlsRun;
    tlsRun = this;
    stream(records);
    tlsRun = outer;
}

void Run::fail(const std::string &what) {
    if (!failure_.empty()) return;
    failure_ = what;
    fprintf(stderr, "rasfuzz: %s\n", what.c_str());
    fflush(stderr);
    if (trap_) __builtin_trap();
}

uint8_t Run::decide(Pattern::Kind k) {
    return calm_ && inRead_ ? 0 : pat_.next(k);
}

int32_t Run::onRead(HostFile *h, uint8_t *buf, uint32_t count, int32_t *got) {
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

int32_t Run::onSeek(HostFile *h, uint32_t origin, int32_t offset) {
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

int32_t Run::onTell(HostFile *h, int32_t *pos) {
    Run *r = of(h);
    if (r->decide(Pattern::Tell) & 0x10) {
        *pos = 0x7EADBEEF;  // a failed query leaves nothing to rely on
        return 5;
    }
    *pos = int32_t(r->file_.pos);
    return 0;
}

Run *Run::cur(uint32_t u1, uint32_t u2) {
    Run *r = tlsRun;
    if (u1 != kUser1 || u2 != kUser2)
        r->fail("a routine was called without the user values");
    return r;
}

int32_t Run::onBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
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

void Run::onSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1, uint32_t u2) {
    Run *r = cur(u1, u2);
    if (kind != 4 || a != 0 || b != 0) r->fail("RtnSectionType arguments");
    r->events_.push_back(Ev::SectionType);
}

void Run::onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
    Run *r = cur(u1, u2);
    if (info->recordSize != 52 || info->unitHeight != 1 ||
        info->planeCount != 1 || info->unitWidth != info->imageWidth ||
        (info->imageFlags != 0x20 && info->imageFlags != 0x44))
        r->fail("ImageInfo fields");
    r->events_.push_back(Ev::ImageInfo);
}

void Run::onPaletteBegin(uint32_t u1, uint32_t u2) {
    cur(u1, u2)->events_.push_back(Ev::PaletteBegin);
}

void Run::onPaletteEntry(int32_t red, int32_t green, int32_t blue, uint32_t u1,
                         uint32_t u2) {
    Run *r = cur(u1, u2);
    for (int32_t c : {red, green, blue})
        if (c < -128 || c > 127)
            r->fail("palette component is not a sign-widened byte");
    r->events_.push_back(Ev::PaletteEntry);
}

void Run::onPaletteEnd(uint32_t u1, uint32_t u2) {
    cur(u1, u2)->events_.push_back(Ev::PaletteEnd);
}

void Run::onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2) {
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

void Run::registerRoutines() {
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

bool Run::checkSection(size_t from) {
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

void Run::checkRead(size_t from) {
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

void Run::section() {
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

void Run::extraRead() {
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

void Run::beginSegment(bool hostile, bool clean) {
    segCalls_ = 0;
    segLines_ = 0;
    segReads_ = 0;
    segHostile_ = hostile;
    seekPending_ = false;
    restartAt_.push_back(lines_);
    clean_.push_back(clean);
}

void Run::apply(const SaveRecord &rec, const std::vector<uint8_t> &first) {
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

void Run::refusedOpen() {
    RasProc *p = f_.AllocProc();
    if (!p) return;
    std::vector<uint8_t> before(sizeof(RasProc));
    memcpy(before.data(), p, sizeof(RasProc));
    FileInfo info;
    memset(&info, 0x5A, sizeof info);
    if (f_.StreamOpen(&file_.base, RAS_FILE_ID + 1, 0, &info, p) != RAS_OPEN_REFUSED)
        fail("VwStreamOpen accepted a file id other than 1559");
    if (memcmp(before.data(), p, sizeof(RasProc)) != 0)
        fail("a refused VwStreamOpen changed the record");
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        if (raw[i] != 0x5A) fail("a refused VwStreamOpen wrote FileInfo");
    f_.StreamClose(&file_.base, p);
    f_.FreeProc(p);
}

void Run::stream(const std::vector<SaveRecord> &records) {
    refusedOpen();
    proc_ = f_.AllocProc();
    if (!proc_) return;
    uint32_t local = 0;
    bool late = flags_ & 0x40;
    f_.LocalUp(0x1234, &local, proc_);
    if (local != 0x1234) fail("VwLocalUp did not store its value");
    if (!late) registerRoutines();
    FileInfo info;
    if (f_.StreamOpen(&file_.base, RAS_FILE_ID, 0, &info, proc_) != RAS_OPEN_ACCEPTED)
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

}  // namespace rasfuzz
