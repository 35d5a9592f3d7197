// The Sun raster writer (host/core/encoder.h): files read back through the filter
// give the rows' pixels, and their bytes have the exact layout.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "host/core/account.h"
#include "host/core/encoder.h"
#include "host/core/read_through_filter.h"
#include "host/core/tests/source_pixels.h"
#include "tests/support.h"

namespace {

using ras::EncodeOptions;
using ras::Encoding;
using ras::SourceImage;
using ras::SourceKind;
using ras::SunEncoder;
using rastest::Bytes;
using rastest::expectedRgba;

// Reads a big-endian word, the byte order of the Sun raster header: bytes 00 00 03 00 give 768.
// The casts come before the shifts so that a high byte of 0x80 or more is not shifted into the
// sign bit of an int. The caller must make sure that at + 3 lies inside b.
uint32_t be32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Both passes, as a host runs them.
Bytes encodeFile(const SourceImage &image, const std::vector<Bytes> &rows,
                 const EncodeOptions &options, SunEncoder *used = nullptr) {
    SunEncoder enc;
    // EXPECT rather than ASSERT, as a function that returns a value cannot use the ASSERT macros.
    // An accepted image gives an empty text.
    EXPECT_EQ(ras::text(enc.init(image, options)), "");
    // The rows go through count before choose, and in the same order as putRow gets them later.
    // The header stands before the data yet holds its type and length, so both must be settled
    // before a row is written.
    if (enc.needsCount())
        for (const Bytes &r : rows) enc.count(r.data());
    EXPECT_EQ(ras::text(enc.choose()), "");
    Bytes out(enc.headerBytes());
    enc.header(out.data());
    // One buffer serves every row; putRow's result says how much of it belongs to the current one.
    // A run can go on into the next row, so a row's bytes need not come out with that row.
    Bytes room(enc.maxRowBytes());
    for (const Bytes &r : rows) {
        size_t n = enc.putRow(r.data(), room.data());
        out.insert(out.end(), room.begin(), room.begin() + long(n));
    }
    uint8_t tail[SunEncoder::kTailBytes];
    // Brings out what the last row left pending, such as a run that reaches the end of the
    // picture; without it the data would be short.
    size_t n = enc.finish(tail);
    out.insert(out.end(), tail, tail + n);
    EXPECT_EQ(enc.written(), enc.length());
    // A copy taken after finish, so that a test can ask the encoder about the run, as
    // AlphaDroppedIsTold does.
    if (used) *used = enc;
    return out;
}

// Rows with runs (some longer than a line, some crossing line ends), lone
// and repeated 0x80 bytes and noise; Index rows keep to the palette.
std::vector<Bytes> makeRows(const SourceImage &im, uint32_t seed) {
    // A fixed seed gives the same rows on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    size_t n = ras::sourceRowBytes(im);
    std::vector<Bytes> rows(im.height, Bytes(n));
    // The value and its remaining count live outside the row loop; this is what lets a run cross a
    // line end.
    uint8_t v = 0;
    int left = 0;
    for (Bytes &row : rows)
        for (size_t i = 0; i < n; i++) {
            // The count is tested before it is lowered, so a value picked with left = 3 fills four
            // bytes and one with left = 0 fills one.
            if (left-- <= 0) {
                unsigned pick = rng() % 4;
                v = pick == 0 ? 0x80 : uint8_t(rng());
                // One pick in four can last up to 600 bytes, past the 256 a single run can hold;
                // the others last one to four, around the length at which a run begins to pay.
                left = pick == 1 ? int(rng() % 600) : int(rng() % 4);
            }
            // Now and then puts a stray byte into a long run without changing v, so the run
            // resumes after it. Short picks have left at 3 or less and so never meet left % 5 ==
            // 4.
            row[i] = left % 5 == 4 && rng() % 3 == 0 ? uint8_t(rng()) : v;
        }
    if (im.kind == SourceKind::Index) {
        // Indices beyond the palette set to its last entry.
        unsigned bits = unsigned(im.indexBits);
        for (Bytes &row : rows)
            for (uint32_t x = 0; x < im.width; x++) {
                // Pixels are packed from the high bit down. With 2-bit indices, x = 5 starts at
                // bit 10: byte 1, shift 8 - 2 - 2 = 4. Widths of 1, 2, 4 and 8 bits keep an index
                // inside one byte.
                unsigned bit = x * bits, shift = 8 - bits - bit % 8;
                unsigned mask = (1u << bits) - 1;
                unsigned i = row[bit / 8] >> shift & mask;
                // With three entries in 2 bits, an index of 3 becomes 2 and its neighbours in the
                // byte stay as they are. The palette must have at least one entry here.
                if (i >= im.palette.size())
                    row[bit / 8] = uint8_t((row[bit / 8] & ~(mask << shift)) |
                                           (im.palette.size() - 1) << shift);
            }
    }
    return rows;
}

// Builds the description without pixels. The palette follows from the entry number, so tests can
// state its bytes: entry 0 is (0, 255, 3) and entry 1 is (37, 254, 14). Its alphas vary too,
// starting from 0, and values above 255 wrap. With entries at 0 the palette stays empty.
SourceImage image(SourceKind kind, uint32_t width, uint32_t height, int bits = 8,
                  size_t entries = 0) {
    SourceImage im;
    im.kind = kind;
    im.width = width;
    im.height = height;
    im.indexBits = bits;
    for (size_t i = 0; i < entries; i++) {
        im.palette.push_back({uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11 + 3)});
        im.paletteAlpha.push_back(uint8_t(i * 53));
    }
    return im;
}

