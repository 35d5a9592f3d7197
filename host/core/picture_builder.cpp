/*
 * Paints one image into a RowTarget as its lines arrive: begin() sets up converters and scalers,
 * line() converts a line and hands on the row it gives, and finish() fills what is missing. While
 * the pad byte is undecided, rows go out pad-first at once, and what a pad-last repaint needs is
 * gathered beside them: each pixel's first byte at full size, a second picture when scaled.
 */
#include "host/core/picture_builder.h"

#include <cstring>

namespace ras {

Status PictureBuilder::begin(const ImageLayout &layout, PixelKind kind,
                             const PixelOptions &options, bool detectPad, RowTarget *target,
                             uint32_t width, uint32_t height) {
    *this = PictureBuilder{};
    error_ = checkImage(Description{true, layout.width, layout.height, layout.depth});
    if (error_) return error_;
    target_ = target;
    options_ = options;
    // Detection applies to depth 32 alone; at other depths options.pad is used as given.
    detectPad_ = detectPad && layout.depth == 32;
    if (detectPad_) options_.pad = PadLayout::First;  // repainted if it turns out last
    Status made = converter_.init(layout, kind, options_);
    if (!made.ok()) return made;
    type_ = layout.type;
    width_ = layout.width;
    height_ = layout.height;
    if (!width) width = width_;
    if (!height) height = height_;
    scaled_ = width != width_ || height != height_;
    if (scaled_) {
        made = scaler_.init(width_, height_, width, height, kind);
        if (!made.ok()) return made;
        line_.assign(converter_.rowBytes(), 0);
        made_.assign(scaler_.rowBytes(), 0);
        // Reduced rows cannot be repainted from the source pixels' first bytes, so a second
        // converter and scaler build the whole pad-last picture in memory.
        if (detectPad_) {
            PixelOptions last = options_;
            last.pad = PadLayout::Last;
            made = converterLast_.init(layout, kind, last);
            if (made.ok()) made = scalerLast_.init(width_, height_, width, height, kind);
            if (!made.ok()) return made;
            pictureLast_.assign(size_t(height) * scalerLast_.rowBytes(), 0);
        }
    } else if (detectPad_) {
        // One byte a pixel, zero at first, so rows that get no line repaint as if their bytes were
        // zero.
        firstBytes_.assign(size_t(width_) * height_, 0);
    }
    return {};
}

bool PictureBuilder::put(uint32_t y, const uint8_t *row) {
    uint8_t *room = target_->row(y);
    if (!room) return false;
    memcpy(room, row, scaler_.rowBytes());
    return target_->rowDone(y);
}

bool PictureBuilder::line(const uint8_t *line, uint32_t lineSize) {
    lines_.delivered++;
    if (rows_ >= height_) return true;  // beyond the height: counted, dropped
    // Checked before the detector and converter see the line, as both work on the full width.
    if (lineSize < converter_.lineBytes()) {
        error_ = Message{Code::LineTooShort, {lineSize}};
        return false;
    }
    if (detectPad_) detector_.add(line, width_);
    if (scaled_) {
        rows_++;
        if (detectPad_) {
            converterLast_.convert(line, line_.data());
            size_t bytes = scalerLast_.rowBytes();
            // rowsOut() picks the next row of pictureLast_, the place for the row this line may
            // complete.
            scalerLast_.add(line_.data(), pictureLast_.data() + scalerLast_.rowsOut() * bytes);
        }
        converter_.convert(line, line_.data());
        // Read before add(), which may complete a row and move the count on. A line that completes
        // no row is a success and writes nothing to the target.
        uint32_t y = scaler_.rowsOut();
        return !scaler_.add(line_.data(), made_.data()) || put(y, made_.data());
    }
    uint8_t *row = target_->row(rows_);
    if (!row) return false;
    converter_.convert(line, row);
    // The target holds the pad-first reading by now, so the byte it took for the pad is kept for a
    // repaint.
    if (detectPad_) keepFirstBytes(line, width_, firstBytes_.data() + size_t(rows_) * width_);
    if (!target_->rowDone(rows_)) return false;
    rows_++;
    return true;
}

bool PictureBuilder::finish(bool lastLineIncomplete) {
    lines_.lastIncomplete = lastLineIncomplete;
    // Settled only here, after the last line; the blank lines made below are not shown to the
    // detector.
    const bool repaint = detectPad_ && detector_.layout() == PadLayout::Last;
    if (scaled_) {
        if (rows_ < height_) {
            std::vector<uint8_t> blank(converter_.lineBytes(), 0);
            if (detectPad_) {
                converterLast_.convert(blank.data(), line_.data());
                size_t bytes = scalerLast_.rowBytes();
                scalerLast_.padWith(line_.data());
                while (scalerLast_.next(pictureLast_.data() + scalerLast_.rowsOut() * bytes)) {
                }
            }
            // One converted blank line stands for all the missing ones; next() then yields the
            // remaining rows until it returns false.
            converter_.convert(blank.data(), line_.data());
            scaler_.padWith(line_.data());
            for (uint32_t y = scaler_.rowsOut(); scaler_.next(made_.data()); y++)
                if (!put(y, made_.data())) return false;
        }
        // Goes over the rows already handed out, from 0, so the target sees each row a second
        // time.
        if (repaint)
            for (uint32_t y = 0; y < scalerLast_.height(); y++)
                if (!put(y, pictureLast_.data() + y * scalerLast_.rowBytes())) return false;
        pictureLast_ = {};
        return true;
    }
    if (rows_ < height_) {
        std::vector<uint8_t> blank(converter_.lineBytes(), 0);
        // With a height of 10 and 7 lines delivered, rows 7, 8 and 9 are filled; rows_ stays 7, so
        // rows() still tells what was delivered.
        for (uint32_t y = rows_; y < height_; y++) {
            uint8_t *row = target_->row(y);
            if (!row) return false;
            converter_.convert(blank.data(), row);
            if (!target_->rowDone(y)) return false;
        }
    }
    if (repaint) {
        const bool alpha = options_.alpha && converter_.kind() == PixelKind::Rgba;
        for (uint32_t y = 0; y < height_; y++) {
            uint8_t *row = target_->row(y);
            if (!row) return false;
            repaintPadLast(row, converter_.kind(), type_, alpha,
                           firstBytes_.data() + size_t(y) * width_, width_);
            if (!target_->rowDone(y)) return false;
        }
    }
    firstBytes_ = {};
    return true;
}

PadLayout PictureBuilder::pad() const {
    // With detection on, options_.pad is just the layout painted first, not the answer.
    return detectPad_ ? detector_.layout() : options_.pad;
}

}  // namespace ras
