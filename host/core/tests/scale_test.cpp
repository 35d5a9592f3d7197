// The row scaler (host/core/scale) against the plain reference of
// box_reference.h: each target pixel summed over the source pixels it covers,
// with their exact overlap areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/pixels.h"
#include "host/core/scale.h"
#include "host/core/tests/box_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Anything other than Gray and Rgb counts as four channels, so this holds only for the kinds the
// scaler accepts and not for Bit or Index.
unsigned channelsOf(ras::PixelKind kind) {
    return kind == ras::PixelKind::Gray ? 1 : kind == ras::PixelKind::Rgb ? 3 : 4;
}

Bytes reference(const Bytes &src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh,
                ras::PixelKind kind) {
    return rastest::boxReduce(src.data(), sw, sh, channelsOf(kind), dw, dh);
}

// Noise that depends only on the size, kind and seed, so a failing picture can be made again. For
// Rgba, about one pixel in five has its alpha cleared after the noise is drawn, while its colour
// bytes stay random.
Bytes randomPicture(uint32_t w, uint32_t h, ras::PixelKind kind, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(size_t(w) * h * channelsOf(kind));
    for (auto &v : b) v = uint8_t(rng());
    // Some fully transparent pixels, whose colour must not count.
    if (kind == ras::PixelKind::Rgba)
        for (size_t i = 3; i < b.size(); i += 4)
            if (rng() % 5 == 0) b[i] = 0;
    return b;
}

// Feeds `src` row by row; checks that each target row comes out with the
// last source row it covers, and that nothing comes out twice.
Bytes scaleRows(const Bytes &src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh,
                ras::PixelKind kind, std::string *late) {
    ras::RowScaler s;
    EXPECT_EQ(ras::text(s.init(sw, sh, dw, dh, kind)), "");
    // Sized after init, because the scaler knows the bytes of a target row only then.
    Bytes out(size_t(dh) * s.rowBytes());
    for (uint32_t y = 0; y < sh; y++) {
        uint32_t before = s.rowsOut();
        // The target pointer is the place of the next row to come out. The same place is passed
        // again until add reports that it has written the row, and then moves on by one.
        bool wrote = s.add(&src[size_t(y) * s.sourceRowBytes()], &out[size_t(before) * s.rowBytes()]);
        // Target rows wholly inside source rows 0..y.
        uint32_t due = uint32_t((uint64_t(y) + 1) * dh / sh);
        if (s.rowsOut() != due || wrote != (s.rowsOut() == before + 1))
            if (late->empty())
                *late = "after source row " + std::to_string(y) + ": " +
                        std::to_string(s.rowsOut()) + " target rows, " + std::to_string(due) + " due";
    }
    EXPECT_TRUE(s.done());
    return out;
}

struct Size {
    uint32_t sw, sh, dw, dh;
};

// Sizes from source to target, none larger than its source. They include unchanged sizes,
// reductions on one axis only, sides that shrink by a single pixel so that nearly every target
// pixel straddles two source pixels, and reductions to one pixel.
const Size kSizes[] = {
    {1, 1, 1, 1},     {2, 2, 1, 1},     {3, 1, 1, 1},       {1, 3, 1, 1},    {1, 17, 1, 5},
    {17, 1, 4, 1},    {7, 5, 3, 2},     {10, 10, 10, 3},    {10, 10, 3, 10}, {13, 11, 13, 11},
    {100, 37, 7, 5},  {255, 254, 254, 253}, {1000, 3, 1, 1}, {64, 64, 63, 1}, {1, 300, 1, 299},
    {97, 89, 96, 2},  {30, 40, 29, 13}, {3, 1100, 2, 2}, {5, 700, 3, 1},
};

TEST(RowScaler, MatchesTheReferenceForEverySizeAndKind) {
    uint32_t seed = 1;
    for (const Size &z : kSizes)
        for (ras::PixelKind kind : {ras::PixelKind::Gray, ras::PixelKind::Rgb, ras::PixelKind::Rgba}) {
            std::string name = std::to_string(z.sw) + "x" + std::to_string(z.sh) + " to " +
                               std::to_string(z.dw) + "x" + std::to_string(z.dh) + " " +
                               ras::kindName(kind);
            // The seed moves on with each picture, so sizes and kinds do not share their noise.
            Bytes src = randomPicture(z.sw, z.sh, kind, seed++);
            std::string late;
            Bytes got = scaleRows(src, z.sw, z.sh, z.dw, z.dh, kind, &late);
            EXPECT_EQ(late, "") << name;
            EXPECT_TRUE(got == reference(src, z.sw, z.sh, z.dw, z.dh, kind)) << name;
        }
}

