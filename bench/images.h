// The benchmark's images: 4000 x 3000 Sun raster files made in memory by a
// small encoder of our own, deterministic so that the benchmark, the files
// that ras_mkbench writes and bench/compare all see the same bytes.
//
// The cases:
//   raw8         8-bit, plain lines (type 1), random bytes
//   raw24        24-bit, plain lines (type 1), random bytes
//   rle_literal  8-bit, byte-encoded (type 2), photographic noise: uniform
//                random bytes, so nearly everything is a literal stretch and
//                the escape 80 00 for a byte 0x80 comes about every 256 bytes
//   rle_runs     8-bit, byte-encoded, flat areas: bands of lines split into
//                rectangles of one value, so the data is runs of up to 256
//                bytes with a few literals where short segments fall
//   rle_short    8-bit, byte-encoded, short runs: stretches of 3 to 16
//                bytes of one value, each coded 80 n v, as in drawings
//   rle_worst    8-bit, byte-encoded, every other byte of the image is 0x80:
//                x 80 x 80 ... with x random and never 0x80.  Each 0x80 is
//                coded 80 00, so the file holds 1.5 bytes per image byte
//                with an escape every third byte, and no literal stretch is
//                longer than one byte.  This is the densest escape pattern
//                an encoder produces from an image: a stream of nothing but
//                80 00 would be a run of 0x80, which an encoder writes as
//                80 n 80.
#ifndef RAS_BENCH_IMAGES_H
#define RAS_BENCH_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace rasbench {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Image {
    std::string name;
    int width = 0;
    int height = 0;
    int depth = 0;
    int type = 0;                // 1 plain, 2 byte-encoded
    uint32_t lineSize = 0;       // bytes per line, even
    std::vector<uint8_t> lines;  // the decoded lines, lineSize * height (indices
                                 // where there is a colour map)
    std::vector<uint8_t> file;   // the whole Sun raster file
};

// The names of the cases, in the order the benchmark reports them.
const std::vector<std::string> &imageNames();

// The pictures that bench/compare converts to PNG, made by makeImage too:
//   photo24  24-bit, plain: a photograph-like smooth fractal (brightness and
//            colour casts) with a little noise on every sample
//   flat24   24-bit, plain: bands of rectangles of one colour each, some
//            five hundred colours
//   map8     8-bit, plain, with a 256-entry colour map of a colour ramp: a
//            smooth fractal of indices with a little noise
//   few24    24-bit, 2400 x 2000: three colours, blocks on white
//   shapes24 24-bit: 600 rectangles and ellipses of 300 colours on white
//   noise8   8-bit, 2000 x 1500, a map of 256 random colours: noisy indices
//   gray8    8-bit without a map, 2000 x 1500: a gray photograph
//   bits1    1-bit, 2480 x 3508: a page of text
//   rgba32   32-bit with alpha first, 1310 x 1191: soft shapes over
//            transparency (converted with --alpha)
//   screen24 24-bit, 1920 x 1080: windows, gradients and text
//   drawing24 24-bit, 900 x 600 (under a megapixel): lines and text
//   scan24   24-bit, 4160 x 870: paper grain and dark text
//   graya32  as rgba32, its shapes gray: gray and alpha in a PNG
const std::vector<std::string> &pngImageNames();

// Builds the named case (empty name on an unknown one).
Image makeImage(const std::string &name);

// Byte-encodes data the way a Sun raster encoder does: runs of 3 or more
// (or of 2 or more for 0x80) as 80 n v, a lone 0x80 as 80 00, everything
// else literally.  The stream ignores line boundaries.
std::vector<uint8_t> encodeRle(const std::vector<uint8_t> &data);

// Header, colour map (3 x n bytes, red then green then blue; none when
// empty) and the image data.
std::vector<uint8_t> makeFile(int width, int height, int depth, int type,
                              const std::vector<uint8_t> &data,
                              const std::vector<uint8_t> &map = {});

}  // namespace rasbench

#endif
