// Turning the scan lines the filter delivers into pixels.
//
// A Sun raster line holds its pixels packed as the depth says, then padding
// up to an even number of bytes:
//   depth 1   one bit per pixel, most significant first; without a colour
//             map 1 is black and 0 white, with one the bit is an index;
//   depth 8   an index into the colour map, or a gray level without one;
//   depth 24  blue, green, red per pixel (red, green, blue in type 3 files);
//   depth 32  a pad byte, then blue, green, red (red, green, blue in type 3).
// The colour map is ignored at depths 24 and 32.  Indices beyond the end of
// the colour map are black.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rashost {

// The sample layout of an output row, from the poorest to the richest.
enum class PixelKind {
    Bit,   // (width + 7) / 8 bytes, 1 = black, most significant bit first
    Gray,  // width bytes, 0 = black
    Rgb,   // 3 * width bytes, red, green, blue
};

const char *kindName(PixelKind kind);

struct Rgb8 {
    uint8_t r, g, b;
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

// Converts delivered lines of one image into rows of one PixelKind.
class LineConverter {
public:
    // Prepares the conversion of `layout` into rows of `kind`; kind must be
    // at least naturalKind(layout).  Returns false with a reason in *why for
    // a depth the format does not define or a kind too poor for the image.
    bool init(const ImageLayout &layout, PixelKind kind, std::string *why);

    // The poorest kind that shows every pixel of the image exactly.
    static PixelKind naturalKind(const ImageLayout &layout);
    // Whether the format defines pixels for this depth (1, 8, 24, 32).
    static bool depthSupported(int32_t depth);

    PixelKind kind() const { return kind_; }
    uint32_t width() const { return width_; }
    // Bytes at the start of a delivered line that hold pixels.
    size_t lineBytes() const { return lineBytes_; }
    // Bytes of one output row.
    size_t rowBytes() const { return rowBytes_; }

    // Converts one delivered line (at least lineBytes() bytes) into one row.
    // Reads and writes nothing beyond those bytes.
    void convert(const uint8_t *line, uint8_t *row) const;

    // Whether convert() may use the processor's vector instructions where it
    // has them (SSSE3 on x86).  Both ways give the same bytes; the switch is
    // there so that the tests can compare them.  Takes effect at init().
    static void allowVectorCode(bool allowed);
    // Whether init() now picks the vector code: allowed, and the processor
    // has it.
    static bool vectorCode();

private:
    enum class Op { BitCopy, BitToGray, BitToRgb, Copy8, Map8ToGray, Map8ToRgb,
                    Gray8ToRgb, Swap24, Copy24, Swap32, Copy32 };
    Op op_ = Op::Copy8;
    bool vector_ = false;
    PixelKind kind_ = PixelKind::Gray;
    uint32_t width_ = 0;
    size_t lineBytes_ = 0;
    size_t rowBytes_ = 0;
    std::array<uint8_t, 256> gray_{};   // index -> gray level
    // index -> red, green, blue and a spare byte, so that a pixel is one
    // 4-byte store whose spare byte the next pixel overwrites
    std::array<std::array<uint8_t, 4>, 256> rgb4_{};
    // depth 1: one line byte -> its 8 pixels as gray levels or colours
    std::vector<std::array<uint8_t, 8>> bitGray_;
    std::vector<std::array<uint8_t, 24>> bitRgb_;
};

}  // namespace rashost
