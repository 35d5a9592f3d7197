// What the JavaScript host calls in the module: a decode per file (its
// bytes, copied in by JavaScript, its options, the time slices), the trace
// lines, the facts and the outcome as one JSON text, the picture and its
// view, and the second pass that builds a picture shrunk for its view.  The
// filter is linked into the module and driven by the decode context
// (host/core): JavaScript never calls it and keeps none of its numbers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "web/wasm/webhost.h"

#include "host/core/portability.h"

// wasm32: 4-byte pointers, so the header's pinned 32-bit layout applies here.
static_assert(sizeof(void *) == 4 && sizeof(RasProc) == RAS_PROC_SIZE_I386,
              "the browser build keeps the 32-bit contract layout");

using namespace web;

namespace {

// The page's user2: rashost's own, so that the traces agree.
constexpr uint32_t kUser2 = 0x72617368u;
const char *const kStates[] = {"", "done", "partial", "error"};
enum : int32_t { kGoing, kDone, kPartial, kError };

// Decodes under way (each first or second pass is one).
uint32_t gContexts = 0;

const FilterRtns &filter() {
    static FilterRtns rtns;
    static const bool filled = VwGetRtns(&rtns, RAS_RTNS_VERSION) != nullptr;
    (void)filled;
    return rtns;
}

// ---- JSON ------------------------------------------------------------------

class Json {
public:
    std::string out;
    void key(const char *k) {
        comma();
        quoted(k);
        out += ':';
        first_ = true;
    }
    void string(const char *s) {
        comma();
        quoted(s);
    }
    void string(const std::string &s) { string(s.c_str()); }
    void number(double v) {
        comma();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        out += buf;
    }
    void boolean(bool v) {
        comma();
        out += v ? "true" : "false";
    }
    void open(char c) {
        comma();
        out += c;
        first_ = true;
    }
    void close(char c) {
        out += c;
        first_ = false;
    }
    template <typename T> void field(const char *k, T v) {
        key(k);
        if constexpr (std::is_same_v<T, bool>) boolean(v);
        else if constexpr (std::is_arithmetic_v<T>) number(double(v));
        else string(v);
    }

private:
    void comma() {
        if (!first_) out += ',';
        first_ = false;
    }
    void quoted(const char *s) {
        out += '"';
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
            if (*p == '"' || *p == '\\') {
                out += '\\';
                out += char(*p);
            } else if (*p < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", *p);
                out += buf;
            } else {
                out += char(*p);
            }
        }
        out += '"';
    }
    bool first_ = true;
};

ras::DecodeContext *newContext(const ras::DecodeSettings &settings) {
    gContexts++;
    return new ras::DecodeContext(filter(), settings);
}

void endContext(std::unique_ptr<ras::DecodeContext> &c) {
    if (!c) return;
    c.reset();
    gContexts--;
}

bool over(ras::Progress p) { return p != ras::Progress::Paused && p != ras::Progress::Described; }

}  // namespace

