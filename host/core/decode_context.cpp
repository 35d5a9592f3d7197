/*
 * Drives the raster filter over one file, given whole (setBytes, setFile) or in pieces (push,
 * endBytes), and turns its callbacks into facts, lines and an account. The first step() that gets
 * far enough opens the stream and ends at Described; beginPicture() is accepted only then, and
 * later steps deliver the lines. The filter's routines carry a 32-bit key that leads back to the
 * context, which records what they report in facts_ and hands each line to sink_ and picture_. The
 * answer to a line break decides whether the filter goes on or returns from its read, which is how
 * pausing, stopping and waiting for bytes work. In push mode a read that may run short is tried on
 * filler bytes and undone if it used them.
 */
#include "host/core/decode_context.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "host/core/position.h"
#include "host/core/trace_lines.h"

namespace ras {

ImageLayout StreamFacts::layout() const {
    ImageLayout l;
    l.width = uint32_t(imageInfo.imageWidth);
    l.height = uint32_t(imageInfo.imageHeight);
    l.depth = imageInfo.bitsPerPixel;
    l.type = header.type;
    l.hasPalette = paletteSeen;
    l.palette = palette;
    return l;
}

// Without an ImageInfo the sizes keep their zero defaults, so described() can tell a filter that
// sent only BreakFileEnd by `seen` alone.
Description StreamFacts::description() const {
    Description d;
    d.seen = imageInfoSeen;
    if (!imageInfoSeen) return d;
    d.width = uint32_t(imageInfo.imageWidth);
    d.height = uint32_t(imageInfo.imageHeight);
    d.depth = imageInfo.bitsPerPixel;
    return d;
}

namespace {

// ---- user1 -> context -------------------------------------------------------
//
// user1 is 32 bits wide in every build, so it cannot carry a pointer on
// x86-64: it carries a key, the index of a slot in a table of contexts, in
// chunks made as they are needed and kept for the life of the process.
// Keys start away from 0 and small numbers, so that a stray user1 names no
// context; a context that ends frees its slot for the next.
constexpr uint32_t kKeyBase = 0x52410001u;
// Together these allow 64 * 1024 = 65536 contexts alive at once.
constexpr size_t kChunkSlots = 1024, kChunks = 64;
using Slot = std::atomic<DecodeContext *>;
// Static storage starts as null pointers; claimKey() fills a chunk in when a search first reaches
// it.
std::atomic<Slot *> gChunks[kChunks];

// Takes the first free slot without a lock, so several threads may create contexts at once. Slot 5
// of chunk 1 gives kKeyBase + 1029, which slotOf() splits again by division and remainder.
uint32_t claimKey(DecodeContext *context) {
    for (size_t i = 0; i < kChunks; i++) {
        Slot *chunk = gChunks[i].load(std::memory_order_acquire);
        if (!chunk) {
            Slot *fresh = new Slot[kChunkSlots];
            // The slots must hold null before the chunk is published, because another thread may
            // search it at once.
            for (size_t j = 0; j < kChunkSlots; j++) fresh[j].store(nullptr);
            // Two threads may both find the chunk missing. The loser's exchange fails and loads
            // the winner's pointer into `chunk`, so it deletes its own array and goes on with the
            // shared one.
            if (gChunks[i].compare_exchange_strong(chunk, fresh, std::memory_order_acq_rel))
                chunk = fresh;
            else
                delete[] fresh;
        }
        for (size_t j = 0; j < kChunkSlots; j++) {
            DecodeContext *expected = nullptr;
            // The relaxed load only skips occupied slots cheaply; the exchange decides who owns
            // the slot.
            if (chunk[j].load(std::memory_order_relaxed) == nullptr &&
                chunk[j].compare_exchange_strong(expected, context, std::memory_order_acq_rel))
                return kKeyBase + uint32_t(i * kChunkSlots + j);
        }
    }
    // With every slot taken the key is 0, which lies below kKeyBase, so slotOf() finds nothing for
    // it.
    return 0;
}

// Accepts kKeyBase up to kKeyBase + 65535 and gives null for any other key, or for one in a chunk
// not yet made.
Slot *slotOf(uint32_t key) {
    uint32_t index = key - kKeyBase;
    if (key < kKeyBase || index >= kChunks * kChunkSlots) return nullptr;
    Slot *chunk = gChunks[index / kChunkSlots].load(std::memory_order_acquire);
    return chunk ? &chunk[index % kChunkSlots] : nullptr;
}

// Only the slot is emptied. The chunk stays, since another thread may be reading it, and a later
// context may get the same key.
void releaseKey(uint32_t key) {
    if (Slot *s = slotOf(key)) s->store(nullptr, std::memory_order_release);
}

// Filler for a read that finds no pushed byte: escape codes of 256 copies,
// so that byte-encoded data fills the rest of its line from few bytes.
constexpr uint8_t kFiller[3] = {0x80, 0xFF, 0x00};

}  // namespace

// ---- The output routines ----------------------------------------------------

struct DecodeContext::Routines {
    // Null for a key that names no live context. Each output routine then returns without touching
    // anything, and onBreak answers 0.
    static DecodeContext *find(uint32_t key) {
        Slot *s = slotOf(key);
        return s ? s->load(std::memory_order_acquire) : nullptr;
    }
    static bool traced(DecodeContext *c) { return c->tracing(); }

