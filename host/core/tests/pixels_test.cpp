// Lines to pixels: the cases the differential corpus cannot reach (no
// encoder at hand writes them) and the choice of the output kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/pixels.h"

namespace ras {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a one-line image description. An empty palette with hasPalette set describes a map that
// is present but has no entries, which the converter must tell apart from having no map at all.
ImageLayout layout(uint32_t width, int32_t depth, int32_t type = 1,
                   std::vector<Rgb8> palette = {}, bool hasPalette = false) {
    ImageLayout l;
    l.width = width;
    l.height = 1;
    l.depth = depth;
    l.type = type;
    // Taken before the palette is moved out of on the next line; read afterwards, the parameter
    // could no longer be relied on to hold its entries.
    l.hasPalette = hasPalette || !palette.empty();
    l.palette = std::move(palette);
    return l;
}

// Converts one line with a fresh converter. The row size is known only after init, and the row
// starts as 0xEE, so a byte that the conversion leaves out shows up as a mismatch instead of
// passing as a zero.
Bytes convert(const ImageLayout &l, PixelKind kind, const Bytes &line,
              PixelOptions options = {}) {
    LineConverter c;
    EXPECT_EQ(ras::text(c.init(l, kind, options)), "");
    Bytes row(c.rowBytes(), 0xEE);
    c.convert(line.data(), row.data());
    return row;
}

// One line in and the row expected from it. Since options comes last and has a default, the cases
// that need neither a trailing pad nor alpha leave it out.
struct Case {
    const char *what;
    ImageLayout layout;
    PixelKind kind;
    Bytes line;  // as delivered, padding included
    Bytes row;
    PixelOptions options = {};
};

// The fields are the place of the pad byte and then whether that byte is kept as alpha. They apply
// to 32-bit pixels; the default used elsewhere is the pad first with alpha off.
constexpr PixelOptions kPadLast{PadLayout::Last, false};
constexpr PixelOptions kAlpha{PadLayout::First, true};
constexpr PixelOptions kPadLastAlpha{PadLayout::Last, true};

TEST(Pixels, LinesBecomeRows) {
    const std::vector<Rgb8> two = {{10, 20, 30}, {200, 100, 50}};
    const std::vector<Rgb8> grays = {{0, 0, 0}, {255, 255, 255}};
    // Worked by hand. At width 10, 0xA5 0xFF keeps its first ten bits, so the second byte becomes
    // 0xC0. Nibbles 0, 15 and 8 without a map scale by 17 to 0, 255 and 136. As depth-4 indices
    // into a map of two, 0x1F 0x3F holds 1, 15 and 3; the last two become 2, the added black
    // entry, and the unused nibble is cleared, which gives 0x12 0x20.
    const std::vector<Case> cases = {
        {"depth 1 as PBM keeps 1 = black and clears the bits past the width",
         layout(10, 1), PixelKind::Bit, {0xA5, 0xFF}, {0xA5, 0xC0}},
        {"depth 1 as gray: 1 black, 0 white", layout(4, 1), PixelKind::Gray, {0xA0, 0},
         {0, 255, 0, 255}},
        {"depth 1 with a colour map indexes it", layout(3, 1, 1, two), PixelKind::Rgb, {0x40, 0},
         {10, 20, 30, 200, 100, 50, 10, 20, 30}},
        {"depth 1 with a gray map is gray", layout(2, 1, 1, grays), PixelKind::Gray, {0x80, 0},
         {255, 0}},
        {"depth 8 without a map is gray, padding dropped", layout(3, 8), PixelKind::Gray,
         {0, 0x80, 255, 9}, {0, 0x80, 255}},
        {"depth 8 gray as RGB", layout(2, 8), PixelKind::Rgb, {7, 200}, {7, 7, 7, 200, 200, 200}},
        {"depth 8 indices beyond the map are black", layout(3, 8, 1, two), PixelKind::Rgb,
         {1, 2, 255, 0}, {200, 100, 50, 0, 0, 0, 0, 0, 0}},
        {"depth 24 is blue, green, red", layout(2, 24), PixelKind::Rgb, {1, 2, 3, 4, 5, 6},
         {3, 2, 1, 6, 5, 4}},
        {"depth 24 of type 3 is red, green, blue", layout(2, 24, 3), PixelKind::Rgb,
         {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"depth 24 ignores a colour map", layout(1, 24, 1, two), PixelKind::Rgb, {1, 2, 3, 0},
         {3, 2, 1}},
        {"depth 32 skips the pad byte", layout(2, 32), PixelKind::Rgb, {9, 1, 2, 3, 9, 4, 5, 6},
         {3, 2, 1, 6, 5, 4}},
        {"depth 32 of type 3", layout(1, 32, 3), PixelKind::Rgb, {9, 1, 2, 3}, {1, 2, 3}},
        {"type 2 (byte-encoded) is blue, green, red like type 1", layout(1, 24, 2),
         PixelKind::Rgb, {1, 2, 3, 0}, {3, 2, 1}},
        {"depth 4 without a map: 16 gray levels, high nibble first", layout(3, 4),
         PixelKind::Gray, {0x0F, 0x80}, {0, 255, 136}},
        {"depth 4 with a map indexes it, beyond the map black", layout(3, 4, 1, two),
         PixelKind::Rgb, {0x10, 0x20}, {200, 100, 50, 10, 20, 30, 0, 0, 0}},
        {"depth 32 with the pad last", layout(2, 32), PixelKind::Rgb, {1, 2, 3, 9, 4, 5, 6, 9},
         {3, 2, 1, 6, 5, 4}, kPadLast},
        {"depth 32 of type 3 with the pad last", layout(1, 32, 3), PixelKind::Rgb, {1, 2, 3, 9},
         {1, 2, 3}, kPadLast},
        {"depth 32 keeps the first byte as alpha", layout(2, 32), PixelKind::Rgba,
         {0, 1, 2, 3, 255, 4, 5, 6}, {3, 2, 1, 0, 6, 5, 4, 255}, kAlpha},
        {"depth 32 with the pad last keeps the last byte as alpha", layout(1, 32, 3),
         PixelKind::Rgba, {1, 2, 3, 77}, {1, 2, 3, 77}, kPadLastAlpha},
        {"Rgba without alpha is opaque", layout(1, 32), PixelKind::Rgba, {9, 1, 2, 3},
         {3, 2, 1, 255}},
        {"Rgba of a mapped image is opaque", layout(2, 1, 1, two), PixelKind::Rgba, {0x40, 0},
         {10, 20, 30, 255, 200, 100, 50, 255}},
        {"depth 1 as indices: the bits past the width cleared", layout(3, 1, 1, two),
         PixelKind::Index, {0xFF, 0xFF}, {0xE0}},
        {"depth 4 as indices: beyond the map the one black entry (2)", layout(3, 4, 1, two),
         PixelKind::Index, {0x1F, 0x3F}, {0x12, 0x20}},
        {"depth 8 as indices", layout(3, 8, 1, two), PixelKind::Index, {1, 0, 200, 0}, {1, 0, 2}},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it; the
    // description names the case that failed.
    for (const Case &c : cases)
        EXPECT_EQ(convert(c.layout, c.kind, c.line, c.options), c.row) << c.what;
}

TEST(Pixels, NaturalKindAndRefusals) {
    // The natural kind depends on depth and on the colours of the map. Bilevel without a map stays
    // Bit, and a map counts as gray only if red, green and blue agree in each entry that counts:
    // changing one channel of one entry from 9 to 8 turns the answer into Rgb.
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 1)), PixelKind::Bit);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8)), PixelKind::Gray);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8, 1, {{5, 5, 5}, {9, 9, 9}})), PixelKind::Gray);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8, 1, {{5, 5, 5}, {9, 9, 8}})), PixelKind::Rgb);
    // An empty colour map: every index is black, so the image is gray.
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8, 1, {}, true)), PixelKind::Gray);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 32)), PixelKind::Rgb);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 4)), PixelKind::Gray);
    // Only the entries a depth-4 index reaches count.
    std::vector<Rgb8> grayThenColour(17, Rgb8{3, 3, 3});
    // Entry 16 is the 17th. A depth-4 index ends at 15 and cannot reach it, while a depth-8 index
    // can, so the same map is gray for one depth and colour for the other.
    grayThenColour[16] = {1, 2, 3};
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 4, 1, grayThenColour)), PixelKind::Gray);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8, 1, grayThenColour)), PixelKind::Rgb);
    // The same map is indexable at depth 8, where its colour entry can be reached, but not at
    // depth 4, where the reachable entries are all gray. Depth 24 holds no indices, so a map does
    // not make it indexable.
    EXPECT_TRUE(LineConverter::indexable(layout(8, 8, 1, grayThenColour)));
    EXPECT_FALSE(LineConverter::indexable(layout(8, 4, 1, grayThenColour)));
    EXPECT_FALSE(LineConverter::indexable(layout(8, 24, 1, {{1, 2, 3}})));

    // The index palette: at most 2^depth entries, one black added to a
    // shorter map.
    {
        // One converter is set up twice here, so the second init must replace the palette of the
        // first. At depth 1 the third entry is cut because only indices 0 and 1 exist; at depth 4
        // a single entry is followed by one black, which stands for indices 1 to 15.
        LineConverter ic;
        ASSERT_TRUE(ic.init(layout(8, 1, 1, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), PixelKind::Index).ok());
        EXPECT_EQ(ic.indexPalette(), (std::vector<Rgb8>{{1, 2, 3}, {4, 5, 6}}));
        ASSERT_TRUE(ic.init(layout(8, 4, 1, {{1, 2, 3}}), PixelKind::Index).ok());
        EXPECT_EQ(ic.indexPalette(), (std::vector<Rgb8>{{1, 2, 3}, {0, 0, 0}}));
    }

    // The refusals come back as a status from init, so the same converter can be tried again with
    // the next layout. Gray is refused for colour pixels, Bit for depth 8, and Index both without
    // a map and for depth 24 even with one.
    LineConverter c;
    EXPECT_EQ(ras::text(c.init(layout(4, 24), PixelKind::Gray)),
              "a colour image cannot be written as gray without loss");
    EXPECT_FALSE(c.init(layout(4, 8), PixelKind::Bit).ok());
    EXPECT_FALSE(c.init(layout(4, 8), PixelKind::Index).ok());
    EXPECT_FALSE(c.init(layout(4, 24, 1, {{1, 2, 3}}), PixelKind::Index).ok());
    // Zero, negative and in-between depths must be refused with a reason that mentions the depth,
    // not merely fail for some other cause.
    for (int32_t depth : {0, 2, 16, 33, -8}) {
        const std::string why = ras::text(c.init(layout(4, depth), PixelKind::Rgb));
        EXPECT_NE(why.find("depth"), std::string::npos) << depth << ": " << why;
    }
}