// finish() after k rows gives what adding the same row for every missing
// source row gives.
TEST(RowScaler, FinishPadsWithOneRow) {
    for (const Size &z : {Size{9, 20, 4, 6}, Size{5, 7, 5, 7}, Size{12, 300, 5, 4}, Size{3, 5, 1, 1}})
        for (ras::PixelKind kind : {ras::PixelKind::Gray, ras::PixelKind::Rgba})
            for (uint32_t k : {0u, 1u, z.sh / 2, z.sh - 1, z.sh}) {
                // The number of rows given before finish runs from none, where the whole picture
                // is made of the padding row, up to all of them.
                std::string name = std::to_string(z.sw) + "x" + std::to_string(z.sh) + " to " +
                                   std::to_string(z.dw) + "x" + std::to_string(z.dh) + " " +
                                   ras::kindName(kind) + ", " + std::to_string(k) + " rows";
                Bytes src = randomPicture(z.sw, z.sh, kind, k + 100);
                size_t rowBytes = src.size() / z.sh;
                Bytes pad(rowBytes);
                for (size_t i = 0; i < pad.size(); i++) pad[i] = uint8_t(i * 37 + 11);
                // The missing rows are overwritten with the padding row in the source itself, so
                // the reference sees the complete picture that finish must imitate. The scaler is
                // given only the first k rows of it.
                for (uint32_t y = k; y < z.sh; y++)
                    std::copy(pad.begin(), pad.end(), src.begin() + ptrdiff_t(y * rowBytes));

                ras::RowScaler s;
                ASSERT_EQ(ras::text(s.init(z.sw, z.sh, z.dw, z.dh, kind)), "");
                // A stride wider than a row: finish() leaves the gaps alone.
                const size_t stride = s.rowBytes() + 3;
                Bytes out(size_t(z.dh) * stride, 0xEE);
                // Between two target rows the scaler holds a partly summed row, so finish has to
                // complete that sum with padding and not start a new row.
                for (uint32_t y = 0; y < k; y++)
                    s.add(&src[y * rowBytes], &out[s.rowsOut() * stride]);
                s.finish(pad.data(), &out[s.rowsOut() * stride], stride);
                EXPECT_TRUE(s.done()) << name;
                Bytes want = reference(src, z.sw, z.sh, z.dw, z.dh, kind);
                for (uint32_t y = 0; y < z.dh; y++) {
                    const uint8_t *row = &out[y * stride];
                    EXPECT_TRUE(std::equal(row, row + s.rowBytes(), &want[y * s.rowBytes()]))
                        << name << ": target row " << y;
                    EXPECT_EQ(row[s.rowBytes()], 0xEE) << name << ": past target row " << y;
                }
            }
}

// Rows of every depth, as the pixel rules make them in the kind to scale
// (bit rows as gray, index rows as colour), reduced like the whole picture.
TEST(RowScaler, RowsOfEveryDepth) {
    // No map entries means no colour map. The 200 entries at depth 8 leave indices 200 to 255
    // outside the map, so the black they give is scaled too.
    struct Depth {
        int32_t depth;
        size_t mapEntries;
    } depths[] = {{1, 0}, {1, 2}, {4, 0}, {4, 16}, {8, 0}, {8, 200}, {24, 0}, {32, 0}};
    // The width is odd on purpose of packing: 37 pixels end inside a byte at depths 1 and 4, and
    // neither side divides evenly by its target.
    const uint32_t w = 37, h = 23, dw = 10, dh = 7;
    for (const Depth &d : depths)
        for (bool rgba : {false, true}) {
            ras::ImageLayout layout;
            layout.width = w;
            layout.height = h;
            layout.depth = d.depth;
            layout.type = 1;
            layout.hasPalette = d.mapEntries > 0;
            // The seed differs for each depth and map but not for the two kinds, so both runs use
            // the same map and the same lines.
            std::mt19937 rng(uint32_t(d.depth * 100 + d.mapEntries));
            for (size_t i = 0; i < d.mapEntries; i++)
                layout.palette.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
            ras::PixelKind kind = rgba ? ras::PixelKind::Rgba
                                       : ras::RowScaler::scalableKind(ras::LineConverter::naturalKind(layout));
            ras::LineConverter conv;
            ASSERT_EQ(ras::text(conv.init(layout, kind)), "");
            // The scaler gets each row as soon as it is converted, while full keeps all of them
            // for the reference, which needs the whole picture at once.
            Bytes line(conv.lineBytes()), full(size_t(h) * conv.rowBytes());
            ras::RowScaler s;
            ASSERT_EQ(ras::text(s.init(w, h, dw, dh, kind)), "");
            Bytes got(size_t(dh) * s.rowBytes());
            for (uint32_t y = 0; y < h; y++) {
                for (auto &b : line) b = uint8_t(rng());
                uint8_t *row = &full[y * conv.rowBytes()];
                conv.convert(line.data(), row);
                s.add(row, &got[s.rowsOut() * s.rowBytes()]);
            }
            EXPECT_TRUE(got == reference(full, w, h, dw, dh, kind))
                << "depth " << d.depth << ", " << d.mapEntries << " map entries, "
                << ras::kindName(kind);
        }
}