    static int32_t onBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
        DecodeContext *c = find(u1);
        if (!c) return 0;
        int32_t answer = c->onBreak(kind, zero);
        // Traced after the context has decided, because the trace line includes the answer.
        if (traced(c)) c->trace(traceBreak(c->phaseName_, kind, zero, answer, u1, u2));
        return answer;
    }
    static void onSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1, uint32_t u2) {
        DecodeContext *c = find(u1);
        if (!c) return;
        const int32_t args[3] = {kind, a, b};
        if (traced(c)) c->trace(traceRoutine(c->phaseName_, RtnSectionType, args, 3, u1, u2));
        c->facts_.sectionTypeSeen = true;
        for (int i = 0; i < 3; i++) c->facts_.sectionType[i] = args[i];
    }
    static void onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
        DecodeContext *c = find(u1);
        if (!c) return;
        if (traced(c)) c->trace(traceImageInfo(c->phaseName_, info, u1, u2));
        // A null info is traced but leaves imageInfoSeen false, as if no description had come.
        if (!info) return;
        c->facts_.imageInfoSeen = true;
        c->facts_.imageInfo = *info;
    }
    static void onPaletteBegin(uint32_t u1, uint32_t u2) {
        DecodeContext *c = find(u1);
        if (!c) return;
        if (traced(c)) c->trace(traceRoutine(c->phaseName_, RtnPaletteBegin, nullptr, 0, u1, u2));
        // Set before any entry arrives, so an empty palette still counts as seen. Clearing makes a
        // second palette replace the first instead of extending it.
        c->facts_.paletteSeen = true;
        c->facts_.palette.clear();
    }
    static void onPaletteEntry(int32_t r, int32_t g, int32_t b, uint32_t u1, uint32_t u2) {
        DecodeContext *c = find(u1);
        if (!c) return;
        const int32_t args[3] = {r, g, b};
        if (traced(c)) c->trace(traceRoutine(c->phaseName_, RtnPaletteEntry, args, 3, u1, u2));
        // Only the low 8 bits of each component are kept: 256 would become 0.
        c->facts_.palette.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
    }
    static void onPaletteEnd(uint32_t u1, uint32_t u2) {
        DecodeContext *c = find(u1);
        if (!c) return;
        if (traced(c)) c->trace(traceRoutine(c->phaseName_, RtnPaletteEnd, nullptr, 0, u1, u2));
    }
    // The trace comes before the bookkeeping, so it also shows lines that
    // DecodeContext::onScanLine() then drops, such as those made from filler.
    static void onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2) {
        DecodeContext *c = find(u1);
        if (!c) return;
        if (traced(c)) {
            const RasProc *p = c->proc_;
            size_t n = p ? p->lineSize : 0;
            // Never read past the line buffer, whatever lineSize says.
            if (p && line == p->lineBuf && n > p->lineBufSize) n = p->lineBufSize;
            c->trace(traceScanLine(c->phaseName_, p ? p->lineSize : 0, n ? line : nullptr, n,
                                   u1, u2));
        }
        c->onScanLine(line);
    }

    // ---- The file handles.
    static int32_t memoryRead(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
        // The cast from the filter's handle holds only while `base` is the first member of
        // MemoryFile; the window and trace handles rely on the same layout.
        MemoryFile &f = *reinterpret_cast<MemoryFile *>(file);
        // The comparison keeps the subtraction from wrapping when the position is at or beyond the
        // end; the read then gives 0 bytes with status 0.
        uint64_t n = f.pos < f.size ? f.size - f.pos : 0;
        if (count < n) n = count;
        // maxRead shortens only the reads made inside StreamRead, not those of opening or of the
        // section. With maxRead 100, a request for 512 bytes gets at most 100; 0 sets no limit.
        const uint32_t most = f.owner->settings_.maxRead;
        if (most && f.owner->inRead_ && n > most) n = most;
        if (n) memcpy(buf, f.data + f.pos, size_t(n));
        f.pos += n;
        *got = int32_t(n);
        return 0;
    }
    static int32_t memorySeek(HostFile *file, uint32_t origin, int32_t offset) {
        MemoryFile &f = *reinterpret_cast<MemoryFile *>(file);
        int err = 0;
        return seekPosition(f.pos, f.size, origin, offset, err);
    }
    static int32_t memoryTell(HostFile *file, int32_t *pos) {
        int err = 0;
        return tellPosition(reinterpret_cast<MemoryFile *>(file)->pos, pos, err);
    }

    // Positions are offsets in the file, not in the kept bytes. A read that crosses the end of the
    // window comes back short; the next one, starting at the end, gets filler, or 0 bytes once
    // endBytes() was called. The status is 0 in each case: trouble is told to decodePush() through
    // overran and readBehind.
    static int32_t windowRead(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
        WindowFile &f = *reinterpret_cast<WindowFile *>(file);
        *got = 0;
        if (count == 0) return 0;
        if (f.pos < f.start) {
            // Bytes no longer kept: filler, and the stream fails.
            f.readBehind = true;
            f.overran = true;
        } else if (f.pos < f.end()) {
            uint64_t n = f.end() - f.pos;
            if (n > count) n = count;
            memcpy(buf, f.at(f.pos), size_t(n));
            f.pos += n;
            *got = int32_t(n);
            return 0;
        } else if (f.ended) {
            return 0;
        } else {
            f.overran = true;
        }
        // Indexing by file position keeps the three-byte cycle whole across separate reads: one
        // starting at offset 100 begins with kFiller[1], because 100 % 3 is 1.
        for (uint32_t i = 0; i < count; i++) buf[i] = kFiller[(f.pos + i) % 3];
        f.pos += count;
        *got = int32_t(count);
        return 0;
    }
    static int32_t windowSeek(HostFile *file, uint32_t origin, int32_t offset) {
        WindowFile &f = *reinterpret_cast<WindowFile *>(file);
        int err = 0;
        return seekPosition(f.pos, f.end(), origin, offset, err);
    }
    static int32_t windowTell(HostFile *file, int32_t *pos) {
        int err = 0;
        return tellPosition(reinterpret_cast<WindowFile *>(file)->pos, pos, err);
    }

    // A handle that prints each file operation and passes it on.
    static int32_t traceRead(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
        TraceFile &t = *reinterpret_cast<TraceFile *>(file);
        // The inner handle runs first, so the trace shows the count and status the filter really
        // gets. Going through inner->ops lets it wrap a host's own handle as well as the two kinds
        // here.
        int32_t status = t.inner->ops->read(t.inner, buf, count, got);
        if (t.owner->tracing())
            t.owner->trace(traceFileRead(t.owner->phaseName_, count, *got, status));
        return status;
    }
    static int32_t traceSeek(HostFile *file, uint32_t origin, int32_t offset) {
        TraceFile &t = *reinterpret_cast<TraceFile *>(file);
        int32_t status = t.inner->ops->seek(t.inner, origin, offset);
        if (t.owner->tracing())
            t.owner->trace(traceFileSeek(t.owner->phaseName_, origin, offset, status));
        return status;
    }
    static int32_t traceTell(HostFile *file, int32_t *pos) {
        TraceFile &t = *reinterpret_cast<TraceFile *>(file);
        int32_t status = t.inner->ops->tell(t.inner, pos);
        if (t.owner->tracing())
            t.owner->trace(traceFileTell(t.owner->phaseName_, status, *pos));
        return status;
    }
};

