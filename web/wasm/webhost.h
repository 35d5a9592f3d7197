// One file of the browser viewer, as the module holds it: its bytes, the
// decode context that runs them through the filter (host/core), the picture
// and the view the page paints, its trace.  webhost.cpp is what JavaScript
// calls; view.cpp makes the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/decode_context.h"
#include "host/core/pixels.h"
#include "host/core/scale.h"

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

// The view: the picture reduced to the size shown, in RGBA rows, made as
// the lines arrive.  From every viewStep-th row and column of the picture,
// which leaves the scaler about one and a half of each for every pixel of
// the view (a small part of the work on a large picture, and as smooth on
// screen), and from their colours alone: the page's rows are opaque, and
// the scaler weighs Rgba by alpha at a cost the view does not need.
//
// It is made from the picture's rows (pictureRow) or, while the picture
// waits for a second pass, straight from the delivered lines (line): at a
// depth of whole bytes only the sampled pixels go through the pixel rules,
// straight to RGB; a bit-packed line goes through them whole and is
// sampled after.  Made from the lines with the pad byte of a 32-bit
// picture not yet known, it keeps the lines it took, to be made again
// (redo) when the pad byte turns out last.
class View {
public:
    View() = default;
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    ~View() { std::free(kept_); }

    // A view of viewWidth x viewHeight (rows at `pixels`) of a picture of
    // width x height.
    void begin(uint32_t width, uint32_t height, uint32_t viewWidth, uint32_t viewHeight,
               uint8_t *pixels);
    // Made again from the picture's first row (the rows are repainted).
    void restart();
    // Picture row y, RGBA.
    void pictureRow(uint32_t y, const uint8_t *rgba);

    // From the lines of `layout`, the pad byte taken where `pad` says;
    // with keep, the lines it takes are kept for redo().  False when there
    // is no memory for them.
    bool beginLines(const ras::ImageLayout &layout, ras::PadLayout pad, bool keep);
    // Line y of the picture (y below its height, lineBytes() bytes).
    void line(uint32_t y, const uint8_t *line);
    // The lines are over after `lines` of them: the rest as the builder
    // pads them.
    void endLines(uint32_t lines);
    // Made again from the lines kept, the pad byte last; redoSome() then
    // takes up to `count` more of them.  True once it is complete.
    void redo();
    bool redoSome(uint32_t count);
    size_t lineBytes() const { return lineBytes_; }

    uint32_t rowsOut() const { return scaler_.rowsOut(); }
    uint32_t step() const { return step_; }

private:
    void add();
    void sampleRgba(const uint8_t *rgba);

    uint32_t width_ = 0, height_ = 0, viewWidth_ = 0, viewHeight_ = 0;
    uint8_t *pixels_ = nullptr;
    uint32_t step_ = 1;
    ras::RowScaler scaler_;
    std::vector<uint8_t> in_, out_;  // a sampled row and a view row, RGB
    // From the lines.
    ras::ImageLayout layout_;
    ras::LineConverter converter_;
    size_t lineBytes_ = 0;
    std::vector<uint8_t> rgba_;      // a bit-packed line converted whole
    std::vector<uint8_t> sample_;    // the sampled pixels of a line of whole bytes
    uint8_t *kept_ = nullptr;        // the lines taken, for redo()
    bool keep_ = false;
    uint32_t lines_ = 0;             // lines of the picture delivered
    uint32_t redone_ = 0;            // redo(): the line it has got to
    bool redoing_ = false;
};

// One file: its bytes, the passes through the filter, the picture, the
// view, the trace, the outcome.
//
// The first pass (traced) makes the view the page shows while the file
// decodes.  A picture that is its own view, or one reduced because a
// canvas cannot hold it, is built in that pass through the picture builder
// (detecting a 32-bit picture's pad byte, repainted when it is last); a
// picture shrunk for its view is built afterwards in a second pass
// (build), in parts, once the pad byte is known, so that the view is
// complete sooner.
struct WebDecode : ras::RowTarget, ras::LineSink {
    uint8_t *bytes = nullptr;
    uint32_t size = 0;

    // Options.
    bool detectPad = true;
    ras::PadLayout pad = ras::PadLayout::First;
    double deadline = 1e300;

    std::unique_ptr<ras::DecodeContext> context;
    ras::Progress progress = ras::Progress::NeedBytes;
    bool finished = false;          // the first pass has ended
    bool cancelled = false;
    ras::Message refusal;           // the page's own: memory, a line too short
    std::string text;               // the outcome's sentence
    std::string facts;              // web_decode_facts's
    int32_t state = 0;              // 0 going, then done, partial, error (kStates)

    // The picture.
    bool building = false;
    bool reduced = false;
    bool deferred = false;
    uint32_t pictureWidth = 0, pictureHeight = 0, pictureRows = 0;
    uint8_t *pixels = nullptr;      // pictureWidth x pictureHeight RGBA
    bool repainted = false;
    uint32_t rowsSeen = 0;          // rows written once

    // The view.
    bool viewing = false;
    View view;
    uint32_t viewWidth = 0, viewHeight = 0;
    uint8_t *viewPixels = nullptr;
    uint32_t kept = 0;              // lines within the height
    ras::PadDetector padDetector;   // 32 bits: the pad byte's place, whether it varies
    bool watchPad = false;
    size_t lineBytes = 0;           // of a line that holds every pixel

    // The second pass.
    std::unique_ptr<ras::DecodeContext> second;
    bool built = false;

    // The trace: lines since JavaScript last took them, each ending in a
    // newline (the decode context makes as many as the page keeps and
    // counts the rest).
    std::string trace, traceTaken;
    uint64_t traceSkippedBefore = 0;
    uint32_t traceTakenSkipped = 0;

    ~WebDecode();

    // ras::RowTarget: the picture's rows.
    uint8_t *row(uint32_t y) override;
    bool rowDone(uint32_t y) override;
    // ras::LineSink: the first pass's lines, for the view and the pad byte.
    bool line(const uint8_t *line, uint32_t lineSize) override;

    void traceLine(const std::string &line);
    void fail(const ras::Message &why) {
        if (!refusal) refusal = why;
    }
    // The picture and the view prepared, once the filter has described the
    // image.  False when there is nothing to show.
    bool beginImage(uint32_t maxViewWidth, uint32_t maxViewHeight);
    ras::PadLayout padLayout() const;
    void decide();
};

// The size shown in fit mode: w x h reduced to fit maxW x maxH, never
// enlarged (host/core/scale.h).
using ras::fitInside;

}  // namespace web