// The pixels of one line, one at a time, as the format describes them: the
// reference that the line-at-a-time conversion must match byte for byte.
Bytes referenceRow(const ImageLayout &l, PixelKind kind, const Bytes &line,
                   const PixelOptions &o) {
    // Turns an index into a colour. With a map, indices past its end are black. Without one, depth
    // 1 is inverted (1 is black, 0 is white), depth 4 is spread over the full range by 17, so 15
    // gives 255, and depth 8 is the gray value itself.
    auto colour = [&](unsigned index) -> Rgb8 {
        if (l.hasPalette) return index < l.palette.size() ? l.palette[index] : Rgb8{0, 0, 0};
        uint8_t v = l.depth == 1 ? (index ? 0 : 255)
                    : l.depth == 4 ? uint8_t(index * 17) : uint8_t(index);
        return {v, v, v};
    };
    // The number of different indices the depth can express: 2, 16 or 256, and 0 for depths 24 and
    // 32, whose pixels carry their colour directly.
    const unsigned span = l.depth <= 8 ? 1u << l.depth : 0;
    // The number of map entries an index can really reach. It is also the position of the added
    // black entry when the map is shorter than the span: with 9 entries at depth 4 that is index
    // 9.
    const unsigned mapped = l.palette.size() < span ? unsigned(l.palette.size()) : span;
    Bytes row;
    for (uint32_t x = 0; x < l.width; x++) {
        Rgb8 c{};
        unsigned index = 0;
        uint8_t alpha = 255;
        switch (l.depth) {
        case 1:
            // The leftmost pixel is the highest bit. Pixel 10 lies in byte 1 and is shifted down
            // by 7 - 2 = 5.
            index = (line[x / 8] >> (7 - x % 8)) & 1;
            c = colour(index);
            break;
        case 4:
            // Two pixels share a byte, the even one in the high nibble.
            index = (line[x / 2] >> (x % 2 ? 0 : 4)) & 15;
            c = colour(index);
            break;
        case 8:
            index = line[x];
            c = colour(index);
            break;
        case 24: {
            const uint8_t *p = &line[x * 3];
            // Type 3 stores red first; the other types tested here store blue first, so the bytes
            // are swapped into red, green, blue order.
            c = l.type == 3 ? Rgb8{p[0], p[1], p[2]} : Rgb8{p[2], p[1], p[0]};
            break;
        }
        case 32: {
            bool last = o.pad == PadLayout::Last;
            // With the pad first the colour starts one byte into the pixel; with the pad last it
            // starts at the pixel itself.
            const uint8_t *p = &line[x * 4 + (last ? 0 : 1)];
            c = l.type == 3 ? Rgb8{p[0], p[1], p[2]} : Rgb8{p[2], p[1], p[0]};
            // The alpha is whichever byte the layout calls the pad. Without the option it stays
            // 255, so an Rgba row comes out opaque whatever the pad byte holds.
            if (o.alpha) alpha = line[x * 4 + (last ? 3 : 0)];
            break;
        }
        }
        if (kind == PixelKind::Bit || kind == PixelKind::Index) {
            unsigned bits = kind == PixelKind::Bit ? 1 : unsigned(l.depth);
            // Everything past the map is folded onto the one black entry. If the map fills the
            // span, no index can be that large and nothing changes.
            if (kind == PixelKind::Index && index >= mapped) index = mapped;
            // A new zero byte starts whenever the bits so far fill whole bytes. This happens at x
            // = 0 too, so row.back() has a byte to write to, and bits past the width stay zero.
            if (x * bits % 8 == 0) row.push_back(0);
            // Packs from the high end. At 4 bits, pixel 0 is shifted by 4 and pixel 1 by 0; at 1
            // bit, pixel 10 is shifted by 5; at 8 bits the shift is 0 and each pixel has its own
            // byte.
            row.back() |= uint8_t(index << (8 - bits - x * bits % 8));
        } else if (kind == PixelKind::Gray) {
            // One channel is enough because init accepts Gray only for images whose colours are
            // gray, where the three channels are equal.
            row.push_back(c.r);
        } else if (kind == PixelKind::Rgb) {
            row.insert(row.end(), {c.r, c.g, c.b});
        } else {
            row.insert(row.end(), {c.r, c.g, c.b, alpha});
        }
    }
    return row;
}