namespace {
// The entries follow the order of HostFileOps. The null ones are operations these handles do not
// provide.
const HostFileOps kMemoryOps = {nullptr, &DecodeContext::Routines::memoryRead, nullptr,
                                &DecodeContext::Routines::memorySeek,
                                &DecodeContext::Routines::memoryTell};
const HostFileOps kWindowOps = {nullptr, &DecodeContext::Routines::windowRead, nullptr,
                                &DecodeContext::Routines::windowSeek,
                                &DecodeContext::Routines::windowTell};
const HostFileOps kTraceOps = {nullptr, &DecodeContext::Routines::traceRead, nullptr,
                               &DecodeContext::Routines::traceSeek,
                               &DecodeContext::Routines::traceTell};
}  // namespace

DecodeContext::WindowFile::WindowFile() { base.ops = &kWindowOps; }

// Copies the bytes, so the caller may reuse its buffer. Pointers into the window do not survive
// this call, since the storage may move.
void DecodeContext::WindowFile::push(const uint8_t *data, size_t size) {
    if (size == 0) return;
    // Move the kept bytes to the front before the storage would have to grow.
    if (head > 0 && bytes.size() + size > bytes.capacity()) {
        // With capacity 4096, 4000 bytes stored and 3000 of them discarded, a push of 200 moves
        // the 1000 kept bytes down and then fits. `start` is unchanged, because the erased bytes
        // lay before it.
        bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(head));
        head = 0;
    }
    bytes.insert(bytes.end(), data, data + size);
}

