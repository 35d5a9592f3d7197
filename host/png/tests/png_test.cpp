// The PNG encoder of host/png: the strip encoder's stream, inflated by zlib
// and unfiltered as the format defines it, gives back the rows, and is the
// same bytes on any pool and with any number of strips in flight; the
// reduction picks the palette or gray depth that holds the colours.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "host/png/reduce.h"
#include "host/png/strategy.h"
#include "host/png/strips.h"
#include "host/system/pool.h"

namespace {

using ras::png::FilterChoice;
using ras::png::RowShape;
using ras::png::Strategy;
using ras::png::StreamOptions;
using Bytes = std::vector<uint8_t>;

// Rows of smooth ramps with noise, flat stretches and repeated rows: every
// filter and every strategy has something to do.  In the middle half,
// a stretch of one row repeated over several strips, and in the last
// rows noise, where other filters win than above.
Bytes picture(const RowShape &s, uint32_t seed) {
    Bytes rows(s.rowBytes * s.height);
    uint32_t r = seed;
    for (uint32_t y = 0; y < s.height; y++) {
        uint8_t *row = rows.data() + y * s.rowBytes;
        if ((y % 7 == 3 || (y > s.height / 4 && y < s.height * 3 / 4)) && y > 0) {  // a repeated row
            std::copy(row - s.rowBytes, row, row);
            continue;
        }
        if (y > s.height * 5 / 6) {
            for (size_t x = 0; x < s.rowBytes; x++) {
                r = r * 1103515245u + 12345u;
                row[x] = uint8_t(r >> 24);
            }
            continue;
        }
        for (size_t x = 0; x < s.rowBytes; x++) {
            r = r * 1103515245u + 12345u;
            bool flat = (x / 64 + y / 16) % 3 == 0;
            row[x] = flat ? uint8_t(y / 16) : uint8_t(x / s.bpp + y + ((r >> 16) & 7));
        }
    }
    return rows;
}

// Undoes the filters of `height` filtered rows.
Bytes unfilter(const Bytes &f, const RowShape &s) {
    const size_t rb = s.rowBytes, bpp = s.bpp;
    Bytes out(rb * s.height);
    for (uint32_t y = 0; y < s.height; y++) {
        const uint8_t *in = f.data() + y * (rb + 1) + 1;
        uint8_t *row = out.data() + y * rb;
        const uint8_t *up = y ? row - rb : nullptr;
        int type = f[y * (rb + 1)];
        for (size_t x = 0; x < rb; x++) {
            int a = x >= bpp ? row[x - bpp] : 0, b = up ? up[x] : 0;
            int c = up && x >= bpp ? up[x - bpp] : 0;
            int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth : 0;
            EXPECT_LE(type, 4) << "row " << y;
            row[x] = uint8_t(in[x] + pred);
        }
    }
    return out;
}

Bytes encode(const RowShape &s, const StreamOptions &o, const Bytes &rows, ras::TaskPool *pool,
             size_t inFlight, size_t *pieces = nullptr) {
    Bytes out;
    size_t n = 0;
    ras::png::StripEncoder enc(s, o, pool, [&](const uint8_t *d, size_t size) {
        out.insert(out.end(), d, d + size);
        n++;
        return true;
    }, inFlight);
    for (uint32_t y = 0; y < s.height; y++) {
        uint8_t *row = enc.nextRow();
        std::copy(rows.begin() + y * s.rowBytes, rows.begin() + (y + 1) * s.rowBytes, row);
        EXPECT_TRUE(enc.putRow());
    }
    EXPECT_TRUE(enc.finish());
    if (pieces) *pieces = n;
    return out;
}

struct Shape {
    const char *name;
    size_t rowBytes;
    unsigned bpp;
    uint32_t height;
};

TEST(StripEncoder, StreamDecodesToTheRowsAndIsTheSameOnAnyPool) {
    const Shape shapes[] = {
        {"one byte", 1, 1, 1},
        {"narrow and tall: the dictionary spans many rows", 30, 3, 70000},
        {"rows of 12000 bytes, three strips", 12000, 3, 200},
        {"strips of one row over and over", 1000, 4, 6000},
        {"two strips, small enough for max", 100, 4, 11000},
        {"a row larger than a strip: the context spans strips", ras::png::kStripBytes + 5, 4, 3},
    };
    // RAS_STRIP_BYTES bounds the pictures tried (the memcheck run sets it:
    // under valgrind the pictures of several megabytes take many minutes).
    const char *bound = std::getenv("RAS_STRIP_BYTES");
    const size_t most = bound ? size_t(std::strtoull(bound, nullptr, 10)) : SIZE_MAX;
    ras::TaskPool none(0), three(3);
    for (const Shape &sh : shapes) {
        if (sh.rowBytes * sh.height > most) continue;
        RowShape s{1, sh.height, sh.rowBytes, sh.bpp};
        s.width = uint32_t(sh.rowBytes / sh.bpp);
        Bytes rows = picture(s, 7);
        std::vector<std::pair<std::string, StreamOptions>> modes;
        for (Strategy st : {Strategy::Stored, Strategy::Huffman, Strategy::Runs, Strategy::Matches}) {
            StreamOptions o;
            o.candidates = {{st, st == Strategy::Stored ? FilterChoice::None : FilterChoice::Adaptive}};
            o.level = st == Strategy::Stored ? 0 : 6;
            modes.push_back({"strategy " + std::to_string(int(st)), o});
        }
        modes.push_back({"auto", ras::png::streamFor(ras::png::kModeAuto)});
        modes.push_back({"level 5", ras::png::streamFor(5)});
        // max (every candidate, and libzopfli's deflate where built with
        // it) takes seconds a megabyte: on the smallest picture of two strips.
        if (sh.rowBytes * sh.height < 2000000 && sh.height > 1000)
            modes.push_back({"max", ras::png::streamFor(ras::png::kModeMax)});
        for (const auto &[mode, o] : modes) {
            SCOPED_TRACE(std::string(sh.name) + ", " + mode);
            size_t pieces = 0;
            Bytes ref = encode(s, o, rows, nullptr, 0, &pieces);
            uint32_t strips = (sh.height + ras::png::stripRows(s) - 1) / ras::png::stripRows(s);
            EXPECT_EQ(pieces, strips);
            // zlib checks the header and the Adler-32 of the whole stream.
            Bytes filtered(size_t(sh.height) * (sh.rowBytes + 1));
            uLongf size = uLongf(filtered.size());
            ASSERT_EQ(uncompress(filtered.data(), &size, ref.data(), uLong(ref.size())), Z_OK);
            ASSERT_EQ(size, filtered.size());
            EXPECT_TRUE(unfilter(filtered, s) == rows);
            EXPECT_TRUE(encode(s, o, rows, &none, 0) == ref) << "no workers";
            EXPECT_TRUE(encode(s, o, rows, &three, 0) == ref) << "three workers";
            EXPECT_TRUE(encode(s, o, rows, &three, 1) == ref) << "one strip in flight";
        }
    }
}

TEST(StripEncoder, AnOutputThatFailsStopsIt) {
    RowShape s{100, 5000, 300, 3};
    Bytes rows = picture(s, 3);
    ras::TaskPool pool(2);
    ras::png::StripEncoder enc(s, StreamOptions{}, &pool,
                               [](const uint8_t *, size_t) { return false; });
    bool ok = true;
    for (uint32_t y = 0; y < s.height && ok; y++) {
        std::copy(rows.begin() + y * 300, rows.begin() + (y + 1) * 300, enc.nextRow());
        ok = enc.putRow();
    }
    EXPECT_FALSE(ok && enc.finish());
}

// Census values and colours of a picture, reduced.
ras::png::Reduction reduce(const std::vector<ras::Rgb8> &colours) {
    std::vector<uint32_t> values;
    for (size_t i = 0; i < colours.size(); i++) values.push_back(uint32_t(i));
    return ras::png::planReduction(values, colours);
}

std::vector<ras::Rgb8> grays(std::initializer_list<int> levels) {
    std::vector<ras::Rgb8> out;
    for (int l : levels) out.push_back({uint8_t(l), uint8_t(l), uint8_t(l)});
    return out;
}

TEST(Reduction, TheFewestBitsThatHoldTheColours) {
    struct Case {
        const char *name;
        std::vector<ras::Rgb8> colours;
        bool gray;
        int depth;
    };
    std::vector<ras::Rgb8> seventeen, threeColours = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    for (int i = 0; i < 17; i++) seventeen.push_back({uint8_t(i), 0, 0});
    const Case cases[] = {
        {"black and white", grays({0, 255}), true, 1},
        {"four levels of 2 bits", grays({0, 85, 170, 255}), true, 2},
        {"four levels off the 2-bit grid: a 2-bit palette", grays({0, 17, 34, 255}), false, 2},
        {"five levels of 4 bits: gray, as few bits as a palette", grays({0, 17, 34, 51, 255}), true, 4},
        {"two levels off the grid: a 1-bit palette", grays({0, 1}), false, 1},
        {"many levels", grays({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), true, 8},
        {"three colours", threeColours, false, 2},
        {"seventeen colours", seventeen, false, 8},
        {"a colour given twice is one entry", {{9, 9, 1}, {9, 9, 1}}, false, 1},
    };
    for (const Case &c : cases) {
        ras::png::Reduction r = reduce(c.colours);
        EXPECT_EQ(r.gray, c.gray) << c.name;
        EXPECT_EQ(r.depth, c.depth) << c.name;
        if (!r.gray) {
            ASSERT_EQ(r.samples.size(), c.colours.size()) << c.name;
            for (size_t i = 0; i < c.colours.size(); i++)
                EXPECT_EQ(r.palette.at(r.samples[i]), c.colours[i]) << c.name;
        }
    }
}

TEST(Reduction, CensusOfPixelsAndRepackedRows) {
    // 24-bit pixels: 256 values are kept, the 257th overflows.
    ras::png::PixelCensus census(24);
    Bytes line(3 * 256);
    for (int i = 0; i < 256; i++) line[3 * i] = uint8_t(i), line[3 * i + 2] = 7;
    census.add(line.data(), 256);
    EXPECT_FALSE(census.overflowed());
    std::vector<uint32_t> values = census.values();
    ASSERT_EQ(values.size(), 256u);
    Bytes other = {1, 2, 3};
    census.add(other.data(), 1);
    EXPECT_TRUE(census.overflowed());

    // 4-bit indices, the last byte half padding (which is not counted):
    // the values 1, 2 and 3 give a 2-bit palette, repacked from the line.
    ras::png::PixelCensus nibbles(4);
    Bytes idx = {0x12, 0x31, 0x3F};  // five pixels: 1 2 3 1 3, then padding 0xF
    nibbles.add(idx.data(), 5);
    std::vector<uint32_t> v = nibbles.values();
    EXPECT_EQ(v, (std::vector<uint32_t>{1, 2, 3}));
    ras::png::Reduction r = reduce({{10, 0, 0}, {20, 0, 0}, {30, 0, 0}});
    ras::png::Repacker pack(4, 5, v, r);
    Bytes row(pack.rowBytes());
    pack.pack(idx.data(), row.data());
    ASSERT_EQ(row.size(), 2u);
    const uint32_t want[] = {1, 2, 3, 1, 3};
    for (uint32_t x = 0; x < 5; x++)
        EXPECT_EQ(r.palette.at(ras::png::pixelValue(row.data(), x, 2)).r, want[x] * 10) << x;
}

TEST(Reduction, CensusCountsEveryValueOfA32BitPixel) {
    // Each class of 32-bit value, as the bytes of a pixel lie in a line:
    // all zero and all 0xFF (the two ends of the table), a pad byte 0xFF
    // first or last, and a varying fourth byte.  Each is counted once and
    // repacked to a sample of its own, wherever it comes in the line.
    const Bytes classes[] = {
        {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0x10, 0x20, 0x30},
        {0x10, 0x20, 0x30, 0xFF}, {0x00, 0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 0x00},
        {0x80, 0x10, 0x20, 0x30}, {0x7F, 0xFF, 0xFF, 0xFF},
    };
    const size_t n = sizeof classes / sizeof classes[0];
    for (size_t first = 0; first < n; first++) {
        // The line: the classes from `first` on, twice over (runs of one
        // value and values seen again after others).
        Bytes line;
        std::vector<uint32_t> want;
        for (size_t k = 0; k < 2 * n; k++) {
            const Bytes &c = classes[(first + k) % n];
            line.insert(line.end(), c.begin(), c.end());
            line.insert(line.end(), c.begin(), c.end());
        }
        for (const Bytes &c : classes)
            want.push_back(uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 |
                           uint32_t(c[3]) << 24);
        std::sort(want.begin(), want.end());
        ras::png::PixelCensus census(32);
        census.add(line.data(), uint32_t(line.size() / 4));
        ASSERT_FALSE(census.overflowed());
        EXPECT_EQ(census.values(), want) << "from class " << first;
    }
    // 24-bit rows of the pixel rules, white and black among them: each
    // pixel gets its own colour back.
    const std::vector<uint32_t> keys = {0x000000, 0x302010, 0xFFFFFF};
    ras::png::Reduction r = reduce({{0, 0, 0}, {0x10, 0x20, 0x30}, {255, 255, 255}});
    ras::png::Repacker pack(24, 4, keys, r);
    const Bytes rgb = {255, 255, 255, 0, 0, 0, 0x10, 0x20, 0x30, 255, 255, 255};
    Bytes row(pack.rowBytes());
    pack.pack(rgb.data(), row.data());
    const ras::Rgb8 want[] = {{255, 255, 255}, {0, 0, 0}, {0x10, 0x20, 0x30}, {255, 255, 255}};
    for (uint32_t x = 0; x < 4; x++) {
        uint32_t s = ras::png::pixelValue(row.data(), x, r.depth);
        if (r.gray) EXPECT_EQ(s * 255 / ((1u << r.depth) - 1), want[x].r) << x;
        else EXPECT_EQ(r.palette.at(s), want[x]) << x;
    }
}

}  // namespace