// Every conversion, with and without the vector code, at every width up to
// a few times the vector step and some longer ones, on random lines: the
// rows match the reference, and nothing past the row is written.
TEST(Pixels, EveryWidthMatchesThePixelByPixelReference) {
    // A fixed seed repeats the same lines on each run, so a reported failure can be reproduced.
    // The lambda below captures the generator by reference, which keeps it advancing from line to
    // line.
    std::mt19937 random(7);
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (uint8_t &v : b) v = uint8_t(random());
        return b;
    };
    std::vector<Rgb8> colours(200);  // indices 200 to 255 are beyond the map
    for (Rgb8 &c : colours) c = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
    const std::vector<Rgb8> grays = {{40, 40, 40}, {210, 210, 210}};
    const std::vector<Rgb8> nine(colours.begin(), colours.begin() + 9);  // depth 4: 9 of 16
    // One conversion to try. A null palette means no map; otherwise it points at one of the
    // vectors above, which must outlive the list of forms.
    struct Form {
        int32_t depth, type;
        const std::vector<Rgb8> *palette;
        PixelKind kind;
        PixelOptions options = {};
    };
    // The loop after this list walks over a copy because it appends to forms, and growing the
    // vector would invalidate the references and iterators in use. Each of the 12 Rgb forms gains
    // two Rgba forms, one with alpha and one without, keeping its place of the pad.
    std::vector<Form> forms = {
        {1, 1, nullptr, PixelKind::Bit},   {1, 1, nullptr, PixelKind::Gray},
        {1, 1, nullptr, PixelKind::Rgb},   {1, 1, &grays, PixelKind::Gray},
        {1, 1, &colours, PixelKind::Rgb},  {8, 1, nullptr, PixelKind::Gray},
        {8, 1, nullptr, PixelKind::Rgb},   {8, 1, &grays, PixelKind::Gray},
        {8, 1, &colours, PixelKind::Rgb},  {24, 1, nullptr, PixelKind::Rgb},
        {24, 3, nullptr, PixelKind::Rgb},  {32, 1, nullptr, PixelKind::Rgb},
        {32, 3, nullptr, PixelKind::Rgb},
        {4, 1, nullptr, PixelKind::Gray},  {4, 1, nullptr, PixelKind::Rgb},
        {4, 1, &nine, PixelKind::Rgb},     {4, 1, &nine, PixelKind::Index},
        {1, 1, &grays, PixelKind::Index},  {8, 1, &colours, PixelKind::Index},
        {32, 1, nullptr, PixelKind::Rgb, kPadLast},
        {32, 3, nullptr, PixelKind::Rgb, kPadLast},
    };
    // Every depth and type as Rgba, with and without alpha.
    for (const Form &f : std::vector<Form>(forms))
        if (f.kind == PixelKind::Rgb)
            for (bool alpha : {false, true})
                forms.push_back({f.depth, f.type, f.palette, PixelKind::Rgba,
                                 {f.options.pad, alpha}});
    // The run from 1 to 70 meets every remainder of a small vector step, and 127 to 129 lie on
    // both sides of a power of two.
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 70; w++) widths.push_back(w);
    for (uint32_t w : {127u, 128u, 129u, 1000u, 4001u}) widths.push_back(w);

    for (bool vector : {false, true}) {
        // A static switch that applies to all converters. It is set before any converter of the
        // pass exists, so init and convert both run under the same setting.
        LineConverter::allowVectorCode(vector);
        for (const Form &f : forms) {
            for (uint32_t w : widths) {
                ImageLayout l = layout(w, f.depth, f.type, f.palette ? *f.palette : std::vector<Rgb8>{});
                LineConverter c;
                ASSERT_EQ(ras::text(c.init(l, f.kind, f.options)), "");
                Bytes line = bytes(c.lineBytes());
                // The 32 extra bytes of 0xEE are a guard zone. A vector store that runs over the
                // end of the row changes them and is caught below, although the row itself may be
                // right.
                Bytes row(c.rowBytes() + 32, 0xEE);
                c.convert(line.data(), row.data());
                Bytes want = referenceRow(l, f.kind, line, f.options);
                Bytes got(row.begin(), row.begin() + ptrdiff_t(c.rowBytes()));
                ASSERT_EQ(got, want) << "depth " << f.depth << " type " << f.type << " as "
                                     << kindName(f.kind) << " pad "
                                     << padName(f.options.pad) << (f.options.alpha ? " alpha" : "")
                                     << ", width " << w
                                     << (vector ? ", vector code" : "");
                for (size_t i = c.rowBytes(); i < row.size(); i++)
                    ASSERT_EQ(row[i], 0xEE) << "written past the row: depth " << f.depth
                                            << ", width " << w;
                // Sampled as it is converted: the same as the sampled pixels
                // converted, nothing written past the row.
                const bool sampled = f.depth >= 8 && f.kind != PixelKind::Rgba && f.kind != PixelKind::Index;
                // Sampling is compared only for whole-byte pixels turned into Gray or Rgb, and
                // only in the pass without vector code; in other cases the loop ends at its first
                // step.
                for (uint32_t step : {1u, 2u, 3u, 7u}) {
                    if (!sampled || vector) break;
                    const size_t px = size_t(f.depth) / 8;
                    ImageLayout sl = l;
                    // Rounded up, since pixel 0 is always taken: width 10 at step 3 gives 4
                    // pixels, from 0, 3, 6 and 9. The last one taken therefore still lies inside
                    // the source line.
                    sl.width = (w + step - 1) / step;
                    LineConverter s;
                    ASSERT_EQ(ras::text(s.init(sl, f.kind, f.options)), "");
                    Bytes picked(s.lineBytes(), 0);
                    for (uint32_t x = 0; x < sl.width; x++)
                        memcpy(&picked[x * px], &line[size_t(x) * step * px], px);
                    Bytes every(s.rowBytes() + 32, 0xEE), want2(s.rowBytes(), 0);
                    // The converter is set up for the sampled width but reads the full line. The
                    // picked pixels run through its own plain convert give the expected row, so
                    // only the picking can make a difference.
                    ASSERT_TRUE(s.convertEvery(line.data(), step, every.data()))
                        << "depth " << f.depth << " type " << f.type;
                    s.convert(picked.data(), want2.data());
                    ASSERT_EQ(Bytes(every.begin(), every.begin() + ptrdiff_t(s.rowBytes())), want2)
                        << "every " << step << ": depth " << f.depth << " type " << f.type << " as "
                        << kindName(f.kind) << ", width " << w;
                    for (size_t i = s.rowBytes(); i < every.size(); i++)
                        ASSERT_EQ(every[i], 0xEE) << "every " << step << ": written past the row";
                }
            }
        }
    }
    // The switch outlives this test, so the vector code is turned on again for the tests that
    // follow.
    LineConverter::allowVectorCode(true);
}