// Forgets bytes by moving `head`, leaving the costly shift to push(). From start 100 with 50 bytes
// kept, discarding before 120 adds 20 to head and makes start 120. An offset at or before start
// does nothing, and one past the end is cut to the end, so head never passes the stored bytes.
void DecodeContext::WindowFile::discardBefore(uint64_t offset) {
    if (offset <= start) return;
    if (offset > end()) offset = end();
    head += size_t(offset - start);
    start = offset;
    if (head == bytes.size()) {
        bytes.clear();
        head = 0;
    }
}

// ---- The context ------------------------------------------------------------

DecodeContext::DecodeContext(const FilterRtns &rtns, DecodeSettings settings)
    : rtns_(rtns), settings_(std::move(settings)) {
    // The table and both handles hold this object's address, so a context must stay where it was
    // built.
    key_ = claimKey(this);
    memory_.base.ops = &kMemoryOps;
    memory_.owner = this;
    traceFile_.base.ops = &kTraceOps;
    traceFile_.owner = this;
}

DecodeContext::~DecodeContext() {
    // The stream is closed while the key is still valid, so that a routine called during closing
    // finds this context.
    closeStream();
    releaseKey(key_);
}

// Keeps the pointer, not a copy: the bytes must stay in place until the stream is closed.
void DecodeContext::setBytes(const uint8_t *data, size_t size) {
    mode_ = Mode::Whole;
    memory_.data = data;
    memory_.size = size;
    memory_.pos = 0;
    file_ = &memory_.base;
    facts_.fileSize = size;
    facts_.header = readHeader(data, size);
}

// The handle is used again when the stream closes, so it must outlive the decoding. The header
// comes from the caller, as nothing is read here.
void DecodeContext::setFile(HostFile *file, uint64_t size, const SunHeader &header) {
    mode_ = Mode::Whole;
    file_ = file;
    facts_.fileSize = size;
    facts_.header = header;
}

void DecodeContext::push(const uint8_t *data, size_t size) {
    mode_ = Mode::Push;
    file_ = &window_.base;
    // Once decoding is done nothing will read more bytes, so they are dropped and fileSize stays
    // as it was.
    if (phase_ == Phase::Done) return;
    window_.push(data, size);
    // Until endBytes() this is only the size so far, which is why decodePush() uses the read limit
    // only on the final bytes.
    facts_.fileSize = window_.end();
}

// From here a read at the end of the window gives 0 bytes instead of filler. It is needed even
// when nothing was pushed: it sets file_, without which step() would keep asking for bytes.
void DecodeContext::endBytes() {
    mode_ = Mode::Push;
    file_ = &window_.base;
    window_.ended = true;
}

Progress DecodeContext::fail(const Message &m) {
    // The first refusal stays, such as one from screen() that runRefused let pass; a later failure
    // ends the stream without replacing it.
    if (!refusal_) refusal_ = m;
    return finishStream(Progress::Failed);
}

