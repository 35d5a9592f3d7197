// The host side of the browser build, compiled into the same WebAssembly
// module as the filter: one WebStream per file holds the file's bytes and
// serves the filter's reads from them, answers the seven output routines,
// builds the picture with the shared file account (host/account) and the
// pixel rules, reduces it with the shared scaler (host/scale) for the view
// and for pictures beyond what a canvas holds, and logs every call for the
// trace.  JavaScript keeps the order of the entry-point calls, the time
// slices and the painting; it calls into the module once per slice, not
// once per read or line.
//
// WebAssembly checks the signature of every call through a function table,
// so each file operation and each output routine is a C function here with
// exactly the contract's signature.  The one import is the clock that ends
// a time slice.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/account.h"
#include "host/pixels.h"
#include "host/scale.h"
#include "host/trace_lines.h"
#include "zavov_ras.h"

// wasm32: 4-byte pointers, so the header's pinned 32-bit layout applies here.
static_assert(sizeof(void *) == 4 && sizeof(RasProc) == RAS_PROC_SIZE_I386,
              "the browser build keeps the 32-bit contract layout");
// JavaScript reads the header's eight words and then its byte count.
static_assert(offsetof(ras::SunHeader, mapLength) == 28 && offsetof(ras::SunHeader, bytes) == 32,
              "the header as web/host/decode.js reads it");

#define WEB_IMPORT(name) __attribute__((import_module("host"), import_name(#name)))
#define WEB_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {
// Milliseconds, from the page's clock.
WEB_IMPORT(now) double jsNow();
}

namespace {

// The largest picture a canvas and its RGBA buffer hold; beyond either
// limit the picture is shown reduced to kReducedSide on its long side.
constexpr uint64_t kMaxPixels = 16384ull * 16384ull;
constexpr uint32_t kMaxCanvasSide = 32767;
constexpr uint32_t kReducedSide = 8192;

// Numbers JavaScript sets and reads by index (web_stream_set/get).
enum Field : int32_t {
    // set
    FStopEvery = 0, FMaxRead, FPad /* 0 auto, 1 first, 2 last */, FPhase, FCallTag,
    FTraceRoom, FStopped,
    // get
    FLinesDelivered = 16, FBreaks, FStops, FFileEnded, FSectionEnded, FLastIncomplete,
    FSeenInfo, FPaletteSize, FHasPalette, FWidth, FHeight, FPictureWidth, FPictureHeight,
    FPictureRows, FViewWidth, FViewHeight, FViewRows, FPadLast, FPadVaries, FRepainted,
    FState /* 0 going, 1 done, 2 partial, 3 error */, FTraceSkipped, FReduced, FSliceOver,
    FPosition, FDeferred, FPassEnded, FRecognised,
};

struct WebStream;

// The picture's rows, at full size or reduced, and the view reduced from
// them to the size shown, each filled as the lines arrive.
class Target : public ras::RowTarget {
public:
    WebStream *s = nullptr;
    uint8_t *row(uint32_t y) override;
    bool rowDone(uint32_t y) override;
};

struct WebStream {
    HostFile base;  // first: the handle the filter is given is the stream
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;
    RasProc *proc = nullptr;
    uint32_t key = 0;

    // Options and the slice.
    int32_t stopEvery = 0;
    int32_t maxRead = 0;
    int32_t pad = 0;
    int32_t phase = 0;
    int32_t callTag = 0;
    double deadline = 1e300;
    bool sliceOver = false;
    bool stopped = false;

    // What the filter said.
    ras::SunHeader header;
    ras::Description description;
    uint8_t imageInfo[sizeof(ImageInfo)] = {};
    int32_t sectionType[3] = {};
    ras::ImageLayout layout;
    uint32_t linesDelivered = 0;
    uint32_t breaks = 0;
    uint32_t stops = 0;
    bool lineOpen = false;
    bool lastIncomplete = false;
    bool sectionEnded = false;
    bool fileEnded = false;