// Every kind at the widths where lines and their padding fall differently,
// in every encoding, with and without alpha: the filter gives the pixels.
TEST(Encoder, RoundTripsThroughTheFilter) {
    struct Kind {
        SourceKind kind;
        int bits;
        size_t entries;
    };
    // The palettes of 3 and 5 entries are smaller than their index bits allow, so makeRows has to
    // limit the indices; the other palettes fill their range.
    const Kind kinds[] = {{SourceKind::Bit, 8, 0},   {SourceKind::Gray, 8, 0},
                          {SourceKind::GrayAlpha, 8, 0}, {SourceKind::Index, 1, 2},
                          {SourceKind::Index, 4, 16}, {SourceKind::Index, 8, 256},
                          {SourceKind::Index, 2, 3},  {SourceKind::Index, 8, 5},
                          {SourceKind::Rgb, 8, 0},    {SourceKind::Rgba, 8, 0}};
    uint32_t seed = 1;
    for (const Kind &k : kinds)
        for (uint32_t width : {1u, 2u, 7u, 8u, 9u, 17u, 255u, 1001u})
            for (Encoding e : {Encoding::Portable, Encoding::Rle, Encoding::Raw})
                for (bool alpha : {false, true}) {
                    SourceImage im = image(k.kind, width, 5, k.bits, k.entries);
                    std::vector<Bytes> rows = makeRows(im, seed++);
                    Bytes file = encodeFile(im, rows, {e, alpha});
                    ras::PixelOptions po;
                    // Alpha is asked for even where the file was written without it; expectedRgba
                    // is given the writing flag and so knows which result to expect.
                    po.alpha = true;
                    ras::ReadBack back = ras::readBack(rastest::rtns(), file, po);
                    SCOPED_TRACE(std::string("kind ") + std::to_string(int(k.kind)) + " bits " +
                                 std::to_string(k.bits) + " width " + std::to_string(width) +
                                 " " + ras::encodingName(e) + (alpha ? " alpha" : ""));
                    // Stops the test here, since lines and pixels mean nothing if the header was
                    // not understood.
                    ASSERT_TRUE(back.described);
                    EXPECT_EQ(back.lines, 5u);
                    EXPECT_EQ(back.rgba, expectedRgba(im, rows, alpha));
                }
}

struct Layout {
    uint32_t depth, length, type, mapType, mapLength;
};

// Picks the words after magic, width and height, at offsets 0, 4 and 8. The file must hold the
// whole 32-byte header.
Layout layoutOf(const Bytes &f) {
    return {be32(f, 12), be32(f, 16), be32(f, 20), be32(f, 24), be32(f, 28)};
}

