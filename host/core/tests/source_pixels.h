// What rows given to the Sun raster writer show, pixel by pixel, by the rows'
// own meaning: the model the writer's tests and its fuzz target compare
// the files read back through the filter with.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/encoder.h"

namespace rastest {

// Red, green, blue, alpha of every pixel (alpha 255 unless kept).  An index
// beyond the palette is black and opaque, as the filter's hosts show it.
inline std::vector<uint8_t> expectedRgba(const ras::SourceImage &im,
                                         const std::vector<std::vector<uint8_t>> &rows,
                                         bool alpha) {
    using ras::SourceKind;
    std::vector<uint8_t> out;
    out.reserve(size_t(im.width) * 4 * rows.size());
    for (const std::vector<uint8_t> &row : rows)
        for (uint32_t x = 0; x < im.width; x++) {
            uint8_t r = 0, g = 0, b = 0, a = 255;
            switch (im.kind) {
            case SourceKind::Bit: r = g = b = (row[x / 8] >> (7 - x % 8) & 1) ? 0 : 255; break;
            case SourceKind::Gray: r = g = b = row[x]; break;
            case SourceKind::GrayAlpha: r = g = b = row[2 * x], a = row[2 * x + 1]; break;
            case SourceKind::Index: {
                unsigned bits = unsigned(im.indexBits);
                size_t bit = size_t(x) * bits;
                unsigned i = row[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
                if (i < im.palette.size()) {
                    r = im.palette[i].r, g = im.palette[i].g, b = im.palette[i].b;
                    a = i < im.paletteAlpha.size() ? im.paletteAlpha[i] : 255;
                }
                break;
            }
            case SourceKind::Rgb: r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2]; break;
            case SourceKind::Rgba:
                r = row[4 * x], g = row[4 * x + 1], b = row[4 * x + 2], a = row[4 * x + 3];
                break;
            }
            out.insert(out.end(), {r, g, b, alpha ? a : uint8_t(255)});
        }
    return out;
}

}  // namespace rastest