namespace web {

WebDecode::~WebDecode() {
    endContext(context);
    endContext(second);
    std::free(bytes);
    std::free(pixels);
    std::free(viewPixels);
}

void WebDecode::traceLine(const std::string &line) {
    trace += line;
    trace += '\n';
}

bool WebDecode::beginImage(uint32_t maxViewWidth, uint32_t maxViewHeight) {
    const ras::StreamFacts &f = context->facts();
    const ras::ImageLayout layout = f.layout();
    const uint32_t w = layout.width, h = layout.height;
    reduced = w > kMaxCanvasSide || h > kMaxCanvasSide || uint64_t(w) * h > kMaxPixels;
    pictureWidth = w;
    pictureHeight = h;
    if (reduced) fitInside(w, h, kReducedSide, kReducedSide, &pictureWidth, &pictureHeight);
    fitInside(pictureWidth, pictureHeight, maxViewWidth ? maxViewWidth : 1,
              maxViewHeight ? maxViewHeight : 1, &viewWidth, &viewHeight);
    viewing = viewWidth < pictureWidth || viewHeight < pictureHeight;
    // A picture shrunk for its view is built once its lines are in, in a
    // second pass that knows where the pad byte lies; its rows are made
    // room for only then.
    deferred = viewing && !reduced;
    watchPad = layout.depth == 32;
    const ras::Message noMemory{ras::Code::OutOfMemory, {pictureWidth, pictureHeight}};
    if (viewing) {
        viewPixels = static_cast<uint8_t *>(std::malloc(size_t(viewWidth) * viewHeight * 4));
        if (!viewPixels) return fail(noMemory), false;
        view.begin(pictureWidth, pictureHeight, viewWidth, viewHeight, viewPixels);
    } else {
        viewWidth = pictureWidth;
        viewHeight = pictureHeight;
    }
    if (deferred) {
        const bool detect = detectPad && layout.depth == 32;
        if (!view.beginLines(layout, detect ? ras::PadLayout::First : pad, detect))
            return fail(noMemory), false;
        lineBytes = view.lineBytes();
    } else {
        pixels = static_cast<uint8_t *>(std::malloc(size_t(pictureWidth) * pictureHeight * 4));
        if (!pixels) return fail(noMemory), false;
        ras::PictureRequest request;
        request.kind = ras::PixelKind::Rgba;
        request.options.pad = pad;
        request.detectPad = detectPad;
        if (reduced) {
            request.width = pictureWidth;
            request.height = pictureHeight;
        }
        const ras::Status begun = context->beginPicture(request, this);
        if (!begun.ok()) return fail(begun.message()), false;
        lineBytes = context->picture().converter().lineBytes();
    }
    if (deferred || watchPad) context->setLineSink(this);
    building = true;
    return true;
}

uint8_t *WebDecode::row(uint32_t y) {
    if (y < rowsSeen && !repainted) {
        // The builder paints every row again: the pad byte is last.
        repainted = true;
        if (viewing) view.restart();
    }
    return pixels + size_t(y) * pictureWidth * 4;
}

bool WebDecode::rowDone(uint32_t y) {
    if (y + 1 > rowsSeen) rowsSeen = y + 1;
    if (y + 1 > pictureRows) pictureRows = y + 1;
    if (viewing && !deferred) view.pictureRow(y, pixels + size_t(y) * pictureWidth * 4);
    return true;
}

bool WebDecode::line(const uint8_t *line, uint32_t lineSize) {
    const uint32_t height = context->facts().description().height;
    if (kept >= height) return true;  // beyond the height: counted
    if (lineSize < lineBytes) {
        // The picture builder refuses it; without one, the same words.
        if (!deferred) return true;
        fail(ras::Message{ras::Code::LineTooShort, {lineSize}});
        return false;
    }
    if (watchPad) padDetector.add(line, context->facts().description().width);
    if (deferred) view.line(kept, line);
    kept++;
    return true;
}

ras::PadLayout WebDecode::padLayout() const {
    if (detectPad && watchPad) return padDetector.layout();
    return pad;
}

// The first pass is over: the view's missing rows, the outcome.
void WebDecode::decide() {
    const ras::Account account = context->account();
    const bool shown = building && progress == ras::Progress::Ended && !account.refusal &&
                       !refusal && text.empty();
    if (shown && deferred) {
        view.endLines(kept);
        if (detectPad && watchPad && padDetector.layout() == ras::PadLayout::Last) {
            view.redo();
            repainted = true;
        }
    }
    // The file's own refusals come first, then what went wrong on the way.
    const ras::Message why = account.refusal ? account.refusal : refusal;
    if (!shown) {
        if (why) text = ras::text(why);
        state = kError;
        return;
    }
    std::vector<ras::Message> notes = account.notes;
    if (reduced)
        notes.push_back(ras::Message{ras::Code::ShownReduced,
                                     {context->facts().description().width,
                                      context->facts().description().height, pictureWidth,
                                      pictureHeight}});
    text = ras::text(notes, "; ");
    state = account.partial ? kPartial : kDone;
}

}  // namespace web