// The header's fields and the data that follows the map, for each encoding.
TEST(Encoder, HeaderAndTypeFollowTheEncoding) {
    struct Case {
        const char *name;
        SourceImage im;
        Encoding encoding;
        bool alpha;
        uint32_t depth, type, mapLength;
    };
    // Flat rows would shrink in each case, yet Portable is expected to give type 2 only for 8-bit
    // data whose lines need no padding. Gray at width 15 has a padding byte per line and stays
    // type 1, though its 64 bytes would encode to 16. Gray without alpha carries a map of 3 * 256
    // bytes; with alpha it becomes 32-bit and has none.
    const Case cases[] = {
        {"bilevel portable", image(SourceKind::Bit, 16, 4), Encoding::Portable, false, 1, 1, 0},
        {"bilevel rle", image(SourceKind::Bit, 16, 4), Encoding::Rle, false, 1, 2, 0},
        {"gray portable even", image(SourceKind::Gray, 16, 4), Encoding::Portable, false, 8, 2, 768},
        {"gray portable odd", image(SourceKind::Gray, 15, 4), Encoding::Portable, false, 8, 1, 768},
        {"gray raw", image(SourceKind::Gray, 16, 4), Encoding::Raw, false, 8, 1, 768},
        {"palette 16 portable", image(SourceKind::Index, 16, 4, 4, 16), Encoding::Portable,
         false, 8, 2, 48},
        {"rgb portable", image(SourceKind::Rgb, 16, 4), Encoding::Portable, false, 24, 1, 0},
        {"rgb rle", image(SourceKind::Rgb, 16, 4), Encoding::Rle, false, 24, 2, 0},
        {"rgba portable", image(SourceKind::Rgba, 16, 4), Encoding::Portable, false, 24, 1, 0},
        {"rgba alpha", image(SourceKind::Rgba, 16, 4), Encoding::Portable, true, 32, 1, 0},
        {"gray alpha", image(SourceKind::Gray, 16, 4), Encoding::Portable, true, 32, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Flat rows: byte encoding makes them smaller.
        std::vector<Bytes> rows(c.im.height, Bytes(ras::sourceRowBytes(c.im), 0x11));
        Bytes f = encodeFile(c.im, rows, {c.encoding, c.alpha});
        Layout l = layoutOf(f);
        EXPECT_EQ(be32(f, 0), ras::kSunMagic);
        EXPECT_EQ(be32(f, 4), c.im.width);
        EXPECT_EQ(be32(f, 8), c.im.height);
        EXPECT_EQ(l.depth, c.depth);
        EXPECT_EQ(l.type, c.type);
        EXPECT_EQ(l.mapType, c.mapLength ? 1u : 0u);
        EXPECT_EQ(l.mapLength, c.mapLength);
        EXPECT_EQ(f.size(), 32 + l.mapLength + l.length);  // nothing after the data
        if (l.type == 1) {
            // Unencoded lines are rounded up to 16 bits: width 15 at depth 8 gives (120 + 15) / 16
            // * 2 = 16 bytes. An encoded length depends on the runs, so there the file size check
            // above has to do.
            uint32_t line = (c.im.width * c.depth + 15) / 16 * 2;
            EXPECT_EQ(l.length, line * c.im.height);
        }
    }
}

// The gray ramp and a palette as colour maps: red, green, blue planes.
TEST(Encoder, ColourMaps) {
    // Two zero bytes serve both images, as gray level 0 and as palette index 0.
    std::vector<Bytes> rows(1, Bytes(2, 0));
    Bytes f = encodeFile(image(SourceKind::Gray, 2, 1), rows, {Encoding::Raw, false});
    for (size_t i = 0; i < 256; i++)
        ASSERT_TRUE(f[32 + i] == i && f[32 + 256 + i] == i && f[32 + 512 + i] == i) << i;
    SourceImage pal = image(SourceKind::Index, 2, 1, 8, 2);
    f = encodeFile(pal, rows, {Encoding::Raw, false});
    // The two entries (0, 255, 3) and (37, 254, 14) stored by plane: reds 00 25, greens ff fe,
    // blues 03 0e.
    EXPECT_EQ(rastest::toHex(Bytes(f.begin() + 32, f.begin() + 38)),
              rastest::toHex(rastest::hex("00 25 ff fe 03 0e")));
}

// The byte encoding, byte for byte, on one 8-bit gray image each.
TEST(Encoder, ExactByteEncoding) {
    struct Case {
        const char *name;
        uint32_t width, height;
        const char *pixels, *data;
    };
    // In the data, 80 00 stands for one 0x80 byte and 80 n v for n + 1 bytes of v. A pair of 07
    // stays as it is because a run takes three bytes. At width 3 the padding byte 00 parts the two
    // lines' runs; at width 4 there is none, and eight 09 bytes join into 80 07 09.
    const Case cases[] = {
        {"a lone 0x80", 2, 1, "80 01", "80 00 01"},
        {"two of them", 2, 1, "80 80", "80 01 80"},
        {"the last byte 0x80", 4, 1, "01 02 03 80", "01 02 03 80 00"},
        {"a pair stays literal", 4, 1, "07 07 05 06", "07 07 05 06"},
        {"three make a run", 4, 1, "07 07 07 06", "80 02 07 06"},
        {"a run across line ends", 4, 2, "09 09 09 09 09 09 09 09", "80 07 09"},
        {"padding in the data", 3, 2, "09 09 09 09 09 09", "80 02 09 00 80 02 09 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes px = rastest::hex(c.pixels);
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < c.height; y++)
            rows.emplace_back(px.begin() + long(y * c.width), px.begin() + long((y + 1) * c.width));
        Bytes f = encodeFile(image(SourceKind::Gray, c.width, c.height), rows, {Encoding::Rle, false});
        // The data starts after the 32-byte header and the 768-byte gray map.
        Bytes data(f.begin() + 32 + 768, f.end());
        EXPECT_EQ(rastest::toHex(data), rastest::toHex(rastest::hex(c.data)));
        EXPECT_EQ(be32(f, 16), data.size());
        EXPECT_EQ(be32(f, 20), 2u);
    }
    // Runs longer than 256: 256, then the rest; 0x80 runs the same.
    for (uint8_t v : {uint8_t(7), uint8_t(0x80)}) {
        std::vector<Bytes> rows(1, Bytes(300, v));
        Bytes f = encodeFile(image(SourceKind::Gray, 300, 1), rows, {Encoding::Rle, false});
        Bytes data(f.begin() + 32 + 768, f.end());
        // 300 is 256 + 44, and the count byte is one less than the run: 0xff, then 43.
        EXPECT_EQ(data, (Bytes{0x80, 0xff, v, 0x80, 43, v}));
    }
}

// What other writers get wrong, kept right here.
TEST(Encoder, PeerFaultsNotRepeated) {
    // A 1-bit row of width 9: the ninth pixel is in the last, partial byte.
    {
        // Two bytes a row already make 16 bits, so no padding is added and the unencoded data
        // equals the rows. The ninth pixel is the top bit of the second byte, set in the first row
        // and clear in the second.
        std::vector<Bytes> rows = {{0x55, 0x80}, {0xaa, 0x00}};
        for (Encoding e : {Encoding::Portable, Encoding::Rle}) {
            Bytes f = encodeFile(image(SourceKind::Bit, 9, 2), rows, {e, false});
            ras::ReadBack back = ras::readBack(rastest::rtns(), f);
            EXPECT_EQ(back.rgba, expectedRgba(image(SourceKind::Bit, 9, 2), rows, false));
            if (e == Encoding::Portable) {
                EXPECT_EQ(Bytes(f.begin() + 32, f.end()), (Bytes{0x55, 0x80, 0xaa, 0x00}));
            }
        }
    }
    // A last byte 0x80: `80 00` once, and nothing after it.
    {
        std::vector<Bytes> rows = {{0x10, 0x80}};
        Bytes f = encodeFile(image(SourceKind::Gray, 2, 1), rows, {Encoding::Rle, false});
        EXPECT_EQ(Bytes(f.begin() + 32 + 768, f.end()), (Bytes{0x10, 0x80, 0x00}));
        EXPECT_EQ(be32(f, 16), 3u);
    }
    // A 24-bit 3 x 2 image: lines of 9 bytes and one of padding.
    {
        SourceImage im = image(SourceKind::Rgb, 3, 2);
        std::vector<Bytes> rows = makeRows(im, 7);
        Bytes f = encodeFile(im, rows, {Encoding::Portable, false});
        // Two lines of 10 bytes; with the header and no map the file has 52. The padding bytes are
        // at data offsets 9 and 19.
        EXPECT_EQ(be32(f, 16), 20u);
        EXPECT_EQ(f.size(), 52u);
        EXPECT_EQ(f[32 + 9], 0);
        EXPECT_EQ(f[32 + 19], 0);
        EXPECT_EQ(f[32], rows[0][2]);  // blue first
        EXPECT_EQ(ras::readBack(rastest::rtns(), f).rgba, expectedRgba(im, rows, false));
    }
}

// Portable encodes only where it pays.
TEST(Encoder, PortableEncodesOnlyWhenSmaller) {
    SourceImage im = image(SourceKind::Gray, 8, 3);
    // Taken for its shape; the loop below overwrites the values.
    std::vector<Bytes> noise = makeRows(im, 3);
    for (Bytes &r : noise)
        for (size_t i = 0; i < r.size(); i++) r[i] = uint8_t(i * 29 + r.size());
    Bytes f = encodeFile(im, noise, {Encoding::Portable, false});
    EXPECT_EQ(be32(f, 20), 1u);
    EXPECT_EQ(be32(f, 16), 24u);
    std::vector<Bytes> flat(3, Bytes(8, 0x80));
    f = encodeFile(im, flat, {Encoding::Portable, false});
    EXPECT_EQ(be32(f, 20), 2u);
    // All 24 bytes form one run across the three rows, 80 17 80.
    EXPECT_EQ(be32(f, 16), 3u);
}

TEST(Encoder, AlphaDroppedIsTold) {
    SourceImage im = image(SourceKind::Rgba, 2, 1);
    SunEncoder used;
    encodeFile(im, {{1, 2, 3, 255, 4, 5, 6, 255}}, {}, &used);
    EXPECT_FALSE(used.alphaDropped());
    // A single pixel at 254 is enough to count as lost alpha.
    encodeFile(im, {{1, 2, 3, 255, 4, 5, 6, 254}}, {}, &used);
    EXPECT_TRUE(used.alphaDropped());
    // The same pixels, but the alpha is written, so nothing is lost.
    encodeFile(im, {{1, 2, 3, 255, 4, 5, 6, 254}}, {Encoding::Portable, true}, &used);
    EXPECT_FALSE(used.alphaDropped());
    SourceImage pal = image(SourceKind::Index, 2, 1, 8, 3);
    pal.paletteAlpha = {0};  // entry 0 transparent, the others opaque
    // The pixels decide, not the palette: entry 0 is transparent but unused here, and the next
    // image uses it.
    encodeFile(pal, {{1, 2}}, {}, &used);
    EXPECT_FALSE(used.alphaDropped());
    encodeFile(pal, {{0, 2}}, {}, &used);
    EXPECT_TRUE(used.alphaDropped());
}

TEST(Encoder, Refusals) {
    SunEncoder enc;
    EXPECT_EQ(ras::text(enc.init(image(SourceKind::Gray, 0, 3), {})),
              "the image is empty (0 x 3 pixels)");
    EXPECT_FALSE(enc.init(image(SourceKind::Index, 4, 3, 8, 0), {}).ok());
    // Two entries would fit in 3 bits; the index width itself is refused.
    EXPECT_FALSE(enc.init(image(SourceKind::Index, 4, 3, 3, 2), {}).ok());
    // A line takes 120000 bytes, so 40000 lines need 4800000000, above the 4294967295 a 32-bit
    // field can hold. The refusal comes from init, before any row is needed.
    const std::string why = ras::text(enc.init(image(SourceKind::Rgb, 40000, 40000), {}));
    EXPECT_NE(why.find("32-bit length"), std::string::npos) << why;
    Encoding e;
    EXPECT_TRUE(ras::parseEncoding("rle", &e) && e == Encoding::Rle);
    // Names are matched with their case.
    EXPECT_FALSE(ras::parseEncoding("RLE", &e));
}

}  // namespace
