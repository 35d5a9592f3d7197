// Writing Sun raster files: rows of pixels in, the file's bytes out, one row
// at a time, so that a picture costs no more memory than a few of its rows.
// Standard C++ alone, like the pixel rules: no files, no system calls, so
// that rashost, the GTK saver and the browser build share it.  The caller
// moves the bytes.
//
// The depth follows the rows: bilevel rows give depth 1 without a colour map
// (1 black); gray rows give depth 8 with a 256-entry gray ramp; indexed rows
// give depth 8 with their palette as the map; colour rows give depth 24
// (blue, green, red).  With `alpha`, every image is written at depth 32:
// alpha, blue, green, red, alpha 255 where the rows have none.  Without it
// an alpha channel is dropped (alphaDropped() tells whether any of it was
// not opaque).
//
// Encodings: Raw is type 1 (plain), Rle type 2 (byte-encoded), Portable the
// layout that every common reader gets right: byte-encoded only at depth 8
// with rows of an even byte count, and only when that makes the data
// smaller; plain otherwise.  The byte encoding is exact: a 0x80 byte is
// `80 00`, n > 1 of them `80 n-1 80`, any other byte repeated n > 2 times
// `80 n-1 v` (n <= 256), anything else literal; runs go on across the ends
// of lines, and each line's padding to an even byte count is part of the
// data.  The length field is the number of data bytes written, and nothing
// follows the data.
//
// The length field comes before the data, so a byte-encoded file needs its
// encoded size first: where needsCount() says so, the caller gives every row
// to count() in a first pass, then every row again to putRow().  Nothing is
// held between the passes but a count.
//
// Use: init(); [count() for each row]; choose(); header(); putRow() for
// each row; finish().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/pixels.h"
#include "host/core/sun_format.h"

namespace ras {

// The rows given to the encoder, 8 bits a sample.
enum class SourceKind {
    Bit,        // (width + 7) / 8 bytes, 1 = black, most significant bit first
    Gray,       // width bytes, 0 = black
    GrayAlpha,  // 2 * width bytes: gray, alpha
    Index,      // (width * indexBits + 7) / 8 bytes, most significant first
    Rgb,        // 3 * width bytes: red, green, blue
    Rgba,       // 4 * width bytes: red, green, blue, alpha (255 opaque)
};

struct SourceImage {
    uint32_t width = 0;
    uint32_t height = 0;
    SourceKind kind = SourceKind::Gray;
    int indexBits = 8;                  // Index: 1, 2, 4 or 8
    std::vector<Rgb8> palette;          // Index: 1 to 256 entries
    std::vector<uint8_t> paletteAlpha;  // Index: alpha of the first entries; the rest 255
    int transparentBit = -1;            // Bit: the bit (1 black) that is transparent, or -1
};

// Bytes of one row of the image's kind.
size_t sourceRowBytes(const SourceImage &image);

// A sample of 0 to maxval (at most 65535) as 8 bits, rounded to the
// nearest: how inputs of other sample sizes come to the rows (16-bit
// samples are reduced, 2- and 4-bit ones widened exactly).  Beyond maxval,
// 255.
inline uint8_t sampleTo8(uint32_t v, uint32_t maxval) {
    return v >= maxval ? 255 : uint8_t((v * 255u + maxval / 2) / maxval);
}

enum class Encoding { Portable, Rle, Raw };
// Every encoding, in the order a host offers them (the first is the default).
constexpr Encoding kEncodings[] = {Encoding::Portable, Encoding::Rle, Encoding::Raw};
const char *encodingName(Encoding encoding);  // "portable", "rle", "raw"
bool parseEncoding(std::string_view name, Encoding *encoding);
// The names as the choice a message offers: "portable, rle or raw".
std::string encodingChoice();

struct EncodeOptions {
    Encoding encoding = Encoding::Portable;
    bool alpha = false;  // depth 32 with alpha first
};

// A save option as the GTK loader and the Qt plugin take it: "encoding"
// (encodingChoice()) or "alpha" ("keep" or "drop").  Fails with
// EncodingOption or AlphaOption for another value, SaveOptionUnknown for
// another key.
Status saveOption(const std::string &key, const std::string &value, EncodeOptions *options);

class SunEncoder {
public:
    // The most bytes finish() writes.
    static constexpr size_t kTailBytes = 4;