// Where the pad byte lies, decided from every pixel of an image.  Each case
// is an image of 32-bit pixels (bytes in file order) and the layout it must
// decide.
TEST(Pixels, PadDetectorDecidesFromTheWholeImage) {
    // A picture whose three colour bytes all vary, as pixels of the given
    // layout with a pad byte that is constant (9) or varies.
    auto picture = [](PadLayout pad, bool padVaries) {
        Bytes px;
        for (unsigned i = 0; i < 64; i++) {
            uint8_t c0 = uint8_t(i * 3), c1 = uint8_t(255 - i), c2 = uint8_t(i * 7 + 1);
            uint8_t p = padVaries ? uint8_t(i & 1 ? 255 : 0) : 9;
            if (pad == PadLayout::First) px.insert(px.end(), {p, c0, c1, c2});
            else px.insert(px.end(), {c0, c1, c2, p});
        }
        return px;
    };
    // Besides the layout, padVaries tells whether the byte at the decided pad position changes
    // over the image; with the pad last and constant it is false although the first byte varies.
    struct PadCase {
        const char *what;
        Bytes pixels;
        PadLayout want;
        bool padVaries;
    };
    // In oneColour no byte changes, so there is nothing to tell the layouts apart and the answer
    // stays pad first.
    Bytes oneColour, alphaConstantRed, allVary;
    for (unsigned i = 0; i < 64; i++) {
        oneColour.insert(oneColour.end(), {0, 10, 20, 30});
        // Black text on transparency: only alpha varies, so the last byte
        // (red) is constant as a pad byte would be.
        uint8_t a = i % 3 ? 0 : 255;
        alphaConstantRed.insert(alphaConstantRed.end(), {a, 0, 0, 0});
        allVary.insert(allVary.end(), {uint8_t(i), uint8_t(i * 5), uint8_t(i * 9), uint8_t(i * 13)});
    }
    // Type 1 and type 3 differ only in the order of the colour bytes, which
    // the rule does not look at; both are covered by the same byte patterns.
    const std::vector<PadCase> cases = {
        {"pad first, constant", picture(PadLayout::First, false), PadLayout::First, false},
        {"pad first, varying (alpha)", picture(PadLayout::First, true), PadLayout::First, true},
        {"pad last, constant", picture(PadLayout::Last, false), PadLayout::Last, false},
        {"pad last, varying: cannot be told from pad first", picture(PadLayout::Last, true),
         PadLayout::First, true},
        {"one colour", oneColour, PadLayout::First, false},
        {"alpha with a constant red channel stays pad first", alphaConstantRed, PadLayout::First,
         true},
        {"every byte varying", allVary, PadLayout::First, true},
        {"nothing seen", {}, PadLayout::First, false},
    };
    for (const PadCase &c : cases) {
        PadDetector whole, byLines;
        whole.add(c.pixels.data(), uint32_t(c.pixels.size() / 4));
        // The same pixels as lines of 3, 1 and the rest.
        size_t at = 0;
        // Each count is cut to what is left: 64 pixels go in as 3, 1 and 60. The empty case adds
        // zero pixels three times, which must leave the answer at pad first.
        for (size_t n : {size_t(3), size_t(1), c.pixels.size() / 4}) {
            n = std::min(n, (c.pixels.size() - at) / 4);
            byLines.add(c.pixels.data() + at, uint32_t(n));
            at += n * 4;
        }
        EXPECT_EQ(whole.layout(), c.want) << c.what;
        EXPECT_EQ(byLines.layout(), c.want) << c.what << ", line by line";
        EXPECT_EQ(whole.padVaries(), c.padVaries) << c.what;
    }
    // A middle byte that never varies keeps the pad first; with both
    // varying, alpha over a constant red is taken for a constant pad last.
    Bytes flatGreen;
    // Bytes 0 and 2 vary, byte 1 stays 5 and byte 3 stays 9. A constant last byte alone does not
    // decide for pad last; the colour bytes before it have to vary as well.
    for (unsigned i = 0; i < 8; i++) flatGreen.insert(flatGreen.end(), {uint8_t(i), 5, uint8_t(i), 9});
    PadDetector d;
    d.add(flatGreen.data(), 8);
    EXPECT_EQ(d.layout(), PadLayout::First);
    // This is byte 1 of the second pixel. The detector keeps what it saw in the first add, so one
    // differing value is enough to make the middle byte count as varying and turn the decision.
    flatGreen[5] = 6;
    d.add(flatGreen.data(), 8);
    EXPECT_EQ(d.layout(), PadLayout::Last);
}

