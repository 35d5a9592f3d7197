// What the JavaScript host calls in the module: a stream per file (its
// bytes, its options, the time slice), what the filter described, the trace
// lines, the outcome and its words from the shared file account, the
// picture and its view, and the second pass that builds a picture shrunk
// for its view.  The filter's own entry points are exported beside these
// (from its version script).  web/wasm/stream.h says what a stream holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/wasm/stream.h"
#include "host/core/portability.h"

// wasm32: 4-byte pointers, so the header's pinned 32-bit layout applies here.
static_assert(sizeof(void *) == 4 && sizeof(RasProc) == RAS_PROC_SIZE_I386,
              "the browser build keeps the 32-bit contract layout");
// JavaScript reads the header's eight words and then its byte count.
static_assert(offsetof(ras::SunHeader, mapLength) == 28 && offsetof(ras::SunHeader, bytes) == 32,
              "the header as web/host/decode.js reads it");

using namespace web;

extern "C" {

// Memory for the host's own records (FilterRtns, FileInfo).
WEB_EXPORT(web_alloc) void *webAlloc(uint32_t size) { return std::calloc(1, size ? size : 1); }
WEB_EXPORT(web_free) void webFree(void *p) { std::free(p); }

// The address (function table index) of the routine for an output routine id,
// 0 for an id the filter never calls.
WEB_EXPORT(web_routine) RasRoutine webRoutine(int32_t id) { return routineFor(id); }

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
    addStream(s);
    return s;
}

WEB_EXPORT(web_stream_free) void webStreamFree(WebStream *s) {
    if (!s) return;
    removeStream(s);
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
        s->initViewConverter(viewOptions.pad);
        // The view is made again if the pad byte turns out last.
        if (s->detectPad)
            s->viewLines = static_cast<uint8_t *>(std::malloc(s->lineBytes * (h / s->viewStep + 1)));
    }
    if ((!s->deferred && !s->pixels) || (s->viewing && !s->viewPixels) ||
        (s->detectPad && s->deferred && !s->viewLines)) {
        s->fail(ras::Message{ras::Code::OutOfMemory, {s->pictureWidth, s->pictureHeight}});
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

// The VwStreamRead calls to make at most on the stream's file.
WEB_EXPORT(web_stream_max_reads) double webStreamMaxReads(WebStream *s) {
    return double(ras::maxStreamReads(s->size));
}

// A refusal the page meets on its side of the calls, in the table's words:
// what 0, VwStreamOpen refused the file (result: what it returned); what 1,
// no memory for the picture of the second pass; what 2, the filter did not
// end the stream.  The sentence.
WEB_EXPORT(web_stream_refuse) const char *webStreamRefuse(WebStream *s, int32_t what, int32_t result) {
    ras::Message m{ras::Code::OpenRefused, {result}};
    if (what == 1) m = ras::Message{ras::Code::OutOfMemory, {s->pictureWidth, s->pictureHeight}};
    if (what == 2) m = ras::Message{ras::Code::StreamNotEnded, {int64_t(ras::maxStreamReads(s->size))}};
    s->fail(m);
    s->text = ras::text(m);
    return s->text.c_str();
}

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

// The readers the portability points were measured with.
WEB_EXPORT(web_readers_measured) const char *webReadersMeasured() { return ras::kReadersMeasured; }

}  // extern "C"
