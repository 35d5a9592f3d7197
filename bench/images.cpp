/*
 * Draws the benchmark's test pictures from seeded random numbers and wraps each in a Sun raster
 * file held in memory. makeImage is the way in: it offers the name to makeExtra first, which
 * paints pictures that have a size of their own, and otherwise fills a picture of the common size
 * with one of the fill functions. Both routes leave decoded lines in Image::lines, padded to an
 * even length, and makeFile puts header and colour map before them, after encodeRle for the
 * byte-encoded cases. The random draws are consumed in sequence, so adding, dropping or moving one
 * changes the rest of that picture.
 */
#include "images.h"

#include <algorithm>
#include <cmath>

namespace rasbench {
namespace {

// splitmix64: small, fast and the same on every build.
struct Rng {
    // The whole state of the generator: two objects with the same seed give the same sequence, and
    // a copy would repeat draws instead of continuing them.
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    // Steps the state by a fixed odd constant and returns a scrambled copy of it. The additions
    // and multiplications are meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1, so n must not be 0. Callers add their own minimum: 16 + below(185) is 16
    // to 200.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Bytes in one line: the bits rounded up to whole bytes, then to an even count as the format
// requires. Five pixels of 24 bits take 15 bytes and are stored in 16.
uint32_t lineSizeOf(int width, int depth) {
    uint32_t bytes = (static_cast<uint32_t>(width) * depth + 7) / 8;
    return (bytes + 1) / 2 * 2;
}

// Takes eight bytes from each draw, lowest first. Shifting them out, rather than copying the
// word's memory, gives the same bytes on machines of either byte order.
void fillRandom(std::vector<uint8_t> &v, uint64_t seed) {
    Rng rng(seed);
    size_t i = 0;
    for (; i + 8 <= v.size(); i += 8) {
        uint64_t r = rng.next();
        for (int k = 0; k < 8; ++k) v[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    // A tail shorter than eight bytes uses one draw per byte: 13 bytes take one draw for the first
    // eight and five more for the rest.
    for (; i < v.size(); ++i) v[i] = static_cast<uint8_t>(rng.next());
}

// Bands of identical lines, each split into rectangles of one value.
void fillFlat(std::vector<uint8_t> &v, uint32_t lineSize, int height) {
    // Works on bytes over the full lineSize, padding included, so v must already hold lineSize *
    // height bytes.
    Rng rng(3);
    int y = 0;
    while (y < height) {
        // Bands are 16 to 200 lines high and rectangles 40 to 1200 bytes wide. The last of each is
        // cut to what is left, which keeps the writes inside v and ends both loops exactly at the
        // edge.
        int band = 16 + static_cast<int>(rng.below(185));
        if (band > height - y) band = height - y;
        uint8_t *first = v.data() + static_cast<size_t>(y) * lineSize;
        uint32_t x = 0;
        while (x < lineSize) {
            uint32_t w = 40 + rng.below(1161);
            if (w > lineSize - x) w = lineSize - x;
            uint8_t value = static_cast<uint8_t>(rng.next());
            for (uint32_t k = 0; k < w; ++k) first[x + k] = value;
            x += w;
        }
        // The band's first line is finished by now, so the others are plain copies of it and use
        // no draws.
        for (int k = 1; k < band; ++k)
            std::copy(first, first + lineSize,
                      first + static_cast<size_t>(k) * lineSize);
        y += band;
    }
}

// Runs of 3 to 16 bytes, each of a value unlike the one before.
void fillShortRuns(std::vector<uint8_t> &v) {
    Rng rng(6);
    size_t i = 0;
    uint8_t last = 0;
    while (i < v.size()) {
        size_t n = 3 + rng.below(14);
        uint8_t value = static_cast<uint8_t>(rng.next());
        // Two equal neighbours would merge into one longer run. Adding 1 is enough to separate
        // them, since 255 wraps to 0 and still differs.
        if (value == last) value = static_cast<uint8_t>(value + 1);
        last = value;
        // The second test cuts the final run at the end of the buffer, so that one may be shorter
        // than 3 bytes. Runs pass over line ends freely.
        for (size_t k = 0; k < n && i < v.size(); ++k) v[i++] = value;
    }
}

// x 80 x 80 ... with every x drawn from the 255 values other than 0x80.
void fillWorst(std::vector<uint8_t> &v) {
    Rng rng(4);
    for (size_t i = 0; i < v.size(); ++i) {
        if (i % 2) {
            v[i] = 0x80;
        } else {
            // Draws 0 to 254 and moves the upper part up by one to step over 0x80: 0x7F stays,
            // 0x80 becomes 0x81 and 0xFE becomes 0xFF. With no 0x80 at even positions, encodeRle
            // finds each one at an odd position alone and escapes it.
            uint8_t x = static_cast<uint8_t>(rng.below(255));
            v[i] = x >= 0x80 ? static_cast<uint8_t>(x + 1) : x;
        }
    }
}

// A smooth fractal of w x h values around 0: a coarse grid of random values,
// doubled in size again and again, each new point the mean of its
// neighbours plus a random offset that shrinks with every doubling
// (midpoint displacement), then cropped.
std::vector<float> fractal(int w, int h, uint64_t seed, float roughness) {
    Rng rng(seed);
    // A random value from -amp up to just below +amp.
    auto offset = [&](float amp) {
        return amp * (static_cast<float>(rng.below(65536)) / 32768.0f - 1.0f);
    };
    // the coarsest grid: a cell of about 512 x 512 pixels
    int gw = w / 512 + 2, gh = h / 512 + 2;
    // The amplitude starts at 1 and is multiplied by roughness at each doubling, so results stay
    // within 1 / (1 - roughness): below 2 for 0.5, about 2.2 for 0.55. They can pass 1, so callers
    // must cope with values beyond their nominal range.
    float amp = 1.0f;
    std::vector<float> g(static_cast<size_t>(gw) * gh);
    for (float &v : g) v = offset(amp);
    while (gw < w || gh < h) {
        amp *= roughness;
        // A side of n points becomes 2n - 1, one new point between each old pair. For a width of
        // 4000 the grid starts at 9 points and grows to 17, 33 and so on up to 4097 after nine
        // doublings, which covers the picture.
        int nw = gw * 2 - 1, nh = gh * 2 - 1;
        std::vector<float> n(static_cast<size_t>(nw) * nh);
        for (int y = 0; y < nh; ++y) {
            for (int x = 0; x < nw; ++x) {
                // Halving rounded down and up gives the old points on both sides. For an even x
                // the two coincide, for an odd x they are neighbours, so the one formula averages
                // one, two or four old points. The largest x, 2 * gw - 2, gives x1 = gw - 1, still
                // inside the old grid.
                int x0 = x / 2, y0 = y / 2, x1 = (x + 1) / 2, y1 = (y + 1) / 2;
                float v = (g[static_cast<size_t>(y0) * gw + x0] + g[static_cast<size_t>(y0) * gw + x1] +
                           g[static_cast<size_t>(y1) * gw + x0] + g[static_cast<size_t>(y1) * gw + x1]) *
                          0.25f;
                // A point with both coordinates even is an old one and keeps its value; offsets go
                // to the new points alone.
                if (x % 2 || y % 2) v += offset(amp);
                n[static_cast<size_t>(y) * nw + x] = v;
            }
        }
        g.swap(n);
        gw = nw;
        gh = nh;
    }
    // Keeps the top left w x h part. The result has w values a row with no padding, so callers
    // index it by width and their lines by lineSize.
    std::vector<float> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy(g.begin() + static_cast<size_t>(y) * gw,
                  g.begin() + static_cast<size_t>(y) * gw + w,
                  out.begin() + static_cast<size_t>(y) * w);
    return out;
}

// Limits before rounding, so that the result fits a byte: -3 gives 0, 300 gives 255 and 99.5 gives
// 100.
uint8_t clamp8(float v) {
    return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

// A photograph-like picture: a smooth fractal brightness with its own
// fractal colour casts and a little sensor noise on every sample.
void fillPhoto(std::vector<uint8_t> &v, uint32_t lineSize, int width, int height) {
    std::vector<float> light = fractal(width, height, 7, 0.55f);
    std::vector<float> warm = fractal(width, height, 8, 0.5f);
    std::vector<float> green = fractal(width, height, 9, 0.5f);
    // One draw per pixel serves all three samples: three bits from each of its low three bytes, 0
    // to 7, less 3.5 to centre the noise on zero.
    Rng noise(10);
    for (int y = 0; y < height; ++y) {
        uint8_t *line = v.data() + static_cast<size_t>(y) * lineSize;
        for (int x = 0; x < width; ++x) {
            size_t i = static_cast<size_t>(y) * width + x;
            float l = 128.0f + 90.0f * light[i];
            // The warm field pushes red and blue in opposite directions, while green has a field
            // of its own, so hue drifts independently of brightness.
            float r = l + 40.0f * warm[i], g = l + 30.0f * green[i], b = l - 40.0f * warm[i];
            uint64_t n = noise.next();
            // blue, green, red in the file
            line[3 * x] = clamp8(b + static_cast<float>(n & 7) - 3.5f);
            line[3 * x + 1] = clamp8(g + static_cast<float>((n >> 8) & 7) - 3.5f);
            line[3 * x + 2] = clamp8(r + static_cast<float>((n >> 16) & 7) - 3.5f);
        }
    }
}

// Bands of identical lines split into rectangles of one 24-bit colour, as
// in a chart or a screenshot: some five hundred colours in all.
void fillFlat24(std::vector<uint8_t> &v, uint32_t lineSize, int width, int height) {
    Rng rng(11);
    int y = 0;
    while (y < height) {
        int band = 16 + static_cast<int>(rng.below(185));
        if (band > height - y) band = height - y;
        uint8_t *first = v.data() + static_cast<size_t>(y) * lineSize;
        int x = 0;
        while (x < width) {
            // Rectangles are 13 to 400 pixels wide, and the low three bytes of one draw serve as
            // the colour. Padding at the line's end is not written here and is copied down the
            // band as it stands.
            int w = 13 + static_cast<int>(rng.below(388));
            if (w > width - x) w = width - x;
            uint64_t c = rng.next();
            for (int k = 0; k < w; ++k)
                for (int b = 0; b < 3; ++b)
                    first[3 * (x + k) + b] = static_cast<uint8_t>(c >> (8 * b));
            x += w;
        }
        for (int k = 1; k < band; ++k)
            std::copy(first, first + lineSize, first + static_cast<size_t>(k) * lineSize);
        y += band;
    }
}

// A false-colour picture: a smooth fractal through a 256-entry colour map
// of a colour ramp, with a little noise in the indices.
void fillMapped(std::vector<uint8_t> &v, uint32_t lineSize, int width, int height,
                std::vector<uint8_t> &map) {
    std::vector<float> f = fractal(width, height, 12, 0.55f);
    Rng noise(13);
    for (int y = 0; y < height; ++y) {
        uint8_t *line = v.data() + static_cast<size_t>(y) * lineSize;
        for (int x = 0; x < width; ++x) {
            // The draw of 0 to 2, less 1, moves an index by at most one step. Clamping matters
            // because the fractal can exceed 1, and a wrapped index would jump to the other end of
            // the ramp.
            float i = 128.0f + 110.0f * f[static_cast<size_t>(y) * width + x] +
                      static_cast<float>(noise.below(3)) - 1.0f;
            line[x] = clamp8(i);
        }
    }
    // red rises, green peaks in the middle, blue falls
    map.resize(3 * 256);
    // The map is stored as 256 reds, then 256 greens, then 256 blues. Entry 64 is red 64, green
    // 255 - 127 = 128 and blue 191; green reaches 254 at entries 127 and 128 and is 0 at both
    // ends.
    for (int i = 0; i < 256; ++i) {
        map[i] = static_cast<uint8_t>(i);
        map[256 + i] = static_cast<uint8_t>(255 - std::abs(2 * i - 255));
        map[512 + i] = static_cast<uint8_t>(255 - i);
    }
}

// ---- the further PNG pictures, each at a size of its own

struct Canvas {
    // Rows are packed without padding; toLines adds that later. The drawing methods copy ch bytes
    // from the colour they are given, so a four-byte colour also serves a canvas of three channels
    // or one.
    int w, h, ch;  // ch bytes a pixel: red, green, blue (and alpha), or one
    std::vector<uint8_t> px;
    Canvas(int w_, int h_, int ch_, uint8_t fill) : w(w_), h(h_), ch(ch_), px(size_t(w_) * h_ * ch_, fill) {}
    // Does no bounds check: x and y must lie on the canvas. put, rect and ellipse clip first, so
    // shapes may hang over an edge.
    uint8_t *at(int x, int y) { return px.data() + (size_t(y) * w + x) * ch; }
    void put(int x, int y, const uint8_t *c) {
        if (x >= 0 && y >= 0 && x < w && y < h) std::copy(c, c + ch, at(x, y));
    }
    // The right and bottom limits are excluded, so rect(0, 0, 2, 2, c) paints four pixels. A box
    // wholly outside the canvas paints nothing.
    void rect(int x0, int y0, int x1, int y1, const uint8_t *c) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) std::copy(c, c + ch, at(x, y));
    }
    void ellipse(int cx, int cy, int rx, int ry, const uint8_t *c) {
        for (int y = std::max(0, cy - ry); y < std::min(h, cy + ry); ++y)
            for (int x = std::max(0, cx - rx); x < std::min(w, cx + rx); ++x) {
                // rx and ry must not be 0; makeExtra passes at least 10.
                double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
                if (dx * dx + dy * dy <= 1) std::copy(c, c + ch, at(x, y));
            }
    }
};

// Glyph-like marks: strokes of a 5 x 7 cell pattern drawn from the
// generator, `scale` pixels a cell, in colour c.
void text(Canvas &cv, Rng &rng, int x0, int y0, int chars, int scale, const uint8_t *c) {
    for (int k = 0; k < chars; ++k) {
        // Drawn before the test for a space, so a space uses up a draw as well. The low 35 bits
        // are the cell pattern, row by row from the top left.
        uint64_t bits = rng.next();
        if (k % 7 == 6) continue;  // a space
        for (int cy = 0; cy < 7; ++cy)
            for (int cx = 0; cx < 5; ++cx)
                if (bits >> (cy * 5 + cx) & 1)
                    cv.rect(x0 + (k * 6 + cx) * scale, y0 + cy * scale, x0 + (k * 6 + cx + 1) * scale,
                            y0 + (cy + 1) * scale, c);
    }
}

// The canvas as Sun raster lines of `depth` (24: blue, green, red; 32:
// alpha, blue, green, red; 8: the first sample).
void toLines(Canvas &cv, int depth, std::vector<uint8_t> &lines, uint32_t lineSize) {
    // Zeroing first is needed: the 1-bit case only sets bits, and the padding at the end of a line
    // is not written below.
    lines.assign(size_t(lineSize) * cv.h, 0);
    for (int y = 0; y < cv.h; ++y) {
        uint8_t *l = lines.data() + size_t(y) * lineSize;
        for (int x = 0; x < cv.w; ++x) {
            const uint8_t *p = cv.at(x, y);
            if (depth == 8) {
                l[x] = p[0];
            } else if (depth == 1) {
                // At depth 1 a dark sample sets its bit, leftmost pixel in the highest bit: x = 10
                // sets 0x20 in byte 1.
                if (p[0] < 128) l[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (depth == 24) {
                l[3 * x] = p[2], l[3 * x + 1] = p[1], l[3 * x + 2] = p[0];
            } else {
                // A canvas without an alpha channel becomes fully opaque.
                l[4 * x] = cv.ch == 4 ? p[3] : 255;
                l[4 * x + 1] = p[2], l[4 * x + 2] = p[1], l[4 * x + 3] = p[0];
            }
        }
    }
}

// Paints the picture if the name is one of its own and returns true with img's size, depth and
// lines set; name, type and file are left to makeImage. For any other name it returns false with
// img and map untouched.
bool makeExtra(const std::string &name, Image &img, std::vector<uint8_t> &map) {
    // The seed comes from the name, so each picture has its own sequence and a new one does not
    // disturb the others. Renaming a picture changes its contents.
    uint64_t seed = 17;
    for (char c : name) seed = seed * 131 + uint8_t(c);
    Rng rng(seed);
    // Writes four bytes, so c must have room for them even where the canvas has three channels.
    auto colour = [&](uint8_t *c) {
        uint64_t r = rng.next();
        c[0] = uint8_t(r), c[1] = uint8_t(r >> 8), c[2] = uint8_t(r >> 16), c[3] = 255;
    };
    uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    if (name == "few24") {  // three colours: bands and blocks, 2400 x 2000
        Canvas cv(2400, 2000, 3, 255);
        uint8_t blue[3] = {30, 60, 200}, red[3] = {220, 40, 30};
        for (int k = 0; k < 60; ++k) {
            int x = int(rng.below(2300)), y = int(rng.below(1900));
            cv.rect(x, y, x + 20 + int(rng.below(300)), y + 10 + int(rng.below(200)), k % 2 ? blue : red);
        }
        img.width = cv.w, img.height = cv.h, img.depth = 24;
        img.lineSize = lineSizeOf(cv.w, 24);
        toLines(cv, 24, img.lines, img.lineSize);
        return true;
    }
    if (name == "shapes24") {  // 600 rectangles and ellipses of some hundreds of colours on white
        Canvas cv(4000, 3000, 3, 255);
        uint8_t pal[300][4];
        for (auto &c : pal) colour(c);
        for (int k = 0; k < 600; ++k) {
            int x = int(rng.below(4000)), y = int(rng.below(3000));
            int rx = 10 + int(rng.below(200)), ry = 10 + int(rng.below(200));
            // Picks from the fixed palette rather than drawing a new colour, which keeps the
            // picture to 300 colours and white.
            const uint8_t *c = pal[rng.below(300)];
            if (k % 2) cv.rect(x - rx, y - ry, x + rx, y + ry, c);
            else cv.ellipse(x, y, rx, ry, c);
        }
        img.width = cv.w, img.height = cv.h, img.depth = 24;
        img.lineSize = lineSizeOf(cv.w, 24);
        toLines(cv, 24, img.lines, img.lineSize);
        return true;
    }
    if (name == "noise8") {  // 256 random colours, indices noisy around a slow field, 2000 x 1500
        img.width = 2000, img.height = 1500, img.depth = 8;
        img.lineSize = lineSizeOf(img.width, 8);
        img.lines.assign(size_t(img.lineSize) * img.height, 0);
        std::vector<float> f = fractal(img.width, img.height, 21, 0.6f);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                img.lines[size_t(y) * img.lineSize + x] =
                    uint8_t(int(128 + 100 * f[size_t(y) * img.width + x]) + int(rng.below(24)));
        map.resize(768);
        // The 768 map bytes are independent draws, so neighbouring indices have unrelated colours.
        for (auto &b : map) b = uint8_t(rng.next());
        return true;
    }
    // The map stays empty, which makes makeFile declare the file as having none.
    if (name == "gray8") {  // a gray photograph, no colour map, 2000 x 1500
        img.width = 2000, img.height = 1500, img.depth = 8;
        img.lineSize = lineSizeOf(img.width, 8);
        img.lines.assign(size_t(img.lineSize) * img.height, 0);
        std::vector<float> f = fractal(img.width, img.height, 22, 0.55f);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                img.lines[size_t(y) * img.lineSize + x] =
                    clamp8(128 + 100 * f[size_t(y) * img.width + x] + float(rng.below(6)) - 2.5f);
        return true;
    }
    if (name == "bits1") {  // a page of text at 300 dpi, bilevel, 2480 x 3508
        Canvas cv(2480, 3508, 1, 255);
        for (int line = 0; line < 70; ++line) text(cv, rng, 200, 200 + line * 44, 120, 3, black);
        img.width = cv.w, img.height = cv.h, img.depth = 1;
        img.lineSize = lineSizeOf(cv.w, 1);
        toLines(cv, 1, img.lines, img.lineSize);
        return true;
    }
    if (name == "rgba32" || name == "graya32") {
        // An icon sheet: soft-edged shapes over transparency, 1310 x 1191;
        // graya32 in gray.
        Canvas cv(1310, 1191, 4, 0);
        for (int k = 0; k < 120; ++k) {
            uint8_t c[4];
            colour(c);
            // Gray means three equal samples. The name also feeds the seed, so graya32 has its
            // shapes in other places than rgba32.
            if (name == "graya32") c[1] = c[2] = c[0];
            int cx = int(rng.below(1310)), cy = int(rng.below(1191)), r = 20 + int(rng.below(60));
            for (int y = cy - r; y < cy + r; ++y)
                for (int x = cx - r; x < cx + r; ++x) {
                    double d = std::sqrt(double((x - cx) * (x - cx) + (y - cy) * (y - cy))) / r;
                    if (d > 1) continue;
                    // Opaque up to 0.8 of the radius, then falling in a straight line to 0 at the
                    // rim: d = 0.9 gives about 127. put replaces the pixel, alpha included, so a
                    // soft rim overwrites the shape beneath it instead of blending.
                    c[3] = uint8_t(d < 0.8 ? 255 : (1 - d) * 5 * 255);
                    cv.put(x, y, c);
                }
        }
        img.width = cv.w, img.height = cv.h, img.depth = 32;
        img.lineSize = lineSizeOf(cv.w, 32);
        toLines(cv, 32, img.lines, img.lineSize);
        return true;
    }
    if (name == "screen24" || name == "drawing24") {
        // A screenshot: windows with title bars, gradients, text and
        // icons, 1920 x 1080; a drawing: lines and text on white, 900 x 600.
        bool screen = name == "screen24";
        Canvas cv(screen ? 1920 : 900, screen ? 1080 : 600, 3, screen ? 60 : 255);
        if (screen)
            for (int y = 0; y < cv.h; ++y)
                for (int x = 0; x < cv.w; ++x) {
                    uint8_t *p = cv.at(x, y);
                    p[0] = uint8_t(40 + y * 60 / cv.h), p[1] = uint8_t(70 + x * 80 / cv.w), p[2] = 120;
                }
        // Later windows cover earlier ones, and parts beyond the canvas are clipped. Within a
        // window the face must come first, as the bar and the text are painted over it.
        for (int k = 0; k < (screen ? 9 : 0); ++k) {
            int x = int(rng.below(1400)), y = int(rng.below(700)), w = 400 + int(rng.below(500)),
                h = 250 + int(rng.below(300));
            uint8_t bar[3] = {uint8_t(40 + k * 10), 90, 160}, face[3] = {240, 240, 236};
            cv.rect(x, y, x + w, y + h, face);
            cv.rect(x, y, x + w, y + 28, bar);
            text(cv, rng, x + 8, y + 6, 20, 2, white);
            for (int l = 0; l < (h - 40) / 16; ++l) text(cv, rng, x + 10, y + 40 + l * 16, (w - 20) / 8, 1, black);
        }
        if (!screen) {
            uint8_t ink[3] = {20, 20, 120};
            for (int k = 0; k < 80; ++k) {
                int x0 = int(rng.below(900)), y0 = int(rng.below(600)), x1 = int(rng.below(900)),
                    y1 = int(rng.below(600));
                // Steps along the line in 401 positions, reaching both ends exactly, and stamps a
                // 2 x 2 block at each.
                for (int t = 0; t <= 400; ++t)
                    cv.rect(x0 + (x1 - x0) * t / 400, y0 + (y1 - y0) * t / 400,
                            x0 + (x1 - x0) * t / 400 + 2, y0 + (y1 - y0) * t / 400 + 2, ink);
            }
            for (int l = 0; l < 10; ++l) text(cv, rng, 20, 20 + l * 55, 60, 2, black);
        }
        img.width = cv.w, img.height = cv.h, img.depth = 24;
        img.lineSize = lineSizeOf(cv.w, 24);
        toLines(cv, 24, img.lines, img.lineSize);
        return true;
    }
    if (name == "scan24") {  // a scanned page: paper grain and dark text, 4160 x 870
        Canvas cv(4160, 870, 3, 0);
        std::vector<float> f = fractal(cv.w, cv.h, 23, 0.5f);
        for (int y = 0; y < cv.h; ++y)
            for (int x = 0; x < cv.w; ++x) {
                float v = 235 + 8 * f[size_t(y) * cv.w + x] + float(rng.below(9)) - 4;
                uint8_t *p = cv.at(x, y);
                p[0] = clamp8(v), p[1] = clamp8(v - 3), p[2] = clamp8(v - 12);
            }
        uint8_t ink[3] = {40, 38, 45};
        for (int line = 0; line < 14; ++line) text(cv, rng, 120, 40 + line * 58, 330, 2, ink);
        // the ink takes the grain too
        for (int y = 0; y < cv.h; ++y)
            for (int x = 0; x < cv.w; ++x) {
                uint8_t *p = cv.at(x, y);
                // Red tells ink from paper: paper stays above 200 and ink starts at 40. Red
                // becomes 40 to 59 and green 38 to 57, while blue keeps its 45. This pass has to
                // follow the text.
                if (p[0] < 100) p[0] = uint8_t(p[0] + rng.below(20)), p[1] = uint8_t(p[1] + rng.below(20));
            }
        img.width = cv.w, img.height = cv.h, img.depth = 24;
        img.lineSize = lineSizeOf(cv.w, 24);
        toLines(cv, 24, img.lines, img.lineSize);
        return true;
    }
    return false;
}

// Appends the highest byte first, the order of Sun raster header words, whatever the machine's own
// order.
void putWord(std::vector<uint8_t> &out, uint32_t w) {
    out.push_back(static_cast<uint8_t>(w >> 24));
    out.push_back(static_cast<uint8_t>(w >> 16));
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. A name
// listed here or in pngImageNames needs a branch in makeImage or makeExtra.
const std::vector<std::string> &imageNames() {
    static const std::vector<std::string> names = {
        "raw8", "raw24", "rle_literal", "rle_runs", "rle_short", "rle_worst"};
    return names;
}

const std::vector<std::string> &pngImageNames() {
    static const std::vector<std::string> names = {
        "photo24", "flat24", "map8",   "few24",   "shapes24",  "noise8",
        "gray8",   "bits1",  "rgba32", "screen24", "drawing24", "scan24", "graya32"};
    return names;
}

std::vector<uint8_t> encodeRle(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out;
    // Enough for the worst input, where every second byte is a lone 0x80 and two bytes become
    // three, so the vector does not have to grow.
    out.reserve(data.size() + data.size() / 2 + 16);
    size_t i = 0;
    const size_t n = data.size();
    while (i < n) {
        uint8_t b = data[i];
        // Counts equal bytes up to 256, the most that run - 1 can express in one byte. A run of
        // 300 is written as 80 FF v and then 80 2B v for the other 44.
        size_t run = 1;
        while (i + run < n && run < 256 && data[i + run] == b) ++run;
        // A pair of ordinary bytes is shorter as literals, but a pair of 0x80 would need two
        // escapes, four bytes, against three for 80 01 80. The input 05 05 80 07 07 07 becomes 05
        // 05 80 00 80 02 07.
        if (run >= 3 || (b == 0x80 && run == 2)) {
            out.push_back(0x80);
            out.push_back(static_cast<uint8_t>(run - 1));
            out.push_back(b);
            i += run;
        } else if (b == 0x80) {
            out.push_back(0x80);
            out.push_back(0);
            i += 1;
        } else {
            out.push_back(b);
            i += 1;
        }
    }
    return out;
}

std::vector<uint8_t> makeFile(int width, int height, int depth, int type,
                              const std::vector<uint8_t> &data,
                              const std::vector<uint8_t> &map) {
    std::vector<uint8_t> out;
    out.reserve(32 + data.size());
    putWord(out, 0x59a66a95u);
    putWord(out, static_cast<uint32_t>(width));
    putWord(out, static_cast<uint32_t>(height));
    putWord(out, static_cast<uint32_t>(depth));
    // The length of the data as stored, so for type 2 it is the encoded size and not lineSize *
    // height.
    putWord(out, static_cast<uint32_t>(data.size()));
    putWord(out, static_cast<uint32_t>(type));
    putWord(out, map.empty() ? 0 : 1);  // an RGB colour map, or none
    putWord(out, static_cast<uint32_t>(map.size()));
    out.insert(out.end(), map.begin(), map.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Image makeImage(const std::string &name) {
    Image img;
    {
        std::vector<uint8_t> map;
        // Tried first, because these pictures set their own size and depth. All are plain, so the
        // lines go into the file as they are.
        if (makeExtra(name, img, map)) {
            img.name = name;
            img.type = 1;
            img.file = makeFile(img.width, img.height, img.depth, img.type, img.lines, map);
            return img;
        }
    }
    img.width = kWidth;
    img.height = kHeight;
    img.depth = name == "raw24" || name == "photo24" || name == "flat24" ? 24 : 8;
    img.type = name.rfind("rle_", 0) == 0 ? 2 : 1;
    img.lineSize = lineSizeOf(img.width, img.depth);
    // The fill functions write into existing storage and take their extent from it or from the
    // sizes passed, so the lines must have their full size before the calls below.
    img.lines.resize(static_cast<size_t>(img.lineSize) * img.height);
    std::vector<uint8_t> map;

    if (name == "raw8") fillRandom(img.lines, 1);
    else if (name == "raw24") fillRandom(img.lines, 2);
    else if (name == "rle_literal") fillRandom(img.lines, 5);
    else if (name == "rle_runs") fillFlat(img.lines, img.lineSize, img.height);
    else if (name == "rle_short") fillShortRuns(img.lines);
    else if (name == "rle_worst") fillWorst(img.lines);
    else if (name == "photo24") fillPhoto(img.lines, img.lineSize, img.width, img.height);
    else if (name == "flat24") fillFlat24(img.lines, img.lineSize, img.width, img.height);
    else if (name == "map8") fillMapped(img.lines, img.lineSize, img.width, img.height, map);
    else return Image{};

    // Set last: an unknown name has already returned an Image with an empty name, which is what
    // callers test for.
    img.name = name;
    // Image::lines stays decoded even when the file is encoded, so a decoder's output can be
    // compared with it.
    img.file = makeFile(img.width, img.height, img.depth, img.type,
                        img.type == 2 ? encodeRle(img.lines) : img.lines, map);
    return img;
}

}  // namespace rasbench