// Remembers the outcome, which step() repeats on each later call.
Progress DecodeContext::finishStream(Progress how) {
    closeStream();
    phase_ = Phase::Done;
    end_ = how;
    return how;
}

// Can be called again without effect, because proc_ is null afterwards. A record whose StreamOpen
// failed is freed without StreamClose.
void DecodeContext::closeStream() {
    if (!proc_) return;
    phaseName_ = "close";
    if (opened_) {
        rtns_.StreamClose(file_, proc_);
        trace(traceClose());
    }
    rtns_.FreeProc(proc_);
    if (opened_) trace(traceFree());
    proc_ = nullptr;
    opened_ = false;
}

void DecodeContext::abandon() {
    if (phase_ != Phase::Done) finishStream(Progress::Stopped);
}

// A refusal stands alone, without notes. The notes judge the lines counted so far, so they
// describe the file only once the stream has ended.
Account DecodeContext::account() const {
    Account a;
    a.refusal = refusal_;
    if (a.refusal || !facts_.imageInfoSeen) return a;
    const uint32_t height = facts_.description().height;
    a.notes = dataNotes(height, facts_.lineCount());
    a.partial = dataEndedEarly(height, facts_.lineCount());
    return a;
}

// Shrinks but never enlarges, and treats each side by itself. For an 800 x 600 image, asking 400 x
// 0 gives 400 x 600, since 0 or less means the image's own side; asking 400 x 900 exceeds the
// height, so the picture stays 800 x 600.
ViewerPicture viewerPicture(const Description &image, int64_t askedWidth, int64_t askedHeight) {
    ViewerPicture v;
    const uint32_t width = image.width, height = image.height;
    // The cap comes before the narrowing: 4294967296 would otherwise wrap to 0.
    v.askedWidth = askedWidth > 0 ? uint32_t(std::min<int64_t>(askedWidth, UINT32_MAX)) : width;
    v.askedHeight = askedHeight > 0 ? uint32_t(std::min<int64_t>(askedHeight, UINT32_MAX)) : height;
    v.scaled = v.askedWidth <= width && v.askedHeight <= height &&
               (v.askedWidth < width || v.askedHeight < height);
    v.width = v.scaled ? v.askedWidth : width;
    v.height = v.scaled ? v.askedHeight : height;
    v.request.kind = PixelKind::Rgb;
    v.request.detectPad = true;
    // Zero in the request stands for no scaling.
    v.request.width = v.scaled ? v.width : 0;
    v.request.height = v.scaled ? v.height : 0;
    return v;
}

Status DecodeContext::beginPicture(const PictureRequest &r, RowTarget *target) {
    // The window for this call is short: the next step() moves the phase on to Lines.
    if (phase_ != Phase::Described) return Code::PictureUnasked;
    Status begun = picture_.begin(facts_.layout(), r.kind, r.options, r.detectPad, target,
                                  r.width, r.height);
    pictureBegun_ = begun.ok();
    // A refusal of the image is the file's own; a kind or size it cannot
    // take is the host's request.
    if (!pictureBegun_ && picture_.error()) refusal_ = picture_.error();
    return begun;
}

// ---- Stepping -----------------------------------------------------------------

Progress DecodeContext::step(const StepLimit &limit) {
    // Runs until something needs the host: bytes, the description, a pause or the end. No picture
    // lines are delivered by the step that opens the stream, so the host can choose its picture in
    // between.
    if (phase_ == Phase::Done) return end_;
    if (!file_) return Progress::NeedBytes;  // nothing given yet
    limit_ = &limit;
    stepLines_ = 0;
    paused_ = false;
    Progress p;
    if (phase_ == Phase::Header) {
        p = openStream();
    } else {
        phase_ = Phase::Lines;
        p = mode_ == Mode::Whole ? decodeWhole() : decodePush();
    }
    // The limit belongs to the caller and may be gone after this call, so the pointer is not kept
    // for callbacks that come later, for instance while closing.
    limit_ = nullptr;
    return p;
}

