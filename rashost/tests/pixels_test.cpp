// Lines to pixels: the cases the differential corpus cannot reach (no
// encoder at hand writes them) and the choice of the output kind.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pixels.h"

namespace rashost {
namespace {

using Bytes = std::vector<uint8_t>;

// Describes a picture of one line. hasPalette is a parameter of its own because a colour map that
// is present but empty differs from none; a map with entries sets it by itself.
ImageLayout layout(uint32_t width, int32_t depth, int32_t type = 1,
                   std::vector<Rgb8> palette = {}, bool hasPalette = false) {
    ImageLayout l;
    l.width = width;
    l.height = 1;
    l.depth = depth;
    l.type = type;
    l.hasPalette = hasPalette || !palette.empty();
    l.palette = std::move(palette);
    return l;
}

// The row starts as 0xEE, so a byte that the converter fails to write shows up in the comparison
// instead of passing as a 0.
Bytes convert(const ImageLayout &l, PixelKind kind, const Bytes &line) {
    LineConverter c;
    std::string why;
    EXPECT_TRUE(c.init(l, kind, &why)) << why;
    Bytes row(c.rowBytes(), 0xEE);
    c.convert(line.data(), row.data());
    return row;
}

struct Case {
    const char *what;
    ImageLayout layout;
    PixelKind kind;
    Bytes line;  // as delivered, padding included
    Bytes row;
};

TEST(Pixels, LinesBecomeRows) {
    const std::vector<Rgb8> two = {{10, 20, 30}, {200, 100, 50}};
    const std::vector<Rgb8> grays = {{0, 0, 0}, {255, 255, 255}};
    // In the first case 10 pixels need two bytes, and of 0xFF only the two highest bits belong to
    // the picture, which leaves 0xC0. With a colour map a bit is an index: 0x40 over three pixels
    // is 0, 1, 0, so the entries come out in that order. Without one, a set bit is black.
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
    };
    for (const Case &c : cases) EXPECT_EQ(convert(c.layout, c.kind, c.line), c.row) << c.what;
}

TEST(Pixels, NaturalKindAndRefusals) {
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 1)), PixelKind::Bit);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8)), PixelKind::Gray);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8, 1, {{5, 5, 5}, {9, 9, 9}})), PixelKind::Gray);
    // A single entry whose parts differ, here 9, 9, 8, is enough to make the whole map a colour
    // one.
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8, 1, {{5, 5, 5}, {9, 9, 8}})), PixelKind::Rgb);
    // An empty colour map: every index is black, so the image is gray.
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8, 1, {}, true)), PixelKind::Gray);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 32)), PixelKind::Rgb);

    LineConverter c;
    std::string why;
    // Gray is refused where colour would be lost, and the reason has to say so. Bits are refused
    // for depth 8 further down.
    EXPECT_FALSE(c.init(layout(4, 24), PixelKind::Gray, &why));
    EXPECT_NE(why.find("colour"), std::string::npos) << why;
    EXPECT_FALSE(c.init(layout(4, 8), PixelKind::Bit, &why));
    for (int32_t depth : {0, 2, 4, 16, 33, -8}) {
        // Cleared each time so that the reason left by the depth before cannot satisfy the search
        // for "depth".
        why.clear();
        EXPECT_FALSE(c.init(layout(4, depth), PixelKind::Rgb, &why)) << depth;
        EXPECT_NE(why.find("depth"), std::string::npos) << why;
    }
}

// The pixels of one line, one at a time, as the format describes them: the
// reference that the line-at-a-time conversion must match byte for byte.
Bytes referenceRow(const ImageLayout &l, PixelKind kind, const Bytes &line) {
    // With a map, an index past its end is black. Without one, depth 1 runs backwards, 0 being 255
    // and 1 being 0, while a depth 8 value is the gray itself.
    auto colour = [&](unsigned index) -> Rgb8 {
        if (l.hasPalette) return index < l.palette.size() ? l.palette[index] : Rgb8{0, 0, 0};
        uint8_t v = l.depth == 1 ? (index ? 0 : 255) : uint8_t(index);
        return {v, v, v};
    };
    Bytes row;
    for (uint32_t x = 0; x < l.width; x++) {
        Rgb8 c{};
        unsigned bit = 0;
        switch (l.depth) {
        case 1:
            // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 5.
            bit = (line[x / 8] >> (7 - x % 8)) & 1;
            c = colour(bit);
            break;
        case 8: c = colour(line[x]); break;
        case 24:
        case 32: {
            // At depth 32 the pad byte comes first and is stepped over: pixel 1 starts at byte 4,
            // so its colours start at byte 5.
            const uint8_t *p = &line[x * (l.depth / 8) + (l.depth == 32)];
            c = l.type == 3 ? Rgb8{p[0], p[1], p[2]} : Rgb8{p[2], p[1], p[0]};
            break;
        }
        }
        if (kind == PixelKind::Bit) {
            // A new zero byte starts at each eighth pixel, so the bits past the width stay clear
            // as the converter must leave them.
            if (x % 8 == 0) row.push_back(0);
            row.back() |= uint8_t(bit << (7 - x % 8));
        } else if (kind == PixelKind::Gray) {
            // Red can stand for all three parts, since the forms tested as gray have either no map
            // or one of equal parts.
            row.push_back(c.r);
        } else {
            row.insert(row.end(), {c.r, c.g, c.b});
        }
    }
    return row;
}

