// One file of the browser viewer, as the module holds it: its bytes, what
// the filter said about it, its picture and view, its trace.  The file
// operations and output routines (routines.cpp) fill it in, the picture and
// the view are made by picture.cpp, and webhost.cpp is what JavaScript
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/pixels.h"
#include "host/core/scale.h"
#include "host/core/trace_lines.h"
#include "zavov_ras.h"

#define WEB_IMPORT(name) __attribute__((import_module("host"), import_name(#name)))
#define WEB_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {
// Milliseconds, from the page's clock.
WEB_IMPORT(now) double jsNow();
}

namespace web {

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
    std::vector<uint8_t> viewRgba;   // one such row (a bit-packed depth)
    std::vector<uint8_t> viewSample; // the sampled pixels of a line (a depth of whole bytes)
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

    // The picture and the view (picture.cpp).
    void startView();
    void pictureRow(uint32_t y);
    void viewRow(const uint8_t *rgba);
    void viewAdd();
    void initViewConverter(ras::PadLayout pad);
    void viewLine(uint32_t y, const uint8_t *line);
    void finishView();
    bool redoView(uint32_t count);
};

// The streams under way, by the user1 key their routines are called with.
void addStream(WebStream *s);
void removeStream(WebStream *s);

// The file operations over a stream's bytes, and the routine for an output
// routine id (null for an id the filter never calls) (routines.cpp).
extern const HostFileOps kWebFileOps;
RasRoutine routineFor(int32_t id);

// The size shown in fit mode: w x h reduced to fit maxW x maxH, never
// enlarged (host/core/scale.h).
using ras::fitInside;

}  // namespace web