Progress DecodeContext::openStream() {
    // A pointer, not a copy, so that the header read again below in push mode is the one judged.
    const SunHeader *h = &facts_.header;
    if (mode_ == Mode::Push) {
        // What the header says is decided once it and the colour map are
        // in, or once the data has ended (the bytes pushed are the file).
        // Without the magic number, the first 32 bytes tell what the file
        // is instead.
        const uint64_t have = window_.end();
        facts_.header = readHeader(window_.at(0), size_t(have < kHeaderBytes ? have : kHeaderBytes));
        // Without the magic number, the first 32 bytes tell what the file
        // is instead.
        if (!window_.ended) {
            if (have < kHeaderBytes) return Progress::NeedBytes;
            // A colour map beyond the limit is not waited for, as screen() refuses it anyway.
            // Otherwise a file with a 768-byte map waits for 32 + 768 = 800 bytes.
            if (hasMagic(*h) && mapEntries(*h) <= kMaxMapEntries && have < dataOffset(*h))
                return Progress::NeedBytes;
        }
    }
    if (Message m = screen(*h, facts_.fileSize)) {
        // runRefused lets the filter run on a file the host refuses, with the refusal kept for
        // account(); a file that is not Sun raster is never run.
        if (m.code == Code::NotSunRaster || !settings_.runRefused) return fail(m);
        refusal_ = m;
    }
    // Type 2 is the byte-encoded form, whose lines take a varying number of input bytes;
    // decodePush() plans its reads by this.
    encoded_ = h->type == 2;

    // The record, its routines, the user values.
    proc_ = rtns_.AllocProc();
    if (!proc_) return fail(Message{Code::NoInstanceRecord, {}});
    uint32_t local = 0;
    rtns_.LocalUp(0, &local, proc_);
    // The cast drops the signature, so the compiler cannot check that a routine in Routines has
    // the parameters the filter passes for its id.
    auto set = [&](int16_t id, auto fn) {
        rtns_.SetSoRtn(id, reinterpret_cast<RasRoutine>(fn), proc_);
    };
    set(RtnBreak, &Routines::onBreak);
    set(RtnSectionType, &Routines::onSectionType);
    set(RtnImageInfo, &Routines::onImageInfo);
    set(RtnPaletteBegin, &Routines::onPaletteBegin);
    set(RtnPaletteEntry, &Routines::onPaletteEntry);
    set(RtnPaletteEnd, &Routines::onPaletteEnd);
    set(RtnScanLine, &Routines::onScanLine);
    // The routines and the key must be set before StreamOpen, because a routine called without the
    // key finds no context.
    rtns_.SetUser(key_, settings_.user2, proc_);
    if (settings_.trace) {
        traceFile_.inner = file_;
        file_ = &traceFile_.base;
        trace(traceSetup(key_, settings_.user2));
    }

    phaseName_ = "open";
    facts_.openResult = rtns_.StreamOpen(file_, RAS_FILE_ID, 0, &facts_.fileInfo, proc_);
    // Ends the name inside its array before the trace reads it.
    facts_.fileInfo.formatName[sizeof facts_.fileInfo.formatName - 1] = '\0';
    trace(traceOpen(facts_.openResult, facts_.fileInfo));
    if (facts_.openResult != 0) return fail(Message{Code::OpenRefused, {facts_.openResult}});
    opened_ = true;

    phaseName_ = "section";
    // The result is only traced. What counts is what the callbacks left in facts_, which
    // described() judges next.
    int32_t r = rtns_.StreamSection(file_, proc_);
    trace(traceSection(r));
    facts_.lineSize = proc_->lineSize;

    if (Message m = described(*h, facts_.description())) {
        if (!settings_.runRefused) return fail(m);
        if (!refusal_) refusal_ = m;
    }
    // The resume position dataPos is a signed 32-bit number, so plain data must end within its
    // range. The widening comes before the product: 200000 bytes by 65535 lines is 13107000000,
    // too much for 32 bits. Encoded data has no size known beforehand and is checked as it
    // arrives.
    if (mode_ == Mode::Push && !encoded_ &&
        dataOffset(*h) + uint64_t(facts_.lineSize) * facts_.description().height >
            uint64_t(INT32_MAX))
        return fail(Message{Code::DataBeyond2GiB, {}});
    phase_ = Phase::Described;
    return Progress::Described;
}