    // The picture.
    ras::PictureBuilder builder;
    Target target;
    bool building = false;
    bool finishing = false;
    bool reduced = false;
    bool repainted = false;
    uint32_t pictureWidth = 0, pictureHeight = 0, pictureRows = 0;
    uint8_t *pixels = nullptr;       // pictureWidth x pictureHeight RGBA
    std::vector<uint8_t> scratch;    // one full-size row when reduced
    ras::RowScaler reduce;
    bool viewing = false;
    ras::RowScaler view;
    std::vector<uint8_t> viewIn, viewOut;  // a picture row and a view row as RGB
    uint32_t viewStep = 1;
    uint8_t *viewPixels = nullptr;
    uint32_t viewWidth = 0, viewHeight = 0;
    uint32_t rowsSeen = 0;           // rows the builder has written once
    // Deferred: while the file decodes, only the view is made of its lines;
    // the picture is built afterwards in a second pass through the filter
    // (web_stream_pass), in parts, so that the view is complete sooner.
    // Otherwise (a picture that is its own view, or one reduced) the
    // builder takes each line as it comes.
    bool deferred = false;
    int32_t pass = 1;
    size_t lineBytes = 0;
    uint32_t kept = 0;               // lines of the first pass within the height
    uint8_t *viewLines = nullptr;    // detecting the pad: the lines the view takes, kept
    uint32_t budget = 0;             // second pass: lines until the next stop
    bool passEnded = false;          // second pass: BreakFileEnd came
    bool redoing = false;            // the view is being made again (pad byte last)
    uint32_t redone = 0;             // the line it has got to
    ras::LineConverter viewConverter; // deferred: lines to RGBA rows for the view
    std::vector<uint8_t> viewRgba;   // one such row
    bool detectPad = false;          // 32 bits, the pad byte's place not given
    ras::Message refusal;
    std::vector<ras::Message> notes;
    int32_t state = 0;
    std::string text;                // web_stream_message's
    std::string portabilityText;     // web_stream_portability's
    ras::PadDetector padDetector;    // 32 bits: whether the pad byte varies

    // The trace: lines since JavaScript last took them, each ending in a
    // newline; traceRoom more of them are made (-1: no trace), the rest
    // only counted.
    std::string trace;
    int32_t traceRoom = 0;
    uint32_t traceSkipped = 0;

    // Whether a line is to be made; false counts it.
    bool traced() {
        if (traceRoom > 0) return true;
        if (traceRoom == 0) traceSkipped++;
        return false;
    }
    void traceLine(const std::string &line) {
        traceRoom--;
        trace += line;
        trace += '\n';
    }
    // The phase of a file operation ("open", "read 3", ...) and of a routine
    // call ("section" or "read 3").
    std::string opPhase() const {
        static const char *const kPhases[] = {"setup", "open", "section", "read", "close"};
        if (phase == 3) return ras::tracePhase(size_t(callTag));
        return phase >= 0 && phase < 5 ? kPhases[phase] : "setup";
    }
    std::string callPhase() const { return ras::tracePhase(size_t(callTag)); }
    void traceCall(int32_t id, std::initializer_list<int32_t> args, uint32_t u1, uint32_t u2) {
        if (traced()) traceLine(ras::traceRoutine(callPhase(), id, args.begin(), args.size(), u1, u2));
    }

    void fail(const ras::Message &why) {
        if (!refusal) refusal = why;
        stopped = true;
    }

    // The view is made again when the rows are repainted.
    void startView() {
        if (!viewing) return;
        const uint32_t ratio = std::min(pictureWidth / viewWidth, pictureHeight / viewHeight);
        viewStep = ratio >= 3 ? (2 * ratio + 2) / 3 : 1;
        const uint32_t w = (pictureWidth + viewStep - 1) / viewStep;
        const uint32_t h = (pictureHeight + viewStep - 1) / viewStep;
        std::string why;
        view.init(w, h, viewWidth, viewHeight, ras::PixelKind::Rgb, &why);
        viewIn.assign(size_t(w) * 3, 0);
        viewOut.assign(size_t(viewWidth) * 3, 0);
    }

    // One picture row is complete: on to the view.
    void pictureRow(uint32_t y) {
        if (y + 1 > pictureRows) pictureRows = y + 1;
        if (viewing && y % viewStep == 0) viewRow(pixels + size_t(y) * pictureWidth * 4);
    }

