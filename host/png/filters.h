// PNG row filters (None, Sub, Up, Average, Paeth), and the choice of one
// per row by the smallest sum of the filtered bytes taken as signed
// values, the usual heuristic: a row whose differences are small costs
// the compressor the fewest bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ras::png {

enum class FilterChoice {
    None,      // every row unfiltered (stored data, and palettes)
    Sub,       // every row the one filter (the PNG filter types 1 to 4)
    Up,
    Average,
    Paeth,
    Adaptive,  // per row, the filter with the smallest sum
    Single,    // a strip: the one filter the per-row choice takes most often
};


// Writes one filtered row: its filter type byte, then `size` bytes.
// `prev` is the row above (unfiltered), or null for the first row of the
// picture; `bpp` is the bytes of one pixel, at least 1.  out holds
// size + 1 bytes.  `scratch` holds 4 * (size + 1) bytes, used by Adaptive.
// Not Single: that is resolved to one of the others first.
void filterRow(FilterChoice choice, const uint8_t *prev, const uint8_t *row, size_t size,
               unsigned bpp, uint8_t *out, uint8_t *scratch);

}  // namespace ras::png