extern "C" {

// The build date and time the filter reports.
WEB_EXPORT(web_build_stamp) const char *webBuildStamp() {
    static std::string stamp;
    char date[RAS_INFO_DATE_SIZE] = {}, time[RAS_INFO_TIME_SIZE] = {};
    filter().GetInfo(date, InfoBuildDate);
    filter().GetInfo(time, InfoBuildTime);
    stamp = std::string(date) + " " + time;
    return stamp.c_str();
}

// Passes through the filter under way, in every decode.
WEB_EXPORT(web_passes_open) uint32_t webPassesOpen() { return gContexts; }

// A decode of a file of `size` bytes, to be copied by JavaScript to
// web_decode_bytes.  Null when there is no memory for them.
WEB_EXPORT(web_decode_new) WebDecode *webDecodeNew(uint32_t size) {
    WebDecode *d = new WebDecode;
    d->size = size;
    d->bytes = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (!d->bytes) {
        delete d;
        return nullptr;
    }
    return d;
}

WEB_EXPORT(web_decode_free) void webDecodeFree(WebDecode *d) { delete d; }

WEB_EXPORT(web_decode_bytes) uint8_t *webDecodeBytes(WebDecode *d) { return d->bytes; }

// The first pass begins: the stream opened and the image described, the
// picture and a view of at most viewWidth x viewHeight prepared.
// stopEvery answers 1 to every Nth BreakScanLine, maxRead cuts the reads of
// image data, padFirst / padLast force the pad byte's place (neither: it
// is detected), traceRoom lines of the trace are kept (-1: no trace).  1
// while lines are to come (web_decode_step), 0 once the pass is over.
WEB_EXPORT(web_decode_start) int32_t webDecodeStart(WebDecode *d, uint32_t stopEvery, uint32_t maxRead,
                                                    int32_t padFirst, int32_t padLast,
                                                    int32_t traceRoom, uint32_t viewWidth,
                                                    uint32_t viewHeight) {
    ras::DecodeSettings settings;
    settings.user2 = kUser2;
    settings.stopEvery = stopEvery;
    settings.maxRead = maxRead;
    // A file refused for its header or size is still read to its end, for
    // the trace; the refusal is the outcome.
    settings.runRefused = true;
    if (traceRoom >= 0) {
        settings.trace = [d](const std::string &line) { d->traceLine(line); };
        settings.traceRoom = uint64_t(traceRoom);
    }
    d->detectPad = !padFirst && !padLast;
    d->pad = padLast ? ras::PadLayout::Last : ras::PadLayout::First;
    d->context.reset(newContext(settings));
    d->context->setBytes(d->bytes, d->size);
    d->progress = d->context->step();
    if (d->progress == ras::Progress::Described && !d->context->account().refusal &&
        !d->beginImage(viewWidth, viewHeight)) {
        d->context->abandon();
        d->progress = d->context->step();
    }
    d->finished = over(d->progress);
    if (d->finished) d->decide();
    return d->finished ? 0 : 1;
}

// VwStreamRead calls until the pass is over or the clock passes `deadline`
// (ms; Infinity: no slice).  1 once the pass is over, its outcome decided.
WEB_EXPORT(web_decode_step) int32_t webDecodeStep(WebDecode *d, double deadline) {
    if (d->finished) return 1;
    ras::StepLimit limit;
    d->deadline = deadline;
    if (deadline < 1e300) limit.deadline = [d] { return jsNow() >= d->deadline; };
    d->progress = d->context->step(limit);
    d->finished = over(d->progress);
    if (d->finished) d->decide();
    return d->finished ? 1 : 0;
}

// The page gives the file up (another one was chosen): the stream closed.
WEB_EXPORT(web_decode_cancel) void webDecodeCancel(WebDecode *d) {
    d->cancelled = true;
    if (d->context) d->context->abandon();
    endContext(d->second);
}

// After the first pass: the view made again, up to `count` more of its
// lines, when the pad byte turned out last.  1 once it is complete.
WEB_EXPORT(web_decode_redo_view) int32_t webDecodeRedoView(WebDecode *d, uint32_t count) {
    return !d->deferred || d->view.redoSome(count) ? 1 : 0;
}

// After the first pass: the picture built, up to `count` more rows of it.
// A picture shrunk for its view is built only now, in a second pass
// through the filter (untraced) that stops after each part.  1 once it is
// complete.
WEB_EXPORT(web_decode_build) int32_t webDecodeBuild(WebDecode *d, uint32_t count) {
    if (!d->building || d->state == kError || d->built || d->cancelled) return 1;
    if (!d->deferred) {
        d->built = true;
        return 1;
    }
    if (!d->second) {
        ras::DecodeSettings settings;
        settings.user2 = kUser2;
        d->second.reset(newContext(settings));
        d->second->setBytes(d->bytes, d->size);
        d->pixels = static_cast<uint8_t *>(std::malloc(size_t(d->pictureWidth) * d->pictureHeight * 4));
        ras::PictureRequest request;
        request.kind = ras::PixelKind::Rgba;
        request.options.pad = d->padLayout();
        request.detectPad = false;
        if (!d->pixels || d->second->step() != ras::Progress::Described ||
            !d->second->beginPicture(request, d).ok()) {
            d->text = ras::text(ras::Message{ras::Code::OutOfMemory, {d->pictureWidth, d->pictureHeight}});
            d->state = kError;
            d->built = true;
            endContext(d->second);
            return 1;
        }
    }
    const ras::Progress p = d->second->step(ras::StepLimit{count ? count : 1, nullptr});
    if (p == ras::Progress::Paused) return 0;
    d->built = true;
    endContext(d->second);
    return 1;
}

// The trace lines made since the last call, each ending in a newline, and
// (web_decode_trace_skipped) how many more were only counted.
WEB_EXPORT(web_decode_trace) const char *webDecodeTrace(WebDecode *d) {
    d->traceTaken.swap(d->trace);
    d->trace.clear();
    const uint64_t skipped = d->context ? d->context->traceSkipped() : 0;
    d->traceTakenSkipped = uint32_t(skipped - d->traceSkippedBefore);
    d->traceSkippedBefore = skipped;
    return d->traceTaken.c_str();
}
WEB_EXPORT(web_decode_trace_skipped) uint32_t webDecodeTraceSkipped(WebDecode *d) {
    return d->traceTakenSkipped;
}

// What the filter said and what the page made of it, as JSON: the header
// the file holds, FileInfo, the section type, ImageInfo, the palette, the
// line counts, the picture's and the view's sizes, and once the first pass
// is over the outcome, its sentence and what other readers make of the
// file.
WEB_EXPORT(web_decode_facts) const char *webDecodeFacts(WebDecode *d) {
    Json j;
    j.open('{');
    const ras::StreamFacts *f = d->context ? &d->context->facts() : nullptr;
    ras::SunHeader h = f ? f->header : ras::readHeader(d->bytes, d->size);
    j.field("recognised", ras::hasMagic(h));
    j.key("header");
    j.open('{');
    j.field("magic", h.magic);
    j.field("width", h.width);
    j.field("height", h.height);
    j.field("depth", h.depth);
    j.field("length", h.length);
    j.field("type", h.type);
    j.field("mapType", h.mapType);
    j.field("mapLength", h.mapLength);
    j.field("bytes", h.bytes);
    j.field("typeName", ras::typeName(h.type));
    j.close('}');
    if (f && f->sectionTypeSeen) {
        j.key("sectionType");
        j.open('[');
        for (int32_t v : f->sectionType) j.number(v);
        j.close(']');
    }
    // VwStreamOpen was called: a file with the magic number that got its
    // instance record.
    if (f && ras::hasMagic(h) && d->context->account().refusal.code != ras::Code::NoInstanceRecord) {
        j.key("fileInfo");
        j.open('{');
        j.field("fileKind", f->fileInfo.fileKind);
        j.field("fileFlags", uint32_t(f->fileInfo.fileFlags));
        j.field("formatName", f->openResult == 0 ? f->fileInfo.formatName : "");
        j.close('}');
    }
    if (f && f->imageInfoSeen) {
        const ImageInfo &ii = f->imageInfo;
        j.key("imageInfo");
        j.open('{');
        j.field("recordSize", ii.recordSize);
        j.field("imageFlags", uint32_t(ii.imageFlags));
        j.field("imageWidth", ii.imageWidth);
        j.field("imageHeight", ii.imageHeight);
        j.field("unitWidth", ii.unitWidth);
        j.field("unitHeight", ii.unitHeight);
        j.field("bitsPerPixel", ii.bitsPerPixel);
        j.field("planeCount", ii.planeCount);
        j.field("reserved1", ii.reserved1);
        j.field("reserved2", ii.reserved2);
        j.close('}');
    }
    if (f && f->paletteSeen) {
        j.key("palette");
        j.open('[');
        for (const ras::Rgb8 &c : f->palette) {
            j.open('[');
            j.number(c.r);
            j.number(c.g);
            j.number(c.b);
            j.close(']');
        }
        j.close(']');
    }
    if (f) {
        j.field("linesDelivered", f->linesDelivered);
        j.field("readCalls", f->readCalls);
        j.field("stops", f->stops);
        j.field("fileEnded", f->fileEnded);
    }
    j.field("building", d->building);
    j.field("reduced", d->reduced);
    j.field("deferred", d->deferred);
    j.field("width", d->building ? d->pictureWidth : 0);
    j.field("height", d->building ? d->pictureHeight : 0);
    j.field("viewWidth", d->building ? d->viewWidth : 0);
    j.field("viewHeight", d->building ? d->viewHeight : 0);
    j.field("padLast", d->building && d->padLayout() == ras::PadLayout::Last);
    j.field("padVaries", d->padDetector.padVaries());
    j.field("repainted", d->repainted);
    j.field("finished", d->finished);
    j.field("state", kStates[d->state]);
    j.field("message", d->text);
    if (d->finished && f && !ras::screen(f->header, f->fileSize)) {
        j.key("portability");
        j.open('[');
        for (const ras::Portability &p :
             ras::portability(f->header, f->fileSize, f->description().height, f->lineCount())) {
            j.open('{');
            j.field("code", p.code);
            j.field("text", p.text);
            j.close('}');
        }
        j.close(']');
    }
    j.close('}');
    d->facts.swap(j.out);
    return d->facts.c_str();
}

// The bytes of a text the module returned (web_decode_facts, web_decode_trace, ...).
WEB_EXPORT(web_text_bytes) uint32_t webTextBytes(const char *text) { return uint32_t(std::strlen(text)); }

// The picture's rows made so far, and the view's.
WEB_EXPORT(web_decode_rows) uint32_t webDecodeRows(WebDecode *d) { return d->pictureRows; }
WEB_EXPORT(web_decode_view_rows) uint32_t webDecodeViewRows(WebDecode *d) {
    return d->viewing ? d->view.rowsOut() : 0;
}
// The picture's RGBA rows, and the view's.
WEB_EXPORT(web_decode_pixels) const uint8_t *webDecodePixels(WebDecode *d) { return d->pixels; }
WEB_EXPORT(web_decode_view_pixels) const uint8_t *webDecodeViewPixels(WebDecode *d) {
    return d->viewing ? d->viewPixels : d->pixels;
}

// The readers the portability points were measured with.
WEB_EXPORT(web_readers_measured) const char *webReadersMeasured() { return ras::kReadersMeasured; }

}  // extern "C"