    // The next of every viewStep-th RGBA row, to the view.  The view is
    // reduced from every viewStep-th row and column, which leaves the
    // scaler about one and a half of each for every pixel of the view (a
    // small part of the work on a large picture, and as smooth on screen),
    // and from their colours alone: the page's rows are opaque, and the
    // scaler weighs Rgba by alpha at a cost the view does not need.
    void viewRow(const uint8_t *rgba) {
        if (view.done()) return;
        const size_t step = size_t(viewStep) * 4;
        uint8_t *rgb = viewIn.data();
        for (uint32_t x = 0; x < pictureWidth; x += viewStep, rgba += step, rgb += 3) {
            rgb[0] = rgba[0];
            rgb[1] = rgba[1];
            rgb[2] = rgba[2];
        }
        const uint32_t out = view.rowsOut();
        if (!view.add(viewIn.data(), viewOut.data())) return;
        uint8_t *dst = viewPixels + size_t(out) * viewWidth * 4;
        const uint8_t *src = viewOut.data();
        for (uint32_t x = 0; x < viewWidth; x++, dst += 4, src += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
    }

    // Deferred: line y to the view, as the builder will paint it.
    void viewLine(uint32_t y, const uint8_t *line) {
        if (y % viewStep) return;
        if (viewLines && y < layout.height)
            memcpy(viewLines + size_t(y / viewStep) * lineBytes, line, lineBytes);
        viewConverter.convert(line, viewRgba.data());
        viewRow(viewRgba.data());
    }

    // Deferred, the lines all in: the view's missing rows, as the builder
    // pads them.  If the pad byte turns out last, the view is to be made
    // again (redoView).
    void finishView() {
        std::vector<uint8_t> blank(lineBytes, 0);
        for (uint32_t y = kept; y < layout.height; y++) viewLine(y, blank.data());
        if (!detectPad || padDetector.layout() != ras::PadLayout::Last) return;
        ras::PixelOptions options;
        options.pad = ras::PadLayout::Last;
        std::string why;
        viewConverter.init(layout, ras::PixelKind::Rgba, options, &why);
        startView();
        repainted = true;
        redoing = true;
        redone = 0;
    }

    // The view made again from the lines it took, up to `count` more of
    // them, then its missing rows.  True once it is complete.
    bool redoView(uint32_t count) {
        if (!redoing) return true;
        uint8_t *kept = viewLines;
        viewLines = nullptr;  // viewLine() keeps nothing now
        for (uint32_t n = 0; n < count && redone < this->kept; n++, redone += viewStep)
            viewLine(redone, kept + size_t(redone / viewStep) * lineBytes);
        viewLines = kept;
        if (redone < this->kept) return false;
        std::vector<uint8_t> blank(lineBytes, 0);
        for (uint32_t y = this->kept; y < layout.height; y++) viewLine(y, blank.data());
        std::free(viewLines);
        viewLines = nullptr;
        redoing = false;
        return true;
    }
};

std::vector<WebStream *> gStreams;

WebStream *byKey(uint32_t key) {
    for (WebStream *s : gStreams)
        if (s->key == key) return s;
    return nullptr;
}

uint8_t *Target::row(uint32_t y) {
    if (s->reduced) return s->scratch.data();
    if (y < s->rowsSeen && !s->repainted) {
        // The builder paints every row again: the pad byte is last.
        s->repainted = true;
        s->startView();
    }
    return s->pixels + size_t(y) * s->pictureWidth * 4;
}

bool Target::rowDone(uint32_t y) {
    WebStream &st = *s;
    if (y + 1 > st.rowsSeen) st.rowsSeen = y + 1;
    if (!st.reduced) {
        st.pictureRow(y);
        return true;
    }
    const size_t stride = size_t(st.pictureWidth) * 4;
    const uint32_t before = st.reduce.rowsOut();
    if (st.finishing) {
        // The missing rows, all alike: the scaler makes the rest of the
        // reduced picture from this one at the cost of its own rows.
        st.reduce.finish(st.scratch.data(), st.pixels + size_t(before) * stride, stride);
        for (uint32_t r = before; r < st.reduce.rowsOut(); r++) st.pictureRow(r);
        return false;
    }
    if (st.reduce.add(st.scratch.data(), st.pixels + size_t(before) * stride)) st.pictureRow(before);
    return true;
}

WebStream *streamOf(HostFile *file) { return reinterpret_cast<WebStream *>(file); }

// ---- The file handle: the file's bytes in module memory ----------------------

int32_t fileRead(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
    WebStream &s = *streamOf(file);
    uint32_t n = s.pos < s.size ? s.size - s.pos : 0;
    if (count < n) n = count;
    // Short reads where the filter takes them as they come: the blocks of
    // image data (the header and each colour array come in one read).
    if (s.maxRead > 0 && s.callTag > 0 && n > uint32_t(s.maxRead)) n = uint32_t(s.maxRead);
    if (n) memcpy(buf, s.bytes + s.pos, n);
    s.pos += n;
    *got = int32_t(n);
    if (s.traced()) s.traceLine(ras::traceFileRead(s.opPhase(), count, int32_t(n), 0));
    return 0;
}

int32_t fileSeek(HostFile *file, uint32_t origin, int32_t offset) {
    WebStream &s = *streamOf(file);
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(s.pos) : origin == 2 ? int64_t(s.size) : -1;
    int32_t status = 0;
    if (base < 0 || base + offset < 0 || base + offset > int64_t(UINT32_MAX)) status = -1;
    else s.pos = uint32_t(base + offset);
    if (s.traced()) s.traceLine(ras::traceFileSeek(s.opPhase(), origin, offset, status));
    return status;
}

int32_t fileTell(HostFile *file, int32_t *pos) {
    WebStream &s = *streamOf(file);
    int32_t status = -1;
    if (s.pos <= 0x7fffffffu) {
        *pos = int32_t(s.pos);
        status = 0;
    }
    if (s.traced()) s.traceLine(ras::traceFileTell(s.opPhase(), status, int32_t(s.pos)));
    return status;
}

const HostFileOps kWebFileOps = {nullptr, fileRead, nullptr, fileSeek, fileTell};

// ---- The output routines, one per id, each with its own signature ---------------

int32_t onBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s) return 0;
    int32_t answer = 0;
    if (s->pass == 2) {
        // The second pass stops once it has built its part of the rows.
        if (kind == BreakScanLine && s->budget && --s->budget == 0) answer = 1;
        if (kind == BreakFileEnd) s->passEnded = true;
        return answer;
    }
    if (kind == BreakScanLine) {
        uint32_t index = s->breaks++;
        s->lineOpen = false;
        if (s->stopped) answer = 1;
        else if (s->stopEvery && (index + 1) % uint32_t(s->stopEvery) == 0) answer = 1;
        if (!s->sliceOver && jsNow() >= s->deadline) s->sliceOver = true;
        if (s->sliceOver) answer = 1;
        if (answer) s->stops++;
    } else if (kind == BreakSectionEnd) {
        s->sectionEnded = true;
        if (s->lineOpen) s->lastIncomplete = true;
        s->lineOpen = false;
    } else if (kind == BreakFileEnd) {
        s->fileEnded = true;
    }
    if (s->traced()) s->traceLine(ras::traceBreak(s->callPhase(), kind, zero, answer, u1, u2));
    return answer;
}

void onSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s || s->pass == 2) return;
    s->sectionType[0] = kind;
    s->sectionType[1] = a;
    s->sectionType[2] = b;
    s->traceCall(RtnSectionType, {kind, a, b}, u1, u2);
}

void onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s || s->pass == 2) return;
    if (info) {
        memcpy(s->imageInfo, info, sizeof(ImageInfo));
        s->description.seen = true;
        s->description.width = info->imageWidth;
        s->description.height = info->imageHeight;
        s->description.depth = info->bitsPerPixel;
    }
    if (s->traced()) s->traceLine(ras::traceImageInfo(s->callPhase(), info, u1, u2));
}

void onPaletteBegin(uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s || s->pass == 2) return;
    s->layout.hasPalette = true;
    s->layout.palette.clear();
    s->traceCall(RtnPaletteBegin, {}, u1, u2);
}

void onPaletteEntry(int32_t r, int32_t g, int32_t b, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s || s->pass == 2) return;
    if (s->layout.hasPalette) s->layout.palette.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
    s->traceCall(RtnPaletteEntry, {r, g, b}, u1, u2);
}

void onPaletteEnd(uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (s && s->pass == 1) s->traceCall(RtnPaletteEnd, {}, u1, u2);
}

void onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s) return;
    if (s->pass == 1) s->linesDelivered++;
    s->lineOpen = true;
    const uint32_t lineSize = s->proc ? s->proc->lineSize : 0;
    if (s->traced()) {
        // The checksum covers lineSize bytes, never more than the buffer.
        uint32_t n = lineSize;
        if (s->proc && line == s->proc->lineBuf && n > s->proc->lineBufSize) n = s->proc->lineBufSize;
        s->traceLine(ras::traceScanLine(s->callPhase(), lineSize, line, n, u1, u2));
    }
    if (s->stopped || !s->building) return;
    if (s->pass == 2) {
        if (s->builder.rows() < s->layout.height) s->builder.line(line, lineSize);
        return;
    }
    const bool inside = s->builder.rows() < s->layout.height && (!s->deferred || s->kept < s->layout.height);
    if (inside && s->layout.depth == 32 && lineSize >= s->lineBytes) s->padDetector.add(line, s->layout.width);
    if (!s->deferred || lineSize < s->lineBytes) {
        // The builder refuses a line too short for the width.
        if (!s->builder.line(line, lineSize)) s->fail(s->builder.error());
        return;
    }
    if (!inside) return;  // beyond the height: counted
    const uint32_t y = s->kept++;
    s->viewLine(y, line);
}