    // Plans the file: depth, colour map, line size.  Fails (EncodeEmpty,
    // EncodeTooLarge, EncodeIndexBits, EncodePaletteSize, EncodeDataTooLarge)
    // for an empty image, a side beyond the header's fields, an index width
    // or palette the format cannot hold, or data beyond the 32-bit length
    // field.
    Status init(const SourceImage &image, const EncodeOptions &options);

    int32_t depth() const { return depth_; }
    // Bytes of one line in the file before encoding, padding included.
    size_t lineBytes() const { return lineBytes_; }
    uint64_t rawLength() const { return uint64_t(lineBytes_) * height_; }

    // Whether the type depends on the encoded size: then every row goes to
    // count() before choose().
    bool needsCount() const { return mayEncode_; }
    void count(const uint8_t *row);

    // Decides the type and the length field, once every row was counted
    // where needsCount().  EncodedTooLarge when the encoded data would not
    // fit the length field.
    Status choose();
    int32_t type() const { return type_; }
    uint32_t length() const { return length_; }

    // The header and the colour map.
    size_t headerBytes() const { return 32 + map_.size(); }
    void header(uint8_t *out) const;
    // Header, data length and nothing more: the size of the whole file.
    uint64_t fileBytes() const { return headerBytes() + uint64_t(length_); }

    // The most bytes putRow() writes for one row.
    size_t maxRowBytes() const { return type_ == kRasTypeByteEncoded ? 2 * lineBytes_ + kTailBytes : lineBytes_; }
    // Encodes the next row into out (room for maxRowBytes()); the bytes written.
    size_t putRow(const uint8_t *row, uint8_t *out);
    // Ends the data (a run still open); the bytes written, at most kTailBytes.
    size_t finish(uint8_t *out);
    // Data bytes written by putRow() and finish() so far; equal to length()
    // after finish() when the rows of both passes were the same.
    uint64_t written() const { return written_; }

    // Whether rows had alpha below 255 that the file does not keep.
    bool alphaDropped() const { return dropped_; }

private:
    // The run being gathered by the byte encoding, across lines.
    struct Run {
        uint8_t value = 0;
        uint32_t count = 0;  // 0: none
    };
    // One line's bytes (padding included) from a row.
    void toLine(const uint8_t *row, uint8_t *line);
    static size_t encode(const uint8_t *in, size_t n, Run *run, uint8_t *out);
    static size_t endRun(const Run &run, uint8_t *out);

    SourceImage image_;
    bool alpha_ = false;
    Encoding encoding_ = Encoding::Portable;
    uint32_t width_ = 0, height_ = 0;
    int32_t depth_ = 0;
    size_t lineBytes_ = 0;
    bool mayEncode_ = false;
    int32_t type_ = kRasTypeStandard;
    uint32_t length_ = 0;
    std::vector<uint8_t> map_;           // red plane, green plane, blue plane
    std::array<uint8_t, 256> alphaOf_{};  // Index: entry -> alpha
    std::array<Rgb8, 256> colourOf_{};    // Index: entry -> colour
    LineConverter swap_;                 // red and blue exchanged (depth 24)
    std::vector<uint8_t> line_;          // a line before byte encoding
    std::vector<uint8_t> scratch_;       // count(): encoded bytes, dropped
    Run countRun_, writeRun_;
    uint64_t counted_ = 0;
    uint64_t written_ = 0;
    bool dropped_ = false;
};

}  // namespace ras
