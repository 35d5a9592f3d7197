/*
 * Synthesises the test pictures in memory and wraps them as Sun raster files. makeImage drives the
 * work: it works out the line size, has the one fill routine chosen by name write the decoded
 * lines, then passes those lines, run-length encoded for the rle_ cases, to makeFile for the
 * header and optional colour map. Each fill routine starts its own generators from fixed seeds, so
 * a picture does not depend on which others were made before it. Changing a seed, or the number or
 * order of draws, changes the bytes of that picture.
 */
#include "images.h"

#include <algorithm>
#include <cmath>

namespace rasbench {
namespace {

// splitmix64: small, fast and the same on every build.
struct Rng {
    // The whole state of the generator; two Rng objects with the same seed give the same sequence.
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1, so n must not be zero. Callers add their minimum to it: 3 + below(14) is 3
    // to 16.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Rounds the bits up to whole bytes, then the bytes up to an even count, because Sun raster lines
// are padded to 16 bits. A width of 3 at depth 8 takes 3 bytes and becomes 4; 4000 at depth 24 is
// 12000 already.
uint32_t lineSizeOf(int width, int depth) {
    uint32_t bytes = (static_cast<uint32_t>(width) * depth + 7) / 8;
    return (bytes + 1) / 2 * 2;
}

void fillRandom(std::vector<uint8_t> &v, uint64_t seed) {
    Rng rng(seed);
    size_t i = 0;
    // One draw supplies eight bytes, lowest first. The shift order is part of the picture, and a
    // tail shorter than eight bytes takes one draw per byte.
    for (; i + 8 <= v.size(); i += 8) {
        uint64_t r = rng.next();
        for (int k = 0; k < 8; ++k) v[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    for (; i < v.size(); ++i) v[i] = static_cast<uint8_t>(rng.next());
}

// Bands of identical lines, each split into rectangles of one value.
void fillFlat(std::vector<uint8_t> &v, uint32_t lineSize, int height) {
    Rng rng(3);
    int y = 0;
    while (y < height) {
        // 16 to 200 lines; the last band is cut to the lines that remain.
        int band = 16 + static_cast<int>(rng.below(185));
        if (band > height - y) band = height - y;
        uint8_t *first = v.data() + static_cast<size_t>(y) * lineSize;
        uint32_t x = 0;
        while (x < lineSize) {
            // 40 to 1200 bytes, cut at the line's end so that the fill stays inside the line.
            // Widths above 256 exercise the encoder's run limit: 1200 bytes of one value become
            // four runs of 256 and one of 176.
            uint32_t w = 40 + rng.below(1161);
            if (w > lineSize - x) w = lineSize - x;
            uint8_t value = static_cast<uint8_t>(rng.next());
            for (uint32_t k = 0; k < w; ++k) first[x + k] = value;
            x += w;
        }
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
        // Two equal neighbours would merge into one run longer than 16 bytes. Adding 1 is enough
        // to part them, and 255 wraps to 0.
        if (value == last) value = static_cast<uint8_t>(value + 1);
        last = value;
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
            // Draws 0 to 254 and moves the upper part up by one to leave out 0x80: 0x7F stays,
            // 0x80 becomes 0x81 and 254 becomes 255. A 0x80 here would join its neighbours into a
            // run and spoil the pattern.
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
    // Uniform from -amp up to just below +amp.
    auto offset = [&](float amp) {
        return amp * (static_cast<float>(rng.below(65536)) / 32768.0f - 1.0f);
    };
    // the coarsest grid: a cell of about 512 x 512 pixels
    int gw = w / 512 + 2, gh = h / 512 + 2;
    // The + 2 above gives at least two points each way, which the loop needs: a side of one point
    // would stay at 2 * 1 - 1 = 1 for ever. For 4000 x 3000 the grid starts at 9 x 7 and reaches
    // 4097 x 3073 after nine doublings.
    float amp = 1.0f;
    std::vector<float> g(static_cast<size_t>(gw) * gh);
    for (float &v : g) v = offset(amp);
    while (gw < w || gh < h) {
        amp *= roughness;
        int nw = gw * 2 - 1, nh = gh * 2 - 1;
        std::vector<float> n(static_cast<size_t>(nw) * nh);
        for (int y = 0; y < nh; ++y) {
            for (int x = 0; x < nw; ++x) {
                // An even coordinate maps to one old point (x = 4 gives 2 and 2), an odd one to
                // the two around it (x = 3 gives 1 and 2). The four-term mean therefore covers old
                // points, edge midpoints and cell centres alike, and the last index stays within
                // the old grid.
                int x0 = x / 2, y0 = y / 2, x1 = (x + 1) / 2, y1 = (y + 1) / 2;
                float v = (g[static_cast<size_t>(y0) * gw + x0] + g[static_cast<size_t>(y0) * gw + x1] +
                           g[static_cast<size_t>(y1) * gw + x0] + g[static_cast<size_t>(y1) * gw + x1]) *
                          0.25f;
                // Points carried over from the coarser grid get no offset, so the large shapes
                // survive each doubling.
                if (x % 2 || y % 2) v += offset(amp);
                n[static_cast<size_t>(y) * nw + x] = v;
            }
        }
        g.swap(n);
        gw = nw;
        gh = nh;
    }
    std::vector<float> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy(g.begin() + static_cast<size_t>(y) * gw,
                  g.begin() + static_cast<size_t>(y) * gw + w,
                  out.begin() + static_cast<size_t>(y) * w);
    return out;
}

// Limits before converting, so that values out of range saturate instead of wrapping: -3 gives 0
// and 260 gives 255. The fractals can go beyond -1 to 1, since the offsets of successive doublings
// add up.
uint8_t clamp8(float v) {
    return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

// A photograph-like picture: a smooth fractal brightness with its own
// fractal colour casts and a little sensor noise on every sample.
void fillPhoto(std::vector<uint8_t> &v, uint32_t lineSize, int width, int height) {
    std::vector<float> light = fractal(width, height, 7, 0.55f);
    std::vector<float> warm = fractal(width, height, 8, 0.5f);
    std::vector<float> green = fractal(width, height, 9, 0.5f);
    Rng noise(10);
    for (int y = 0; y < height; ++y) {
        uint8_t *line = v.data() + static_cast<size_t>(y) * lineSize;
        for (int x = 0; x < width; ++x) {
            size_t i = static_cast<size_t>(y) * width + x;
            float l = 128.0f + 90.0f * light[i];
            // The same warm value raises red and lowers blue, shifting the hue between orange and
            // blue, while green varies by itself.
            float r = l + 40.0f * warm[i], g = l + 30.0f * green[i], b = l - 40.0f * warm[i];
            // One draw serves all three samples: three separate bits each, 0 to 7, centred by the
            // 3.5 to give -3.5 to +3.5.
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
            // 13 to 400 pixels here, not bytes; the low 24 bits of one draw colour the whole
            // rectangle.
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
            float i = 128.0f + 110.0f * f[static_cast<size_t>(y) * width + x] +
                      static_cast<float>(noise.below(3)) - 1.0f;
            // The noise moves the index by -1, 0 or +1, which breaks up the long runs a smooth
            // picture would otherwise have.
            line[x] = clamp8(i);
        }
    }
    // red rises, green peaks in the middle, blue falls
    map.resize(3 * 256);
    // Stored as three planes of 256 bytes, not as triples. Green is 0 at both ends and 254 at
    // entries 127 and 128.
    for (int i = 0; i < 256; ++i) {
        map[i] = static_cast<uint8_t>(i);
        map[256 + i] = static_cast<uint8_t>(255 - std::abs(2 * i - 255));
        map[512 + i] = static_cast<uint8_t>(255 - i);
    }
}

// High byte first, as the Sun raster header requires whatever the host's byte order: 0x59a66a95
// goes out as 59 a6 6a 95.
void putWord(std::vector<uint8_t> &out, uint32_t w) {
    out.push_back(static_cast<uint8_t>(w >> 24));
    out.push_back(static_cast<uint8_t>(w >> 16));
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. A name added here also needs a branch in makeImage, and the prefix rle_ is what
// selects encoding there.
const std::vector<std::string> &imageNames() {
    static const std::vector<std::string> names = {
        "raw8", "raw24", "rle_literal", "rle_runs", "rle_short", "rle_worst"};
    return names;
}

const std::vector<std::string> &pngImageNames() {
    static const std::vector<std::string> names = {"photo24", "flat24", "map8"};
    return names;
}

std::vector<uint8_t> encodeRle(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out;
    // The densest output is 1.5 bytes per input byte, when single 0x80 bytes alternate with
    // literals, so this avoids growing the buffer on the way.
    out.reserve(data.size() + data.size() / 2 + 16);
    size_t i = 0;
    const size_t n = data.size();
    while (i < n) {
        uint8_t b = data[i];
        size_t run = 1;
        while (i + run < n && run < 256 && data[i + run] == b) ++run;
        // A run costs three bytes, so two equal ordinary bytes are cheaper as literals. Two 0x80
        // bytes would cost four as separate escapes, so there the run wins.
        if (run >= 3 || (b == 0x80 && run == 2)) {
            out.push_back(0x80);
            // The count is stored less one, which is why runs stop at 256: 300 bytes of 05 become
            // 80 FF 05 and 80 2B 05. It is at least 1 here, so a zero after 80 can only mean a
            // single 0x80.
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
    // The length as stored, after any encoding, not the size of the decoded lines.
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
    img.width = kWidth;
    img.height = kHeight;
    img.depth = name == "raw24" || name == "photo24" || name == "flat24" ? 24 : 8;
    img.type = name.rfind("rle_", 0) == 0 ? 2 : 1;
    img.lineSize = lineSizeOf(img.width, img.depth);
    // Zero-filled, so padding bytes that a pixel-based fill does not reach have a fixed value.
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

    // Set only once a branch has matched; an unknown name has already returned an image whose
    // empty name tells the caller so.
    img.name = name;
    // Only the file receives the encoded bytes. img.lines stays decoded, so a decoder's output can
    // be compared with it.
    img.file = makeFile(img.width, img.height, img.depth, img.type,
                        img.type == 2 ? encodeRle(img.lines) : img.lines, map);
    return img;
}

}  // namespace rasbench
