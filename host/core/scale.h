// Reducing a picture while it decodes: source rows go in one at a time, in
// order, and rows of the smaller target picture come out as soon as the
// source rows they cover are in.  Only two accumulator rows of the source
// width are kept, whatever the source's height, so a host can show a huge
// file reduced in the memory of the reduced picture.
//
// Each target pixel is the average of the source area it covers (a box
// filter: source pixels cut by the target pixel's edges count with the part
// that lies inside), the reduction that gdk-pixbuf's bilinear scaling also
// makes, so a thumbnail looks the same whether the host or the toolkit
// reduced it.  Sums are exact integers and each result is rounded to the
// nearest level.  Rgba rows are averaged weighted by their alpha, so that
// transparent pixels lend no colour to their neighbours.
//
// Standard C++ alone, like the pixel rules, so every host (the browser
// build too) compiles the same source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/pixels.h"

namespace ras {

// The size of a w x h picture reduced to fit within maxW x maxH, its
// aspect kept: each side rounded to the nearest pixel, at least 1, never
// enlarged (a picture that fits keeps its size).
void fitInside(uint32_t w, uint32_t h, uint32_t maxW, uint32_t maxH, uint32_t *outW,
               uint32_t *outH);

class RowScaler {
public:
    // The largest side either picture may have (the filter's own limit).
    static constexpr uint32_t kMaxSide = 65535;

    // The kind a converter should make for rows to be reduced: Bit rows
    // become Gray and Index rows Rgb (an average of indices means nothing);
    // Gray, Rgb and Rgba stay.
    static PixelKind scalableKind(PixelKind kind);

    // Prepares the reduction of a `srcWidth` x `srcHeight` picture of rows
    // of `kind` (Gray, Rgb or Rgba) to `dstWidth` x `dstHeight`.  Fails with
    // ScaleKind for another kind, ScaleEmptySide, ScaleTooLarge for a side
    // beyond kMaxSide, or ScaleUp for a target larger than the source on a
    // side (an equal side is kept as it is).
    Status init(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth, uint32_t dstHeight,
                PixelKind kind);

    PixelKind kind() const { return kind_; }
    uint32_t width() const { return dstWidth_; }
    uint32_t height() const { return dstHeight_; }
    // Bytes of one source row and of one target row.
    size_t sourceRowBytes() const { return size_t(srcWidth_) * channels_; }
    size_t rowBytes() const { return size_t(dstWidth_) * channels_; }
    // Source rows taken so far, and target rows written.
    uint32_t rowsIn() const { return rowsIn_; }
    uint32_t rowsOut() const { return rowsOut_; }
    bool done() const { return rowsOut_ == dstHeight_; }

    // Takes the next source row (sourceRowBytes() bytes).  When it
    // completes a target row, writes that row (number rowsOut() before the
    // call) to `out` and returns true.  Rows beyond the source's height are
    // ignored.
    bool add(const uint8_t *row, uint8_t *out);

    // Takes `row` as every source row still to come (how a host pads a
    // picture whose data ended early); next() then gives the target rows
    // still to make.  The cost is that of the target rows alone, however
    // many source rows are missing.
    void padWith(const uint8_t *row);
    // After padWith(): writes the next target row to `out`; false once every
    // row is made.
    bool next(uint8_t *out);
    // padWith(row), then every row next() gives: the first to `out`, each
    // next one `stride` bytes further.
    void finish(const uint8_t *row, uint8_t *out, size_t stride);

private:
    void accumulate(const uint8_t *row, uint32_t weight);
    void flushQuick();
    void emit(uint8_t *out, const uint8_t *row = nullptr, uint32_t inside = 0);
    void emitNarrow(uint8_t *out, const uint8_t *row, uint32_t inside);

    PixelKind kind_ = PixelKind::Rgb;
    unsigned channels_ = 3;
    uint32_t srcWidth_ = 0, srcHeight_ = 0, dstWidth_ = 0, dstHeight_ = 0;
    uint32_t rowsIn_ = 0, rowsOut_ = 0;
    // Along each axis a source pixel is dst units long and a target pixel
    // src units, so every overlap is a whole number of units.
    // The target row being made, by source column: the sum of the rows
    // wholly inside it, and of the rows that cross its edges with their
    // units (see accumulate()).
    std::vector<uint32_t> full_, part_;
    std::vector<uint32_t> down_;      // emit(): each source column's sum over the target row
    // Gray and Rgb: every sum of a target pixel fits 32 bits (a picture of
    // at most 2^32 / 257 units, the page's views and most thumbnails).
    bool narrow_ = false;
    // Gray and Rgb: the latest whole rows, summed in 16 bits; 257 rows of
    // 255 fit.
    static constexpr uint32_t kQuickRows = 257;
    std::vector<uint16_t> quick_;
    uint32_t quickRows_ = 0;
    bool fullUsed_ = false;           // Gray and Rgb: full_ holds sums (flushQuick)
    std::vector<uint32_t> colBegin_;  // target column -> the first source column that starts in it
    std::vector<uint32_t> colWeight_; // source column -> its units in the target column it starts in;
                                      // the rest go to the next column
    std::vector<uint64_t> sums_;      // emit(): the target row's sums
    // After padWith(): the row that was under way, and every row after it.
    bool padded_ = false, underPending_ = false;
    std::vector<uint8_t> under_, constant_;
};

}  // namespace ras