// Every conversion, with and without the vector code, at every width up to
// a few times the vector step and some longer ones, on random lines: the
// rows match the reference, and nothing past the row is written.
TEST(Pixels, EveryWidthMatchesThePixelByPixelReference) {
    // The fixed seed gives the same lines on each run, so a failure can be repeated.
    std::mt19937 random(7);
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (uint8_t &v : b) v = uint8_t(random());
        return b;
    };
    std::vector<Rgb8> colours(200);  // indices 200 to 255 are beyond the map
    for (Rgb8 &c : colours) c = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
    const std::vector<Rgb8> grays = {{40, 40, 40}, {210, 210, 210}};
    // A null palette means no colour map. The kind must be one that init() accepts for the depth
    // and map, as the loop asserts it.
    struct Form {
        int32_t depth, type;
        const std::vector<Rgb8> *palette;
        PixelKind kind;
    };
    const std::vector<Form> forms = {
        {1, 1, nullptr, PixelKind::Bit},   {1, 1, nullptr, PixelKind::Gray},
        {1, 1, nullptr, PixelKind::Rgb},   {1, 1, &grays, PixelKind::Gray},
        {1, 1, &colours, PixelKind::Rgb},  {8, 1, nullptr, PixelKind::Gray},
        {8, 1, nullptr, PixelKind::Rgb},   {8, 1, &grays, PixelKind::Gray},
        {8, 1, &colours, PixelKind::Rgb},  {24, 1, nullptr, PixelKind::Rgb},
        {24, 3, nullptr, PixelKind::Rgb},  {32, 1, nullptr, PixelKind::Rgb},
        {32, 3, nullptr, PixelKind::Rgb},
    };
    // Widths 1 to 70 cover the short rows and the leftovers of different lengths at a row's end;
    // 127 to 129 lie on both sides of a multiple of 8.
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 70; w++) widths.push_back(w);
    for (uint32_t w : {127u, 128u, 129u, 1000u, 4001u}) widths.push_back(w);

    for (bool vector : {false, true}) {
        LineConverter::allowVectorCode(vector);
        for (const Form &f : forms) {
            for (uint32_t w : widths) {
                ImageLayout l = layout(w, f.depth, f.type, f.palette ? *f.palette : std::vector<Rgb8>{});
                LineConverter c;
                std::string why;
                ASSERT_TRUE(c.init(l, f.kind, &why)) << why;
                Bytes line = bytes(c.lineBytes());
                // The 32 extra bytes are a guard area. They keep their 0xEE unless the conversion
                // writes past rowBytes(), which the loop at the end looks for.
                Bytes row(c.rowBytes() + 32, 0xEE);
                c.convert(line.data(), row.data());
                Bytes want = referenceRow(l, f.kind, line);
                Bytes got(row.begin(), row.begin() + ptrdiff_t(c.rowBytes()));
                // ASSERT ends the test at the first mismatch, so one fault does not print a
                // message for each of the widths and forms that follow.
                ASSERT_EQ(got, want) << "depth " << f.depth << " type " << f.type << " as "
                                     << kindName(f.kind) << ", width " << w
                                     << (vector ? ", vector code" : "");
                for (size_t i = c.rowBytes(); i < row.size(); i++)
                    ASSERT_EQ(row[i], 0xEE) << "written past the row: depth " << f.depth
                                            << ", width " << w;
            }
        }
    }
    LineConverter::allowVectorCode(true);
}

TEST(Pixels, LineBytesFollowWidthAndDepth) {
    struct Size {
        uint32_t width;
        int32_t depth;
        size_t lineBytes, rgbBytes;
    };
    // Bits round up to whole bytes, so 17 pixels of depth 1 take 3 and 65535 take 8192. The line
    // size leaves out the padding of the format: 641 stays odd. An RGB row is three bytes a pixel
    // whatever the depth, as 3 pixels of depth 32 show with 12 bytes in and 9 out.
    for (const Size &s : {Size{17, 1, 3, 51}, Size{641, 8, 641, 1923}, Size{101, 24, 303, 303},
                          Size{3, 32, 12, 9}, Size{65535, 1, 8192, 196605}}) {
        LineConverter c;
        std::string why;
        ASSERT_TRUE(c.init(layout(s.width, s.depth), PixelKind::Rgb, &why)) << why;
        EXPECT_EQ(c.lineBytes(), s.lineBytes) << s.width << "x" << s.depth;
        EXPECT_EQ(c.rowBytes(), s.rgbBytes) << s.width << "x" << s.depth;
    }
}

}  // namespace
}  // namespace rashost