int32_t DecodeContext::read() {
    facts_.readCalls++;
    if (settings_.trace) phaseName_ = tracePhase(facts_.readCalls);
    // Marks the time in which memoryRead() applies maxRead.
    inRead_ = true;
    int32_t r = rtns_.StreamRead(file_, proc_);
    inRead_ = false;
    trace(traceRead(facts_.readCalls, r));
    return r;
}

Progress DecodeContext::decodeWhole() {
    // A file of 100 bytes is allowed 512 * 102 = 52224 reads, so a filter that never sends
    // BreakFileEnd cannot keep the loop going forever.
    const uint64_t maxReads = maxStreamReads(facts_.fileSize);
    while (!facts_.fileEnded && !stopped_) {
        if (facts_.readCalls >= maxReads)
            return fail(Message{Code::StreamNotEnded, {int64_t(maxReads)}});
        read();
        // A pause asked for in the same read that ended or stopped the stream is ignored, so the
        // end is settled at once.
        if (paused_ && !facts_.fileEnded && !stopped_) return Progress::Paused;
    }
    return endLines();
}

Progress DecodeContext::decodePush() {
    const bool final = window_.ended;
    // The input that surely holds one line. Encoded, an output byte costs at most two input bytes,
    // and the 3 leaves room for one longest code: a 100-byte line needs 203. Plain data needs just
    // the line size.
    const uint64_t need = encoded_ ? 2 * uint64_t(facts_.lineSize) + 3 : facts_.lineSize;
    while (!facts_.fileEnded && !stopped_) {
        Answer a = final ? Answer::Final : Answer::Safe;
        if (!final && available() < need) {
            // Plain lines have a known size, so a short one simply waits. An encoded line may be
            // complete in fewer bytes than the worst case, so it is worth a try that can be
            // undone.
            if (!encoded_) return Progress::NeedBytes;
            a = Answer::Trial;
            keepState();
        }
        answer_ = a;
        const uint64_t before = facts_.linesDelivered;
        window_.overran = false;
        if (final && facts_.readCalls >= maxStreamReads(facts_.fileSize))
            return fail(Message{Code::StreamNotEnded, {int64_t(maxStreamReads(facts_.fileSize))}});
        read();
        if (window_.readBehind) return fail(Message{Code::ReadBehind, {}});
        if (pictureBegun_ && picture_.error()) return fail(picture_.error());
        // The read ran into filler, so its result is discarded and the same line is tried again
        // when more bytes are in. This must come before discardBefore(), as the retry still needs
        // those bytes.
        if (a == Answer::Trial && window_.overran) {
            restoreState();
            return Progress::NeedBytes;
        }
        if (!facts_.fileEnded && proc_->dataPos >= 0) window_.discardBefore(uint64_t(proc_->dataPos));
        if (encoded_ && !facts_.fileEnded && window_.end() > uint64_t(INT32_MAX)) {
            if (facts_.linesDelivered < facts_.description().height)
                return fail(Message{Code::DataBeyond2GiB, {}});
            // Past the picture, the rest cannot be read: it ends here.
            return endLines();
        }
        // A read without a line would repeat without end. With all bytes in, that is a failure;
        // before that, more bytes may help.
        if (facts_.linesDelivered == before && !facts_.fileEnded) {
            if (a == Answer::Final) return fail(Message{Code::StoppedDelivering, {}});
            return Progress::NeedBytes;
        }
        // The host paints what came before the next read.
        if (facts_.linesDelivered > before && !stopped_) return Progress::Paused;
    }
    return endLines();
}

Progress DecodeContext::endLines() {
    // A stop comes from the sink or the picture. An error in the picture makes it a failure;
    // otherwise it is the host's own choice.
    if (stopped_) {
        if (pictureBegun_ && picture_.error()) return fail(picture_.error());
        return finishStream(Progress::Stopped);
    }
    // The last line never got its BreakScanLine; picture_.finish() is told, so this has to be
    // settled first.
    if (lineOpen_) facts_.lastLineIncomplete = true;
    if (pictureBegun_ && !picture_.finish(facts_.lastLineIncomplete))
        return finishStream(Progress::Stopped);
    return finishStream(Progress::Ended);
}

// Checked at line breaks. With lines = 10 it becomes true at the break after the tenth line of
// this step; 0 sets no line limit, and an unset deadline is skipped.
bool DecodeContext::limitReached() {
    if (!limit_) return false;
    if (limit_->lines && stepLines_ >= limit_->lines) return true;
    return limit_->deadline && limit_->deadline();
}