// A host that paints while it decodes paints with the pad first and, once
// the image decides for the pad last, repaints from the first bytes it kept:
// the rows become those a pad-last conversion gives.
TEST(Pixels, RepaintWithThePadLastMatchesAPadLastConversion) {
    std::mt19937 random(11);
    const uint32_t w = 37;
    Bytes line(w * 4);
    for (uint8_t &v : line) v = uint8_t(random());
    for (int32_t type : {1, 3})
        for (PixelKind kind : {PixelKind::Rgb, PixelKind::Rgba})
            for (bool alpha : {false, true}) {
                // For stored bytes a b c d of type 1, the pad-first row holds d c b and the
                // pad-last row needs c b a. Two values are already in the row in other places,
                // while a is missing unless alpha was kept, so the repaint needs the saved first
                // bytes.
                ImageLayout l = layout(w, 32, type);
                Bytes painted = convert(l, kind, line, {PadLayout::First, alpha});
                Bytes first(w);
                // One byte per pixel is saved from the source line; the repaint that follows works
                // in place from these and the painted row, without the line.
                keepFirstBytes(line.data(), w, first.data());
                repaintPadLast(painted.data(), kind, type, alpha, first.data(), w);
                EXPECT_EQ(painted, convert(l, kind, line, {PadLayout::Last, alpha}))
                    << "type " << type << " " << kindName(kind) << (alpha ? " alpha" : "");
            }
}

// The line size counts the bytes that hold pixels, rounded up to a whole byte but without line
// padding: 17 bits take 3 bytes, 5 nibbles take 3, and 641 gray pixels stay at the odd 641. The
// Rgb row is three bytes per pixel whatever the depth.
TEST(Pixels, LineBytesFollowWidthAndDepth) {
    struct Size {
        uint32_t width;
        int32_t depth;
        size_t lineBytes, rgbBytes;
    };
    for (const Size &s : {Size{17, 1, 3, 51}, Size{5, 4, 3, 15}, Size{641, 8, 641, 1923},
                          Size{101, 24, 303, 303},
                          Size{3, 32, 12, 9}, Size{65535, 1, 8192, 196605}}) {
        LineConverter c;
        ASSERT_EQ(ras::text(c.init(layout(s.width, s.depth), PixelKind::Rgb)), "");
        EXPECT_EQ(c.lineBytes(), s.lineBytes) << s.width << "x" << s.depth;
        EXPECT_EQ(c.rowBytes(), s.rgbBytes) << s.width << "x" << s.depth;
    }
}

}  // namespace
}  // namespace ras