// The size shown in fit mode: the picture reduced to fit viewWidth x
// viewHeight, never enlarged.
void fitInside(uint32_t w, uint32_t h, uint32_t maxW, uint32_t maxH, uint32_t *outW, uint32_t *outH) {
    double scale = 1;
    if (w > maxW) scale = double(maxW) / w;
    if (h * scale > maxH) scale = double(maxH) / h;
    *outW = w * scale < 1 ? 1 : uint32_t(w * scale + 0.5);
    *outH = h * scale < 1 ? 1 : uint32_t(h * scale + 0.5);
    if (*outW > w) *outW = w;
    if (*outH > h) *outH = h;
}

}  // namespace

extern "C" {

// Memory for the host's own records (FilterRtns, FileInfo).
WEB_EXPORT(web_alloc) void *webAlloc(uint32_t size) { return std::calloc(1, size ? size : 1); }
WEB_EXPORT(web_free) void webFree(void *p) { std::free(p); }

// The address (function table index) of the routine for an output routine id,
// 0 for an id the filter never calls.
WEB_EXPORT(web_routine) RasRoutine webRoutine(int32_t id) {
    switch (id) {
    case RtnBreak: return reinterpret_cast<RasRoutine>(&onBreak);
    case RtnSectionType: return reinterpret_cast<RasRoutine>(&onSectionType);
    case RtnImageInfo: return reinterpret_cast<RasRoutine>(&onImageInfo);
    case RtnPaletteBegin: return reinterpret_cast<RasRoutine>(&onPaletteBegin);
    case RtnPaletteEntry: return reinterpret_cast<RasRoutine>(&onPaletteEntry);
    case RtnPaletteEnd: return reinterpret_cast<RasRoutine>(&onPaletteEnd);
    case RtnScanLine: return reinterpret_cast<RasRoutine>(&onScanLine);
    default: return nullptr;
    }
}

// Sizes and offsets of the records, for the JavaScript that reads them.
WEB_EXPORT(web_layout) uint32_t webLayout(int32_t what) {
    switch (what) {
    case 2: return sizeof(FilterRtns);
    case 3: return sizeof(FileInfo);
    default: return 0;
    }
}

// A stream over a file of `size` bytes, copied by JavaScript to
// web_stream_bytes.  Its address is the HostFile handed to the filter.
WEB_EXPORT(web_stream_new) WebStream *webStreamNew(uint32_t size) {
    WebStream *s = new WebStream;
    s->base.ops = &kWebFileOps;
    s->size = size;
    s->bytes = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    s->target.s = s;
    if (!s->bytes) {
        delete s;
        return nullptr;
    }
    gStreams.push_back(s);
    return s;
}

WEB_EXPORT(web_stream_free) void webStreamFree(WebStream *s) {
    if (!s) return;
    for (size_t i = 0; i < gStreams.size(); i++)
        if (gStreams[i] == s) gStreams.erase(gStreams.begin() + long(i));
    std::free(s->bytes);
    std::free(s->pixels);
    std::free(s->viewPixels);
    std::free(s->viewLines);
    delete s;
}

WEB_EXPORT(web_stream_bytes) uint8_t *webStreamBytes(WebStream *s) { return s->bytes; }

// The record and the user1 key the output routines will name the stream by;
// reads the header the file holds.
WEB_EXPORT(web_stream_attach) void webStreamAttach(WebStream *s, RasProc *proc, uint32_t key) {
    s->proc = proc;
    s->key = key;
    s->header = ras::readHeader(s->bytes, s->size);
}

// After VwFreeProc: the key may name another stream.
WEB_EXPORT(web_stream_detach) void webStreamDetach(WebStream *s) {
    s->proc = nullptr;
    s->key = 0;
}

// The header as the file holds it (after web_stream_attach), and the name
// of a type.
WEB_EXPORT(web_stream_header) const ras::SunHeader *webStreamHeader(WebStream *s) { return &s->header; }
WEB_EXPORT(web_type_name) const char *webTypeName(int32_t type) {
    static std::string name;
    name = ras::typeName(type);
    return name.c_str();
}

WEB_EXPORT(web_stream_set) void webStreamSet(WebStream *s, int32_t field, int32_t value) {
    switch (field) {
    case FStopEvery: s->stopEvery = value; break;
    case FMaxRead: s->maxRead = value; break;
    case FPad: s->pad = value; break;
    case FPhase: s->phase = value; break;
    case FCallTag: s->callTag = value; break;
    case FTraceRoom: s->traceRoom = value; break;
    case FStopped: s->stopped = value != 0; break;
    default: break;
    }
}

// The slice ends once the clock passes `deadline` (ms).
WEB_EXPORT(web_stream_slice) void webStreamSlice(WebStream *s, double deadline) {
    s->deadline = deadline;
    s->sliceOver = false;
}

WEB_EXPORT(web_stream_get) int32_t webStreamGet(WebStream *s, int32_t field) {
    switch (field) {
    case FLinesDelivered: return int32_t(s->linesDelivered);
    case FBreaks: return int32_t(s->breaks);
    case FStops: return int32_t(s->stops);
    case FFileEnded: return s->fileEnded;
    case FSectionEnded: return s->sectionEnded;
    case FLastIncomplete: return s->lastIncomplete;
    case FSeenInfo: return s->description.seen;
    case FPaletteSize: return int32_t(s->layout.palette.size());
    case FHasPalette: return s->layout.hasPalette;
    case FWidth: return int32_t(s->description.width);
    case FHeight: return int32_t(s->description.height);
    case FPictureWidth: return int32_t(s->pictureWidth);
    case FPictureHeight: return int32_t(s->pictureHeight);
    case FPictureRows: return int32_t(s->pictureRows);
    case FViewWidth: return int32_t(s->viewWidth);
    case FViewHeight: return int32_t(s->viewHeight);
    case FViewRows: return s->viewing ? int32_t(s->view.rowsOut()) : 0;
    case FPadLast:
        if (s->detectPad) return s->padDetector.layout() == ras::PadLayout::Last;
        return s->building && s->builder.pad() == ras::PadLayout::Last;
    case FPadVaries: return s->padDetector.padVaries();
    case FRepainted: return s->repainted;
    case FState: return s->state;
    case FTraceSkipped: return int32_t(s->traceSkipped);
    case FReduced: return s->reduced;
    case FSliceOver: return s->sliceOver;
    case FPosition: return int32_t(s->pos);
    case FStopped: return s->stopped;
    case FDeferred: return s->deferred;
    case FRecognised: return ras::hasMagic(s->header);
    case FPassEnded: return s->passEnded;
    default: return 0;
    }
}

WEB_EXPORT(web_stream_image_info) const uint8_t *webStreamImageInfo(WebStream *s) {
    return s->imageInfo;
}
WEB_EXPORT(web_stream_section_type) const int32_t *webStreamSectionType(WebStream *s) {
    return s->sectionType;
}
// The colour map as red, green, blue bytes.
WEB_EXPORT(web_stream_palette) const uint8_t *webStreamPalette(WebStream *s) {
    return reinterpret_cast<const uint8_t *>(s->layout.palette.data());
}

// The trace lines since the last web_stream_trace_clear, and how many more
// were only counted.
WEB_EXPORT(web_stream_trace) const char *webStreamTrace(WebStream *s) { return s->trace.c_str(); }
WEB_EXPORT(web_stream_trace_bytes) uint32_t webStreamTraceBytes(WebStream *s) {
    return uint32_t(s->trace.size());
}
WEB_EXPORT(web_stream_trace_clear) void webStreamTraceClear(WebStream *s) {
    s->trace.clear();
    s->traceSkipped = 0;
}

// A trace line of the host's own call of an entry point: what 0 the setup,
// 1 VwStreamOpen (FileInfo at `info`), 2 VwStreamSection, 3 VwStreamRead
// number `call`, 4 VwStreamClose, 5 VwFreeProc.
WEB_EXPORT(web_stream_trace_call) void webStreamTraceCall(WebStream *s, int32_t what, int32_t result,
                                                          uint32_t call, const FileInfo *info) {
    if (!s->traced()) return;
    switch (what) {
    case 0: s->traceLine(ras::traceSetup(s->key, uint32_t(result))); break;
    case 1: s->traceLine(ras::traceOpen(result, *info)); break;
    case 2: s->traceLine(ras::traceSection(result)); break;
    case 3: s->traceLine(ras::traceRead(call, result)); break;
    case 4: s->traceLine(ras::traceClose()); break;
    default: s->traceLine(ras::traceFree()); break;
    }
}

// Once VwStreamSection has described the image: the file's own refusals
// (screened from its header and size) and the description's, then the
// picture prepared, reduced when a canvas cannot hold it, and a view of at
// most viewWidth x viewHeight.  1: lines are awaited; 0: nothing to show.
WEB_EXPORT(web_stream_begin) int32_t webStreamBegin(WebStream *s, uint32_t viewWidth,
                                                    uint32_t viewHeight) {
    // A file refused for its header or size is still read to its end, for
    // the trace; the refusal is the outcome.
    if (ras::screen(s->header, s->size) || !s->description.seen) return 0;
    if (ras::Message refusal = ras::checkImage(s->description)) {
        s->fail(refusal);
        return 0;
    }
    const uint32_t w = s->description.width, h = s->description.height;
    s->layout.width = w;
    s->layout.height = h;
    s->layout.depth = s->description.depth;
    s->layout.type = s->header.type;
    s->reduced = w > kMaxCanvasSide || h > kMaxCanvasSide || uint64_t(w) * h > kMaxPixels;
    s->pictureWidth = w;
    s->pictureHeight = h;
    if (s->reduced) fitInside(w, h, kReducedSide, kReducedSide, &s->pictureWidth, &s->pictureHeight);

    ras::PixelOptions options;
    options.pad = s->pad == 2 ? ras::PadLayout::Last : ras::PadLayout::First;
    // A reduced picture keeps no full-size rows to repaint: its pad byte is
    // taken as first unless the page is told otherwise.
    const bool detect = s->pad == 0 && !s->reduced;
    // A picture shrunk for its view is built once its lines are in, in a
    // second pass that knows where the pad byte lies; its rows are made
    // room for only then.
    fitInside(s->pictureWidth, s->pictureHeight, viewWidth ? viewWidth : 1,
              viewHeight ? viewHeight : 1, &s->viewWidth, &s->viewHeight);
    s->viewing = s->viewWidth < s->pictureWidth || s->viewHeight < s->pictureHeight;
    s->deferred = s->viewing && !s->reduced;
    std::string why;
    if (!s->builder.begin(s->layout, ras::PixelKind::Rgba, options, detect && !s->deferred,
                          &s->target, &why)) {
        ras::Message m = s->builder.error();
        if (!m) m = ras::checkImage(s->description);
        s->fail(m);
        if (!m) s->text = why;
        return 0;
    }
    if (s->reduced) {
        s->scratch.assign(size_t(w) * 4, 0);
        s->reduce.init(w, h, s->pictureWidth, s->pictureHeight, ras::PixelKind::Rgba, &why);
    }
    if (s->viewing) {
        s->viewPixels = static_cast<uint8_t *>(std::malloc(size_t(s->viewWidth) * s->viewHeight * 4));
        s->startView();
    } else {
        s->viewWidth = s->pictureWidth;
        s->viewHeight = s->pictureHeight;
    }
    if (!s->deferred)
        s->pixels = static_cast<uint8_t *>(std::malloc(size_t(s->pictureWidth) * s->pictureHeight * 4));
    s->lineBytes = s->builder.converter().lineBytes();
    s->detectPad = detect && s->layout.depth == 32;
    if (s->deferred) {
        ras::PixelOptions viewOptions = options;
        viewOptions.pad = ras::PadLayout::First;
        if (!s->detectPad) viewOptions.pad = options.pad;
        s->viewConverter.init(s->layout, ras::PixelKind::Rgba, viewOptions, &why);
        s->viewRgba.assign(size_t(w) * 4, 0);
        // The view is made again if the pad byte turns out last.
        if (s->detectPad)
            s->viewLines = static_cast<uint8_t *>(std::malloc(s->lineBytes * (h / s->viewStep + 1)));
    }
    if ((!s->deferred && !s->pixels) || (s->viewing && !s->viewPixels) ||
        (s->detectPad && s->deferred && !s->viewLines)) {
        s->fail(ras::Message{});
        s->text = "not enough memory for " + std::to_string(s->pictureWidth) + " x " +
                  std::to_string(s->pictureHeight) + " pixels";
        return 0;
    }
    s->building = true;
    return 1;
}

// After VwStreamClose: the missing rows padded, the pad byte placed, the
// outcome decided.  The state: 1 done, 2 partial, 3 error.
WEB_EXPORT(web_stream_finish) int32_t webStreamFinish(WebStream *s) {
    if (s->building && !s->refusal && s->text.empty()) {
        if (s->deferred) {
            s->finishView();
        } else {
            s->finishing = true;
            s->builder.finish(s->lastIncomplete);
            s->finishing = false;
        }
    }
    ras::LineCount lines{s->linesDelivered, s->lastIncomplete};
    ras::Account account = ras::account(s->header, s->size, s->description, lines);
    // The file's own refusals come first, then what went wrong on the way.
    const ras::Message refusal = account.refusal ? account.refusal : s->refusal;
    if (refusal || !s->text.empty() || !s->building) {
        if (refusal) s->text = ras::text(refusal);
        s->state = 3;
        return s->state;
    }
    s->notes = account.notes;
    if (s->reduced) {
        ras::Message m;
        m.code = ras::Code::ShownReduced;
        m.n[0] = s->description.width;
        m.n[1] = s->description.height;
        m.n[2] = s->pictureWidth;
        m.n[3] = s->pictureHeight;
        s->notes.push_back(m);
    }
    s->text = ras::text(s->notes, "; ");
    s->state = account.partial ? 2 : 1;
    return s->state;
}

// After web_stream_finish: the view made again when the pad byte turned
// out last, up to `count` more of its lines.  1 once it is complete.
WEB_EXPORT(web_stream_redo_view) int32_t webStreamRedoView(WebStream *s, uint32_t count) {
    return s->redoView(count) ? 1 : 0;
}

// After web_stream_finish, deferred: the second pass through the filter,
// which builds the picture.  what 1: it begins (the record and key its
// routines will name, the file from its start, no trace); 2: the
// description is in, the builder starts, the pad byte's place known by now;
// 3: the next VwStreamRead is to stop after `count` more lines; 4: the data
// is over, the picture padded.  Returns 1 while the second pass is to be
// run (what 1), or 1 once BreakFileEnd came (what 3).
WEB_EXPORT(web_stream_pass) int32_t webStreamPass(WebStream *s, int32_t what, uint32_t count,
                                                  RasProc *proc, uint32_t key) {
    if (!s->deferred || s->state == 3) return 0;
    std::string why;
    switch (what) {
    case 1:
        s->pass = 2;
        s->proc = proc;
        s->key = key;
        s->pos = 0;
        s->traceRoom = -1;
        s->passEnded = false;
        return 1;
    case 2: {
        s->pixels = static_cast<uint8_t *>(std::malloc(size_t(s->pictureWidth) * s->pictureHeight * 4));
        if (!s->pixels) return 0;
        ras::PixelOptions options;
        options.pad = s->detectPad ? s->padDetector.layout()
                                   : s->pad == 2 ? ras::PadLayout::Last : ras::PadLayout::First;
        s->builder.begin(s->layout, ras::PixelKind::Rgba, options, false, &s->target, &why);
        return 1;
    }
    case 3:
        s->budget = count;
        return s->passEnded ? 1 : 0;
    case 4:
        s->builder.finish(s->lastIncomplete);
        return 1;
    default: return 0;
    }
}

// The refusal or the notes, one line.
WEB_EXPORT(web_stream_message) const char *webStreamMessage(WebStream *s) { return s->text.c_str(); }

// What other readers make of the file: "code\ttext" lines.
WEB_EXPORT(web_stream_portability) const char *webStreamPortability(WebStream *s) {
    ras::LineCount lines{s->linesDelivered, s->lastIncomplete};
    std::string &out = s->portabilityText;
    out.clear();
    if (ras::screen(s->header, s->size)) return out.c_str();
    for (const ras::Portability &p : ras::portability(s->header, s->size, s->description.height, lines)) {
        out += p.code;
        out += '\t';
        out += p.text;
        out += '\n';
    }
    return out.c_str();
}

// The picture's RGBA rows, and the view's.
WEB_EXPORT(web_stream_pixels) const uint8_t *webStreamPixels(WebStream *s) { return s->pixels; }
WEB_EXPORT(web_stream_view_pixels) const uint8_t *webStreamViewPixels(WebStream *s) {
    return s->viewing ? s->viewPixels : s->pixels;
}

}  // extern "C"
