// Lossless reduction of a picture for PNG: a picture of at most 256
// colours is written as a palette at the smallest bit depth that holds
// them (1, 2, 4 or 8), a gray one as gray at the smallest bit depth that
// holds its levels exactly (a palette instead where that needs fewer
// bits), and a colour-mapped picture gets a palette of the entries its
// pixels use.  A 32-bit picture whose three colour bytes are equal in
// every pixel is gray (with its alpha: gray and alpha) whatever the number
// of its values.
//
// A host collects the pixel values of the delivered lines (indices, gray
// levels or 24- and 32-bit pixels as they lie in the line) in a pass
// before the first row is written (PixelCensus), turns them into colours
// with its own pixel rules and hands them back (planReduction).  Repacker
// then turns each row the pixel rules make (indices, bits, gray levels or
// RGB) into a row of the reduced picture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/core/pixels.h"

namespace ras::png {

// The distinct pixel values of lines of `bits` bits a pixel (1, 4, 8, 24
// or 32), up to 256 of them; of 24 and 32 bits, only the bits of `mask`
// (a 32-bit pixel without its pad byte: 0xFFFFFF00 or 0x00FFFFFF).
class PixelCensus {
public:
    explicit PixelCensus(int bits, uint32_t mask = 0xFFFFFFFFu);
    // One line of `width` pixels.
    void add(const uint8_t *line, uint32_t width);
    // The values `other` (24 or 32 bits) has counted, through this mask,
    // with their pixels; not as neighbours.
    void addValues(const PixelCensus &other);
    // More than 256 distinct values seen: the picture is not reduced.
    bool overflowed() const { return overflow_; }
    // The values seen, in ascending order (bytes of a 24- or 32-bit pixel
    // as a little-endian number).
    std::vector<uint32_t> values() const;
    // 24 and 32 bits: how many pixels hold each of values(), in its order
    // (empty for fewer bits).
    std::vector<uint64_t> counts() const;
    // 24 and 32 bits: how often a pixel of values()[i] is followed by one
    // of values()[j] (element i * n + j of n * n; empty for fewer bits).
    std::vector<uint32_t> neighbours() const;
    // A line holding `values` as its pixels, in order, for the host's
    // pixel rules to turn into colours.
    static std::vector<uint8_t> lineOf(int bits, const std::vector<uint32_t> &values);
    // 32 bits: whether every pixel's three colour bytes are equal, the
    // fourth byte (alpha or padding) first or last; counted past 256 values.
    bool grayBytes(bool fourthLast) const {
        return bits_ == 32 && (grayDiff_ & (fourthLast ? 0x0000FFFFu : 0x00FFFF00u)) == 0;
    }

private:
    bool insert(uint32_t v);
    // The slot of v, filled now if new; past 256 values none (the
    // census overflows).
    size_t slotFor(uint32_t v);
    // A pixel of the value in `slot` after one of the value in lastSlot_.
    void countPair(size_t slot);

    int bits_;
    uint32_t mask_;
    bool overflow_ = false;
    std::array<uint8_t, 256> seenByte_{};  // depths 1 to 8: line bytes (or pixels) seen
    std::vector<uint8_t> seenPixel_;       // depths 1, 4: pixels of the last byte of a line
    std::vector<uint32_t> slots_;          // 24 and 32 bits: open addressing
    std::vector<uint8_t> filled_;          // which slots hold a value
    std::vector<uint64_t> pixels_;         // pixels of each slot's value
    std::vector<uint8_t> ordinal_;         // the order each slot's value came in
    std::vector<uint32_t> pairs_;          // 256 x 256 by ordinal: a value, then another
    size_t lastSlot_ = 0;
    size_t count_ = 0;
    uint32_t grayDiff_ = 0;  // byte k: OR of every pixel's byte k XOR its byte k + 1
    uint32_t last_ = 0;
    bool haveLast_ = false;
};

// The reduced picture.
struct Reduction {
    bool gray = false;  // gray samples; else indices into palette
    int depth = 8;      // 1, 2, 4 or 8 bits a sample
    std::vector<Rgb8> palette;
    std::vector<uint8_t> alpha;  // the alpha of the first entries (tRNS), the rest opaque
    std::vector<uint8_t> samples;  // the sample of each census value, in its order
    // Gray of 8 bits taken from rows of RGB or RGBA whose colour is gray
    // (grayOfColour): no census values, the red sample is the gray level;
    // with grayAlpha, followed by the alpha sample.
    bool fromColour = false;
    bool grayAlpha = false;
};

// 8-bit gray (with `alpha`: gray and alpha) from RGB (RGBA) rows whose
// every pixel is gray.
Reduction grayOfColour(bool alpha);

// The reduction for census `values` whose colours are `colours` (in the
// same order; at most 256), with `alpha` (the same order; empty: opaque).
// Colours with alpha below 255 make a palette whose translucent entries
// come first, so that tRNS holds only them.
Reduction planReduction(const std::vector<uint32_t> &values, const std::vector<Rgb8> &colours,
                        const std::vector<uint8_t> &alpha = {});

// The palette of `reduction` (of census values that `counts` pixels take,
// PixelCensus::counts and neighbours) in the order that helps the row
// filters: a chain from the entry most pixels take, each next entry the
// one most often beside the entries just placed (beside the last one
// counts most), so that colours that meet on a line get near indices;
// the translucent entries still come first, tRNS as short as before.  The
// order changes nothing but how the filtered rows compress.
Reduction inNeighbourOrder(const Reduction &reduction, const std::vector<uint64_t> &counts,
                           const std::vector<uint32_t> &neighbours);

// Pixel x of a row of `bits` bits a pixel (1, 4, 8: most significant
// first; 24, 32: bytes as a little-endian number).
uint32_t pixelValue(const uint8_t *row, uint32_t x, int bits);

// Rows of `bits` bits a pixel (1, 4, 8, 24 or 32) to rows of the reduction:
// the pixel values keys[i] become the samples of reduction.samples[i].
class Repacker {
public:
    Repacker(int bits, uint32_t width, const std::vector<uint32_t> &keys,
             const Reduction &reduction);
    // Bytes of an input row, and of an output row.
    size_t inBytes() const { return (size_t(width_) * size_t(bits_) + 7) / 8; }
    size_t rowBytes() const {
        return (size_t(width_) * size_t(depth_) * (grayAlpha_ ? 2 : 1) + 7) / 8;
    }
    // A value not among the keys becomes sample 0.
    void pack(const uint8_t *in, uint8_t *row) const;

private:
    uint8_t sampleOf(uint32_t v) const;

    int bits_, depth_;
    bool fromColour_ = false, grayAlpha_ = false;
    uint32_t width_;
    std::array<uint8_t, 256> small_{};  // depths 1 to 8: value -> sample
    // Pixels of fewer than 8 bits kept at their size: a whole input byte
    // to an output byte, its pixels each through small_.
    bool byteWise_ = false;
    std::array<uint8_t, 256> byteMap_{};
    std::vector<uint32_t> keys_;        // 24 and 32 bits: open addressing
    std::vector<uint8_t> filled_;       // which slots hold a key
    std::vector<uint8_t> slotSample_;
};

}  // namespace ras::png