// Bytes the filter has not yet consumed: those left in its read buffer and
// those pushed beyond its resume position.
uint64_t DecodeContext::available() const {
    // With 30 bytes in the buffer, a resume position of 500 and 620 bytes pushed, this gives 30 +
    // 120 = 150. A negative position counts the buffer alone.
    uint64_t inBuffer = proc_->bufCount > 0 ? uint64_t(proc_->bufCount) : 0;
    uint64_t resume = proc_->dataPos >= 0 ? uint64_t(proc_->dataPos) : window_.end();
    return inBuffer + (window_.end() > resume ? window_.end() - resume : 0);
}

// The same in the middle of a call: from the current read position.
uint64_t DecodeContext::availableNow() const {
    uint64_t inBuffer = proc_->bufCount > 0 ? uint64_t(proc_->bufCount) : 0;
    return inBuffer + window_.ahead();
}

// Saves what a trial read can change in the filter: its data through GetData, and the contents of
// the read and line buffers, which are copied separately.
void DecodeContext::keepState() {
    rtns_.GetData(&save_, proc_);
    memcpy(readBufCopy_, proc_->readBuf, sizeof readBufCopy_);
    lineBufCopy_.assign(proc_->lineBuf, proc_->lineBuf + proc_->lineBufSize);
}

// Valid only after a keepState() on the same record, since it writes back as many line bytes as
// were saved then.
void DecodeContext::restoreState() {
    rtns_.SetData(&save_, proc_);
    memcpy(proc_->readBuf, readBufCopy_, sizeof readBufCopy_);
    memcpy(proc_->lineBuf, lineBufCopy_.data(), lineBufCopy_.size());
}

// ---- Routine bookkeeping -------------------------------------------------------

int32_t DecodeContext::onBreak(int32_t kind, int32_t) {
    // Answers 0 to let the filter go on and 1 to make it return from the current read.
    if (kind == BreakFileEnd) {
        facts_.fileEnded = true;
        return 0;
    }
    if (kind == BreakSectionEnd) {
        facts_.sectionEnded = true;
        if (lineOpen_) facts_.lastLineIncomplete = true;
        lineOpen_ = false;
        return 0;
    }
    if (kind != BreakScanLine) return 0;
    // Counted from 0 over the whole stream, hence the + 1 below: stopEvery 3 stops at the third,
    // sixth and ninth breaks.
    const size_t index = breaks_++;
    lineOpen_ = false;
    if (stopped_) {
        facts_.stops++;
        return 1;
    }
    const uint32_t every = settings_.stopEvery;
    if (every && (index + 1) % every == 0) {
        facts_.stops++;
        return 1;
    }
    if (limitReached()) {
        paused_ = true;
        return 1;
    }
    // A whole file never has to wait for bytes, so the filter may run on.
    if (mode_ == Mode::Whole) return 0;
    switch (answer_) {
    case Answer::Final: return 0;
    // A trial covers one line, so undoing it cannot take back an earlier good one.
    case Answer::Trial: return 1;
    case Answer::Safe: break;
    }
    const uint64_t need = encoded_ ? 2 * uint64_t(facts_.lineSize) + 3 : facts_.lineSize;
    // The next line may start in the same read only if its worst case is already here; otherwise
    // it could run into filler with no saved state to return to.
    return availableNow() >= need ? 0 : 1;
}

void DecodeContext::onScanLine(const uint8_t *line) {
    // A line made from filler bytes is undone with the try; none is taken
    // once the host stopped.
    if (window_.overran || stopped_) return;
    // Lines sent while the stream is being opened or described are not part of the picture.
    if (phase_ != Phase::Lines) return;
    facts_.linesDelivered++;
    stepLines_++;
    lineOpen_ = true;  // until its BreakScanLine: the last line may be incomplete
    const uint32_t lineSize = proc_->lineSize;
    // The sink sees the line first, and if it declines, the picture does not get that line, though
    // it is already counted as delivered.
    if (sink_ && !sink_->line(line, lineSize)) {
        stopped_ = true;
        return;
    }
    if (pictureBegun_ && !picture_.line(line, lineSize)) stopped_ = true;
}

}  // namespace ras