// The largest sums: 65535 opaque white rows (or columns) into one pixel.
TEST(RowScaler, LargestSidesDoNotOverflow) {
    for (ras::PixelKind kind : {ras::PixelKind::Gray, ras::PixelKind::Rgb, ras::PixelKind::Rgba})
        for (bool tall : {false, true}) {
            const uint32_t w = tall ? 1 : 65535, h = tall ? 65535 : 1;
            ras::RowScaler s;
            ASSERT_EQ(ras::text(s.init(w, h, 1, 1, kind)), "");
            // The average of equal values is that value, so a sum that wraps around shows up as
            // something other than 255. The target starts at zero, which also exposes a row that
            // was not written.
            Bytes row(s.sourceRowBytes(), 255), out(s.rowBytes(), 0);
            for (uint32_t y = 0; y < h; y++) s.add(row.data(), out.data());
            EXPECT_EQ(out, Bytes(s.rowBytes(), 255)) << (tall ? "tall " : "wide ") << ras::kindName(kind);
        }
}

// Gray and Rgb sums are made in 32 bits up to 2^32 / 257 units of picture
// area and in 64 bits beyond: on either side of that limit, the reference
// on noise and white everywhere.
TEST(RowScaler, EitherSideOfTheNarrowSums) {
    // The limit is about 16,711,935. 4096 x 4080 is 16,711,680, just below it, and 4200 x 4080 is
    // 17,136,000, above it. Times 255, the first stays under 2^32 and the second passes it, so
    // white would wrap if the narrow sums were used there.
    for (uint32_t sw : {4096u, 4200u})
        for (ras::PixelKind kind : {ras::PixelKind::Gray, ras::PixelKind::Rgb}) {
            const uint32_t sh = 4080, dw = 7, dh = 5;
            const std::string name = std::to_string(sw) + " wide " + ras::kindName(kind);
            Bytes src = randomPicture(sw, sh, kind, sw);
            std::string late;
            EXPECT_TRUE(scaleRows(src, sw, sh, dw, dh, kind, &late) == reference(src, sw, sh, dw, dh, kind))
                << name;
            std::fill(src.begin(), src.end(), 255);
            Bytes white = scaleRows(src, sw, sh, dw, dh, kind, &late);
            EXPECT_EQ(white, Bytes(white.size(), 255)) << name;
        }
}

TEST(RowScaler, RefusesWhatItCannotDo) {
    // The reason is a part of the expected message, not all of it. One bad side is enough for a
    // refusal, and 65536 is one more than the largest side accepted in the test of the largest
    // sums.
    struct Case {
        uint32_t sw, sh, dw, dh;
        ras::PixelKind kind;
        const char *reason;
    } cases[] = {
        {4, 4, 2, 2, ras::PixelKind::Bit, "kind bilevel cannot be scaled"},
        {4, 4, 2, 2, ras::PixelKind::Index, "kind indexed cannot be scaled"},
        {4, 4, 0, 2, ras::PixelKind::Rgb, "a side is empty"},
        {0, 4, 1, 1, ras::PixelKind::Rgb, "a side is empty"},
        {4, 4, 5, 2, ras::PixelKind::Rgb, "cannot scale 4 x 4 pixels up to 5 x 2"},
        {4, 4, 2, 5, ras::PixelKind::Gray, "up to 2 x 5"},
        {65536, 4, 2, 2, ras::PixelKind::Gray, "more than 65535 on a side"},
    };
    for (const Case &c : cases) {
        ras::RowScaler s;
        const std::string why = ras::text(s.init(c.sw, c.sh, c.dw, c.dh, c.kind));
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.reason << ": " << why;
    }
}

}  // namespace
