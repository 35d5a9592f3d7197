// What a PNG is made of, decided before its first row is written.
//
// A first pass through the filter (SurveySink) finds the pad byte of a
// 32-bit image and counts the distinct pixel values (up to 256); from them
// comes the reduced picture (a palette of the colours used, gray of fewer
// bits, or gray and alpha for a 32-bit picture whose colour is gray:
// Reduced).  How the strips are compressed is tried on each
// strip (host/png).  RowMaker then makes the rows a writer takes from the
// delivered lines: through the pixel rules, and for a reduced picture
// through host/png's Repacker as well.  The netpbm formats use RowMaker
// without a reduction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion.h"
#include "decode.h"
#include "output.h"

#ifdef RASHOST_HAVE_PNG
#include "host/png/reduce.h"
#include "host/png/strategy.h"
#endif

namespace rashost {

// The picture a PNG gets in place of the image's own kind.  The pixel
// rules make rows of `from` (the image's indices, bits or gray levels, or
// RGB: reducedFrom()), whose pixel values `keys` become the reduction's
// samples.
struct Reduced {
    PixelKind from = PixelKind::Rgb;
    int fromBits = 24;
#ifdef RASHOST_HAVE_PNG
    std::vector<uint32_t> keys;
    ras::png::Reduction reduction;
#endif
};

// The rows the pixel rules make of a reduced image: its own indices where
// it has a colour map, its bits or gray levels where it has none, else
// RGB; *bits gets their bits a pixel.
PixelKind reducedFrom(const ImageLayout &layout, int *bits);

// The rows a writer takes and how they are made: the kind the pixel rules
// make (made()), which for a reduced PNG a Repacker turns into the
// writer's rows (finishRow()).
class RowMaker {
public:
    // Decides the rows of `layout` for `format` (reduced when `reduced`
    // is given); false with *error set (an output error: "cannot write it
    // as FORMAT: ...").
    bool init(const ImageLayout &layout, Format format, const ras::PixelOptions &pixels,
              const Reduced *reduced, Error *error);
    // The rows of `layout` reduced by the scaler for `format`: gray for a
    // bilevel or gray picture, RGB for a colour-mapped or colour one, RGBA
    // where alpha is kept; false for a format that cannot take them (PBM),
    // with *error set as init's.
    bool initReduced(const ImageLayout &layout, Format format, const ras::PixelOptions &pixels,
                     Error *error);
    const RowFormat &rows() const { return rows_; }
    PixelKind made() const { return made_; }
    bool repacks() const;
    // Bytes of a row the pixel rules make, and of a writer's row.
    size_t madeBytes() const { return converter_.rowBytes(); }
    size_t rowBytes() const;
    // A row the pixel rules made into the writer's row (repacks() only).
    void finishRow(const uint8_t *made, uint8_t *row) const;
    // A delivered line into the writer's row; `made` holds madeBytes().
    void make(const uint8_t *line, uint8_t *made, uint8_t *row) const;

private:
    RowFormat rows_;
    PixelKind made_ = PixelKind::Rgb;
    LineConverter converter_;
#ifdef RASHOST_HAVE_PNG
    std::optional<ras::png::Repacker> repacker_;
#endif
};

#ifdef RASHOST_HAVE_PNG
// The first pass of a PNG: the pad byte as PadSink finds it and the
// distinct pixel values (up to 256).  Where alpha is not asked for
// (`alpha` false), the values of a 32-bit image are counted without the
// pad byte too, where it lies unless found last (a pad byte found last
// is one value throughout), so that a fourth byte that varies and is
// dropped does not keep a picture of few colours from a palette.
class SurveySink : public LineConsumer {
public:
    SurveySink(PadMode mode, bool alpha) : pads_(mode), mode_(mode), alpha_(alpha) {}
    bool begin(const Report &report, ras::DecodeContext &context, Error *error) override;
    bool line(const uint8_t *line, uint32_t lineSize, Error *error) override;
    // After the pass: the lines a file cut short lacks will be zero bytes.
    void end();
    PadChoice pad() const { return pads_.choice(); }
    // The reduced picture under these pixel rules, when it has at most 256
    // colours (with alpha: a palette whose translucent entries are in tRNS)
    // or is a 32-bit picture whose colour is gray (with alpha: gray and
    // alpha).  A colour picture's palette is in the order that helps the
    // row filters (ras::png::inNeighbourOrder), a colour map's in its own.
    std::optional<Reduced> reduction(const ras::PixelOptions &pixels) const;

private:
    void count(const uint8_t *line);  // into the census (and colours_)

    PadSink pads_;
    PadMode mode_;
    bool alpha_;
    ImageLayout layout_;
    size_t lineBytes_ = 0;
    uint32_t lines_ = 0;
    std::optional<ras::png::PixelCensus> census_;
    // 32 bits without alpha, past 256 values: the values without the pad byte.
    std::optional<ras::png::PixelCensus> colours_;
};
#endif

}  // namespace rashost
