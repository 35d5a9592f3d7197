/*
 * Compares a raster file's header with the file's size and the lines decoded from it, and lists
 * the reasons why other readers may refuse or misread it. The fixed entries, each a short name and
 * an explanation, are set out first; one function tests the header against them and appends a copy
 * of every entry that applies. Most tests stand alone, so one file can collect several entries, in
 * the order of the tests. The length field is the exception: its tests exclude one another and
 * differ between plain and byte-encoded files.
 */
#include "host/core/portability.h"

namespace ras {

namespace {

const Portability kDepth32 = {
    "depth-32",
    "readers disagree on the fourth byte of a 32-bit pixel: Pillow takes it as the last byte; "
    "ImageMagick and GraphicsMagick as alpha in the first (a zero pad byte makes the picture "
    "transparent); netpbm and FFmpeg skip the first byte"};
const Portability kRle = {"rle", "the KDE image plugins refuse byte-encoded files"};
const Portability kRle24 = {
    "rle-24-bit", "ImageMagick and GraphicsMagick swap red and blue in byte-encoded 24- and "
                  "32-bit files"};
const Portability kRleOddRows = {
    "rle-odd-rows", "Pillow and ImageMagick decode byte-encoded rows of an odd number of bytes "
                    "wrong"};
const Portability kRleDepth1 = {
    "rle-depth-1", "ImageMagick refuses byte-encoded 1-bit files whose rows are an even number "
                   "of bytes"};
// The length entries share one name, so only their text tells them apart; at most one of them is
// added per call.
const Portability kLengthZero = {
    "length-field", "the length field is 0: ImageMagick, GraphicsMagick and the KDE image "
                    "plugins refuse the file"};
const Portability kLengthLess = {
    "length-field", "the length field gives less than the size of the image data: "
                    "ImageMagick, GraphicsMagick and the KDE image plugins refuse the file"};
// For a file cut short whose length field still reaches its end, which is why the text leaves out
// the plugins that kLengthLess names.
const Portability kLengthLessCut = {
    "length-field", "the length field gives less than the size of the image data: "
                    "ImageMagick and GraphicsMagick refuse the file"};
const Portability kLengthMore = {
    "length-field", "the length field gives more than the file holds: ImageMagick and "
                    "GraphicsMagick refuse the file"};
const Portability kLengthTrailing = {
    "length-field", "the length field leaves out bytes that follow the image data: the KDE "
                    "image plugins refuse the file"};
const Portability kLengthDecoded = {
    "length-field", "the length field gives the decoded size, not the byte-encoded data's: "
                    "netpbm and GraphicsMagick refuse the file"};
const Portability kLengthEncoded = {
    "length-field", "the length field does not give the size of the byte-encoded data: "
                    "GraphicsMagick refuses the file, netpbm refuses it or reads it wrong, and "
                    "ImageMagick refuses it when it gives less"};
const Portability kNoMap = {
    "no-colour-map", "the KDE image plugins refuse 1-bit files and 8-bit files without a "
                     "colour map"};
const Portability kType0 = {
    "type-0", "ImageMagick, GraphicsMagick and netpbm refuse the old type 0"};
const Portability kMapType2 = {
    "map-type-2", "GraphicsMagick, Pillow and FFmpeg refuse a raw colour map (map type 2); "
                  "ImageMagick misreads the map"};
const Portability kDepth4 = {
    "depth-4", "netpbm, ImageMagick, GraphicsMagick and the KDE image plugins refuse depth 4, "
               "and FFmpeg refuses it without a colour map"};
const Portability kBrush = {
    "gimp-brush", "Pillow opens a file 1 pixel wide whose length field is 1 or 4 as a GIMP "
                  "brush: it takes the width for the brush's version and the length for its "
                  "colour depth"};
const Portability kEndsEarly = {
    "data-ends-early",
    "rasttopnm, GraphicsMagick and Pillow refuse a file whose data ends early; ImageMagick "
    "refuses it when plain but gives a byte-encoded partial picture as success; FFmpeg pads it "
    "and reports success"};

}  // namespace

// An empty result means that no test matched. The header fields may be zero or negative, so sizes
// are worked out in 64 bits behind guards.
std::vector<Portability> portability(const SunHeader &h, uint64_t fileSize, uint32_t height,
                                     const LineCount &lines) {
    std::vector<Portability> out;
    const bool encoded = h.type == kRasTypeByteEncoded;
    const uint64_t row = lineBytes(h);
    if (h.depth == 32) out.push_back(kDepth32);
    if (encoded) {
        out.push_back(kRle);
        if (h.depth == 24 || h.depth == 32) out.push_back(kRle24);
        // Before the padding to an even number.
        uint64_t packed = h.width > 0 && h.depth > 0
                              ? (uint64_t(h.width) * uint64_t(h.depth) + 7) / 8
                              : 0;
        if (packed & 1) out.push_back(kRleOddRows);
        // Never joins the odd-row entry: 16 one-bit pixels pack into 2 bytes and land here, 17
        // into 3 bytes and land above. A packed size of 0 is even too, hence the extra test.
        if (h.depth == 1 && packed && !(packed & 1)) out.push_back(kRleDepth1);
    }
    // A file that ends before its data offset counts as 0 bytes of data; the bare unsigned
    // subtraction would wrap to a huge size.
    const uint64_t data = fileSize > dataOffset(h) ? fileSize - dataOffset(h) : 0;
    const uint64_t decoded = row * uint64_t(h.height > 0 ? h.height : 0);
    // Going through 32 bits keeps a negative field from being sign-extended: -1 is compared as
    // 4294967295.
    const uint64_t length = uint64_t(uint32_t(h.length));
    // Plain files: ImageMagick and GraphicsMagick want a length from the
    // image data's size up to what the file holds, the KDE plugins one that
    // reaches the end of the file.
    if (!encoded && decoded) {
        // With 1000 bytes decoded and 600 in the file, length 700 gives kLengthLessCut, 500
        // kLengthLess, and 1000 nothing, as the field is right and only the data is short. With
        // 1200 in the file, 1000 gives kLengthTrailing, 1200 nothing and 1300 kLengthMore.
        if (length < decoded)
            out.push_back(length >= data ? kLengthLessCut : length == 0 ? kLengthZero : kLengthLess);
        else if (length > data && length != decoded)
            out.push_back(kLengthMore);
        else if (length < data)
            out.push_back(kLengthTrailing);
    }
    // The decoded size is tested first, since it would also match the general mismatch below. If
    // both sizes happen to agree, the field is right either way and nothing is added.
    if (encoded && length == decoded && decoded != data) out.push_back(kLengthDecoded);
    else if (encoded && length != data) out.push_back(kLengthEncoded);
    // Depth 1 counts with or without a map, depth 8 only without one.
    if (h.depth == 1 || (h.depth == 8 && h.mapLength <= 0)) out.push_back(kNoMap);
    if (h.type == 0) out.push_back(kType0);
    if (h.mapType == 2) out.push_back(kMapType2);
    if (h.depth == 4) out.push_back(kDepth4);
    if (h.width == 1 && (h.length == 1 || h.length == 4)) out.push_back(kBrush);
    // Judged from the lines decoded, not from the length field, so it can accompany a length
    // entry.
    if (dataEndedEarly(height, lines)) out.push_back(kEndsEarly);
    return out;
}

}  // namespace ras
