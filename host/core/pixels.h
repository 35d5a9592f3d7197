// Turning the scan lines the filter delivers into pixels: the one set of
// rules that every host (rashost, the GTK loader, the browser viewer) uses,
// so that all of them show every file the same.  Needs only the C++
// standard library: no filter, no dynamic loader, no system calls.
//
// A Sun raster line holds its pixels packed as the depth says, then padding
// up to an even number of bytes:
//
//   depth  colour map   pixel
//   1      none         one bit, most significant first: 1 black, 0 white
//   1      yes          one bit, an index into the map
//   4      none         a nibble, high nibble first: 16 gray levels, 0 black,
//                       15 white
//   4      yes          a nibble, high nibble first: an index into the map
//   8      none         a gray level, 0 black
//   8      yes          an index into the map
//   24     ignored      blue, green, red (red, green, blue in type 3 files)
//   32     ignored      pad first: pad, blue, green, red (pad, red, green,
//                       blue in type 3); pad last: blue, green, red, pad
//                       (red, green, blue, pad in type 3)
//
// Indices beyond the end of the colour map are black.  Any other depth has
// no pixels.  Where the pad byte of a 32-bit image lies is decided from the
// pixels of the whole image (PadDetector): last when every pixel's last byte
// has one value while its first byte and each of its two middle bytes vary;
// otherwise first, the common layout.  The pad byte, where it varies, may be
// kept as alpha (writers that put an alpha channel there store 255 for
// opaque); otherwise it is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/status.h"

namespace ras {

// The sample layout of an output row.  Bit, Gray, Rgb and Rgba go from the
// poorest to the richest; Index stands aside: the image's own indices at its
// own depth, for writers that keep the colour map (indexPalette()).
enum class PixelKind {
    Bit,    // (width + 7) / 8 bytes, 1 = black, most significant bit first
    Gray,   // width bytes, 0 = black
    Rgb,    // 3 * width bytes, red, green, blue
    Rgba,   // 4 * width bytes, red, green, blue, alpha (255 unless the pad
            // byte is kept as alpha)
    Index,  // (width * depth + 7) / 8 bytes: indices of 1, 4 or 8 bits, most
            // significant first, into indexPalette()
};

const char *kindName(PixelKind kind);

struct Rgb8 {
    uint8_t r, g, b;
    bool operator==(const Rgb8 &) const = default;
};

// What the host knows about an image once the filter has described it.
struct ImageLayout {
    uint32_t width = 0;        // ImageInfo imageWidth
    uint32_t height = 0;       // ImageInfo imageHeight
    int32_t depth = 0;         // ImageInfo bitsPerPixel
    int32_t type = 0;          // header type, read by the host itself
    bool hasPalette = false;   // RtnPaletteBegin was called
    std::vector<Rgb8> palette; // the entries, low 8 bits of each component
};

// Where the pad byte of a 32-bit pixel lies.
enum class PadLayout { First, Last };
const char *padName(PadLayout pad);  // "first", "last"

// Watches the delivered lines of a 32-bit image and decides where its pad
// byte lies.  Lines may be added in any order; the decision covers every
// pixel added so far.
class PadDetector {
public:
    // One delivered line of `width` 32-bit pixels (at least 4 * width bytes).
    void add(const uint8_t *line, uint32_t width);
    // The layout the pixels seen decide: last when every pixel's last byte
    // has one value while its first byte and each middle byte vary;
    // otherwise first.
    PadLayout layout() const;
    // Whether the pad byte of layout() takes more than one value, i.e. may
    // be an alpha channel.
    bool padVaries() const;
    // Whether byte k (0 to 3) of the pixels takes more than one value.
    bool varies(unsigned k) const { return (diff_ >> (8 * k)) & 0xFFu; }
    // Byte k of the first pixel seen: the value of a byte that does not vary.
    uint8_t first(unsigned k) const { return uint8_t(ref_ >> (8 * k)); }

private:
    bool seen_ = false;
    uint32_t ref_ = 0;   // the first pixel, bytes in memory order
    uint32_t diff_ = 0;  // byte k: OR of every pixel's byte k XOR ref's
};

// How a 32-bit image is read.  Other depths ignore both.
struct PixelOptions {
    PadLayout pad = PadLayout::First;
    bool alpha = false;  // Rgba rows take their alpha from the pad byte
};

// Converts delivered lines of one image into rows of one PixelKind.
class LineConverter {
public:
    // Prepares the conversion of `layout` into rows of `kind`.  Fails with
    // NoPixelRules for a depth the format does not define, KindLosesPixels
    // for a kind too poor for the image (kind < naturalKind(layout)), or
    // IndicesNeedMap for Index of an image without a colour map or of depth
    // 24 or 32.
    Status init(const ImageLayout &layout, PixelKind kind) {
        return init(layout, kind, PixelOptions{});
    }
    Status init(const ImageLayout &layout, PixelKind kind, const PixelOptions &options);

