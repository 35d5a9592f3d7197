/*
 * Gathers evidence on a 32-bit image's pad byte: begin takes the size, line feeds the detector,
 * and choice, called after the last line, draws the conclusion.
 */
#include "conversion.h"

namespace rashost {

bool PadSink::begin(const Report &report, ras::DecodeContext &, Error *) {
    ImageLayout layout = report.layout();
    applies_ = report.imageInfoSeen && layout.depth == 32;
    width_ = layout.width;
    height_ = layout.height;
    return true;
}

bool PadSink::line(const uint8_t *line, uint32_t lineSize, Error *) {
    // A row too short for width_ four-byte pixels is left out: width 3 needs 12 bytes.
    if (applies_ && lines_ < height_ && lineSize / 4 >= width_) detector_.add(line, width_);
    lines_++;
    return true;
}

PadChoice PadSink::choice() const {
    PadChoice c;
    c.applies = applies_;
    if (!applies_) return c;
    c.detected = mode_ == PadMode::Auto;
    c.layout = mode_ == PadMode::Auto   ? detector_.layout()
               : mode_ == PadMode::Last ? ras::PadLayout::Last
                                        : ras::PadLayout::First;
    // Offset of the pad byte within a pixel; a forced layout is judged on the byte it names.
    const unsigned k = c.layout == ras::PadLayout::Last ? 3 : 0;
    c.varies = detector_.varies(k);
    c.opaque = !c.varies && detector_.first(k) == 255;
    return c;
}

}  // namespace rashost
