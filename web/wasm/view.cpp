// The view: the picture reduced to the size shown, from its rows or
// straight from the delivered lines (webhost.h says how).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "web/wasm/webhost.h"

namespace web {

// Both view sides must be nonzero, since they divide here. `pixels` stays the caller's: the view
// writes its rows there and never frees them.
void View::begin(uint32_t width, uint32_t height, uint32_t viewWidth, uint32_t viewHeight,
                 uint8_t *pixels) {
    width_ = width;
    height_ = height;
    viewWidth_ = viewWidth;
    viewHeight_ = viewHeight;
    pixels_ = pixels;
    const uint32_t ratio = std::min(width / viewWidth, height / viewHeight);
    // Two thirds of the whole-number ratio, rounded up, so the step never exceeds the ratio and
    // the scaler still only reduces. 4000 x 3000 shown at 400 x 300 has ratio 10 and step 7: 572 x
    // 429 samples, about 1.4 for each view pixel.
    step_ = ratio >= 3 ? (2 * ratio + 2) / 3 : 1;
    restart();
}

void View::restart() {
    // Rounded up because row and column 0 are sampled: width 10 with step 4 takes columns 0, 4 and
    // 8, so three.
    const uint32_t w = (width_ + step_ - 1) / step_;
    const uint32_t h = (height_ + step_ - 1) / step_;
    (void)scaler_.init(w, h, viewWidth_, viewHeight_, ras::PixelKind::Rgb);
    in_.assign(size_t(w) * 3, 0);
    out_.assign(size_t(viewWidth_) * 3, 0);
}

void View::pictureRow(uint32_t y, const uint8_t *rgba) {
    if (y % step_ == 0) sampleRgba(rgba);
}

// Every step_-th pixel of an RGBA row, to the scaler.
void View::sampleRgba(const uint8_t *rgba) {
    if (scaler_.done()) return;
    const size_t stride = size_t(step_) * 4;
    uint8_t *rgb = in_.data();
    for (uint32_t x = 0; x < width_; x += step_, rgba += stride, rgb += 3) {
        rgb[0] = rgba[0];
        rgb[1] = rgba[1];
        rgb[2] = rgba[2];
    }
    add();
}

// in_, one sampled row as RGB, to the scaler; a row of the view it
// completes, to the view's RGBA rows.
void View::add() {
    // Read before add(), which moves the count on when it completes a row; this is that row's
    // index.
    const uint32_t out = scaler_.rowsOut();
    if (!scaler_.add(in_.data(), out_.data())) return;
    uint8_t *dst = pixels_ + size_t(out) * viewWidth_ * 4;
    const uint8_t *src = out_.data();
    for (uint32_t x = 0; x < viewWidth_; x++, dst += 4, src += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

bool View::beginLines(const ras::ImageLayout &layout, ras::PadLayout pad, bool keep) {
    layout_ = layout;
    ras::PixelOptions options;
    options.pad = pad;
    // Set up at full width even when only samples are converted, because lineBytes_ must measure a
    // whole delivered line.
    ras::LineConverter whole;
    (void)whole.init(layout, ras::PixelKind::Rgba, options);
    lineBytes_ = whole.lineBytes();
    if (layout.depth < 8) {
        converter_ = whole;
        rgba_.assign(size_t(layout.width) * 4, 0);
    } else {
        ras::ImageLayout sampled = layout;
        sampled.width = (layout.width + step_ - 1) / step_;
        (void)converter_.init(sampled, ras::PixelKind::Rgb, options);
        sample_.assign(converter_.lineBytes(), 0);
    }
    keep_ = keep;
    std::free(kept_);
    kept_ = nullptr;
    if (keep) {
        kept_ = static_cast<uint8_t *>(std::malloc(lineBytes_ * (layout.height / step_ + 1)));
        if (!kept_) return false;
    }
    return true;
}

// The sampled pixels' bytes of a line of whole bytes, `bytes` a pixel.
template <size_t bytes>
static void sampleLine(const uint8_t *line, uint32_t width, uint32_t step, uint8_t *out) {
    const size_t stride = bytes * step;
    for (uint32_t x = 0; x < width; x += step, line += stride, out += bytes)
        memcpy(out, line, bytes);
}

void View::line(uint32_t y, const uint8_t *line) {
    if (y % step_) return;
    // During a redo `line` already points into kept_, so copying would be onto itself.
    if (keep_ && !redoing_) memcpy(kept_ + size_t(y / step_) * lineBytes_, line, lineBytes_);
    if (layout_.depth < 8) {
        converter_.convert(line, rgba_.data());
        sampleRgba(rgba_.data());
        return;
    }
    if (scaler_.done()) return;
    // When the converter can't step through the line itself, the sampled pixels are first gathered
    // into sample_ and converted as a short line.
    if (converter_.convertEvery(line, step_, in_.data())) {
        add();
        return;
    }
    switch (layout_.depth / 8) {
    case 1: sampleLine<1>(line, layout_.width, step_, sample_.data()); break;
    case 3: sampleLine<3>(line, layout_.width, step_, sample_.data()); break;
    default: sampleLine<4>(line, layout_.width, step_, sample_.data()); break;
    }
    converter_.convert(sample_.data(), in_.data());
    add();
}

void View::endLines(uint32_t lines) {
    lines_ = std::min(lines, layout_.height);
    const std::vector<uint8_t> blank(lineBytes_, 0);
    const bool keep = keep_;
    // The blank lines are not kept; redoSome() replays only delivered lines and pads again itself.
    keep_ = false;
    for (uint32_t y = (lines_ + step_ - 1) / step_ * step_; y < layout_.height; y += step_)
        line(y, blank.data());
    keep_ = keep;
}

// Needs the lines kept and endLines() already called, as lines_ bounds the replay.
void View::redo() {
    restart();
    ras::PixelOptions options;
    options.pad = ras::PadLayout::Last;
    ras::ImageLayout sampled = layout_;
    sampled.width = (layout_.width + step_ - 1) / step_;
    (void)converter_.init(sampled, ras::PixelKind::Rgb, options);
    redoing_ = true;
    redone_ = 0;
}

bool View::redoSome(uint32_t count) {
    if (!redoing_) return true;
    // `count` counts sampled lines, so each one advances redone_ by a whole step.
    for (uint32_t n = 0; n < count && redone_ < lines_; n++, redone_ += step_)
        line(redone_, kept_ + size_t(redone_ / step_) * lineBytes_);
    if (redone_ < lines_) return false;
    redoing_ = false;
    // Cleared before the buffer goes, so that no later line is copied into freed memory.
    keep_ = false;
    endLines(lines_);
    std::free(kept_);
    kept_ = nullptr;
    return true;
}

}  // namespace web
