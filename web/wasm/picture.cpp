// The picture of a stream and its view: the rows the shared picture builder
// makes, reduced by the shared scaler when a canvas cannot hold them, and
// the view reduced from them (or, deferred, from the lines themselves) to
// the size shown.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "web/wasm/stream.h"

namespace web {

// The view is made again when the rows are repainted.
void WebStream::startView() {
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
void WebStream::pictureRow(uint32_t y) {
    if (y + 1 > pictureRows) pictureRows = y + 1;
    if (viewing && y % viewStep == 0) viewRow(pixels + size_t(y) * pictureWidth * 4);
}

// The next of every viewStep-th RGBA row, to the view.  The view is
// reduced from every viewStep-th row and column, which leaves the
// scaler about one and a half of each for every pixel of the view (a
// small part of the work on a large picture, and as smooth on screen),
// and from their colours alone: the page's rows are opaque, and the
// scaler weighs Rgba by alpha at a cost the view does not need.
void WebStream::viewRow(const uint8_t *rgba) {
    if (view.done()) return;
    const size_t step = size_t(viewStep) * 4;
    uint8_t *rgb = viewIn.data();
    for (uint32_t x = 0; x < pictureWidth; x += viewStep, rgba += step, rgb += 3) {
        rgb[0] = rgba[0];
        rgb[1] = rgba[1];
        rgb[2] = rgba[2];
    }
    viewAdd();
}

// viewIn, one row of the sampled picture as RGB, to the scaler; a row of
// the view it completes, to the view's RGBA rows.
void WebStream::viewAdd() {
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

// Deferred: how lines become the view's rows.  At a depth of whole bytes
// the sampled pixels' bytes are taken from the line and only they go
// through the pixel rules, straight to RGB; a bit-packed line goes through
// them whole, to RGBA, and is sampled after.
void WebStream::initViewConverter(ras::PadLayout pad) {
    ras::PixelOptions options;
    options.pad = pad;
    std::string why;
    if (layout.depth < 8) {
        viewConverter.init(layout, ras::PixelKind::Rgba, options, &why);
        viewRgba.assign(size_t(layout.width) * 4, 0);
        return;
    }
    ras::ImageLayout sampled = layout;
    sampled.width = (layout.width + viewStep - 1) / viewStep;
    viewConverter.init(sampled, ras::PixelKind::Rgb, options, &why);
    viewSample.assign(viewConverter.lineBytes(), 0);
}

// Deferred: line y to the view, as the builder will paint it.
void WebStream::viewLine(uint32_t y, const uint8_t *line) {
    if (y % viewStep) return;
    if (viewLines && y < layout.height)
        memcpy(viewLines + size_t(y / viewStep) * lineBytes, line, lineBytes);
    if (layout.depth < 8) {
        viewConverter.convert(line, viewRgba.data());
        viewRow(viewRgba.data());
        return;
    }
    if (view.done()) return;
    const size_t bytes = size_t(layout.depth) / 8;
    const size_t stride = bytes * viewStep;
    uint8_t *out = viewSample.data();
    for (uint32_t x = 0; x < layout.width; x += viewStep, line += stride, out += bytes) {
        out[0] = line[0];
        if (bytes == 1) continue;
        out[1] = line[1];
        out[2] = line[2];
        if (bytes == 4) out[3] = line[3];
    }
    viewConverter.convert(viewSample.data(), viewIn.data());
    viewAdd();
}

// Deferred, the lines all in: the view's missing rows, as the builder
// pads them.  If the pad byte turns out last, the view is to be made
// again (redoView).
void WebStream::finishView() {
    std::vector<uint8_t> blank(lineBytes, 0);
    for (uint32_t y = kept; y < layout.height; y++) viewLine(y, blank.data());
    if (!detectPad || padDetector.layout() != ras::PadLayout::Last) return;
    startView();
    initViewConverter(ras::PadLayout::Last);
    repainted = true;
    redoing = true;
    redone = 0;
}

// The view made again from the lines it took, up to `count` more of
// them, then its missing rows.  True once it is complete.
bool WebStream::redoView(uint32_t count) {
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

}  // namespace web
