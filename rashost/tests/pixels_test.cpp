// Lines to pixels: the cases the differential corpus cannot reach (no
// encoder at hand writes them) and the choice of the output kind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixels.h"

namespace rashost {
namespace {

using Bytes = std::vector<uint8_t>;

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
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8, 1, {{5, 5, 5}, {9, 9, 8}})), PixelKind::Rgb);
    // An empty colour map: every index is black, so the image is gray.
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 8, 1, {}, true)), PixelKind::Gray);
    EXPECT_EQ(LineConverter::naturalKind(layout(8, 32)), PixelKind::Rgb);

    LineConverter c;
    std::string why;
    EXPECT_FALSE(c.init(layout(4, 24), PixelKind::Gray, &why));
    EXPECT_NE(why.find("colour"), std::string::npos) << why;
    EXPECT_FALSE(c.init(layout(4, 8), PixelKind::Bit, &why));
    for (int32_t depth : {0, 2, 4, 16, 33, -8}) {
        why.clear();
        EXPECT_FALSE(c.init(layout(4, depth), PixelKind::Rgb, &why)) << depth;
        EXPECT_NE(why.find("depth"), std::string::npos) << why;
    }
}

TEST(Pixels, LineBytesFollowWidthAndDepth) {
    struct Size {
        uint32_t width;
        int32_t depth;
        size_t lineBytes, rgbBytes;
    };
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
