// The compression strategy of a picture, chosen once from a sample of its
// rows: Huffman codes alone where matches do not pay (photographs: their
// filtered rows are noise-like, and matching only costs time), runs where
// the filtered rows are mostly zeros (flat pictures), else matches at the
// chosen level.  Palettes and pixels of fewer than 8 bits are tried with
// and without filters: filtering indices helps only where neighbouring
// entries of the palette are alike.  The sample is a few runs of rows
// spread over the picture, so the choice is cheap, looks at the whole
// picture and follows from the picture alone.
#pragma once

#include <cstdint>
#include <vector>

#include "host/png/strips.h"

namespace ras::png {

// A run of sample rows: `first` is the row of the picture that the run
// begins with; the run's rows begin one row before it (the row above,
// which the filters need) unless first is 0.
struct SampleRun {
    uint32_t first = 0;
    uint32_t count = 0;
};

// Where the sample lies in a picture of `height` rows of about `rowBytes`
// bytes: at most eight runs of rows, together about 64 KiB.  Runs are in
// order and do not overlap (nor touch: each one's row above is its own).
std::vector<SampleRun> samplePlan(uint32_t height, size_t rowBytes);

// Whether row y of the picture belongs to the sample (a run or the row
// above one).
bool inSample(const std::vector<SampleRun> &plan, uint32_t y);

// The strategy and filters for `level` (1 to 9) decided on the sample:
// `rows` holds, in the picture's order, the rows for which inSample()
// holds, each of shape.rowBytes.  With `tryUnfiltered` rows without
// filters are tried too, else the filters are Adaptive.  Whichever makes
// the sample smallest; on a tie the faster (Huffman codes, then runs,
// then matches; no filters before filters).
StreamOptions chooseStream(const RowShape &shape, int level, bool tryUnfiltered,
                           const std::vector<SampleRun> &plan, const std::vector<uint8_t> &rows);

}  // namespace ras::png