    // The poorest of Bit, Gray and Rgb that shows every pixel exactly: Bit
    // for depth 1 without a map, Gray for gray levels and maps whose every
    // entry is gray, Rgb otherwise.
    static PixelKind naturalKind(const ImageLayout &layout);
    // Whether the image is best kept as indices: depth 1, 4 or 8 with a
    // colour map that naturalKind() does not find gray.
    static bool indexable(const ImageLayout &layout);
    // Whether the format defines pixels for this depth (1, 4, 8, 24, 32).
    static bool depthSupported(int32_t depth);

    PixelKind kind() const { return kind_; }
    uint32_t width() const { return width_; }
    // Bytes at the start of a delivered line that hold pixels.
    size_t lineBytes() const { return lineBytes_; }
    // Bytes of one output row.
    size_t rowBytes() const { return rowBytes_; }
    // Index rows: the colours of the indices, at most 2^depth entries (the
    // map's first ones, then one black entry when the map is shorter than
    // 2^depth, which every index beyond the map is turned into).
    const std::vector<Rgb8> &indexPalette() const { return indexPalette_; }

    // Converts one delivered line (at least lineBytes() bytes) into one row.
    // Reads and writes nothing beyond those bytes.
    void convert(const uint8_t *line, uint8_t *row) const;
    // The same for every step-th pixel of a line `step` times as wide as
    // width() (pixels 0, step, 2 step, ... of it, as the line's first
    // (width() - 1) * step + 1 pixels hold them), at a depth of whole bytes
    // into Gray or Rgb rows: a picture sampled as it is converted, without
    // a copy of the sampled pixels between.  False, nothing written, for
    // the other depths and kinds (convert the sampled pixels instead).
    bool convertEvery(const uint8_t *line, uint32_t step, uint8_t *row) const;

    // Whether convert() may use the processor's vector instructions where it
    // has them (SSSE3 on x86).  Both ways give the same bytes; the switch is
    // there so that the tests can compare them.  Takes effect at init().
    static void allowVectorCode(bool allowed);
    // Whether init() now picks the vector code: allowed, and the processor
    // has it.
    static bool vectorCode();

private:
    // Packed: depths 1 and 4 through packed_ (or copied as bits); Index:
    // indices through indexMap_; Gray8: depth 8 without a map; Map8: depth 8
    // through the map.
    enum class Op { Packed, Index, Gray8, Map8, Swap24, Copy24, From32 };
    Op op_ = Op::Gray8;
    bool vector_ = false;
    bool rgbOrder_ = false;  // red, green, blue in the line (type 3)
    PixelOptions options_;
    PixelKind kind_ = PixelKind::Gray;
    int32_t depth_ = 0;
    uint32_t width_ = 0;
    size_t lineBytes_ = 0;
    size_t rowBytes_ = 0;
    size_t pixelBytes_ = 1;               // bytes of one output pixel (not Bit, Index)
    std::array<uint8_t, 256> gray_{};     // index -> gray level
    // index -> red, green, blue and alpha 255 (Rgb stores 4 bytes of which
    // the next pixel overwrites the fourth)
    std::array<std::array<uint8_t, 4>, 256> rgba_{};
    // depths 1 and 4: one line byte -> its pixels in the output kind
    std::vector<uint8_t> packed_;         // 256 * pixels per byte * pixelBytes_
    std::array<uint8_t, 256> indexMap_{}; // Index rows: line byte -> row byte
    std::vector<Rgb8> indexPalette_;
};

// For hosts that paint while they decode a 32-bit image: they paint with the
// pad first, keep each pixel's first byte (the one the pad-first layout
// drops), and, when the whole image decides for the pad last, repaint the
// rows already painted from those bytes alone.

// The first byte of each of the `width` 32-bit pixels of a line.
void keepFirstBytes(const uint8_t *line, uint32_t width, uint8_t *out);

// Rewrites a row of `width` pixels that a converter made with the pad first
// (Rgb or Rgba; type as in ImageLayout) into the row the pad-last layout
// gives, using the first bytes kept for that line.  With `alpha`, Rgba rows
// take the pad-last pad byte as alpha, otherwise 255.
void repaintPadLast(uint8_t *row, PixelKind kind, int32_t type, bool alpha,
                    const uint8_t *firstBytes, uint32_t width);

}  // namespace ras
