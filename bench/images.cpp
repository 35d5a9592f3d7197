#include "images.h"

#include <algorithm>

namespace rasbench {
namespace {

// splitmix64: small, fast and the same on every build.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

uint32_t lineSizeOf(int width, int depth) {
    uint32_t bytes = (static_cast<uint32_t>(width) * depth + 7) / 8;
    return (bytes + 1) / 2 * 2;
}

void fillRandom(std::vector<uint8_t> &v, uint64_t seed) {
    Rng rng(seed);
    size_t i = 0;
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
            uint8_t x = static_cast<uint8_t>(rng.below(255));
            v[i] = x >= 0x80 ? static_cast<uint8_t>(x + 1) : x;
        }
    }
}

void putWord(std::vector<uint8_t> &out, uint32_t w) {
    out.push_back(static_cast<uint8_t>(w >> 24));
    out.push_back(static_cast<uint8_t>(w >> 16));
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
}

}  // namespace

const std::vector<std::string> &imageNames() {
    static const std::vector<std::string> names = {
        "raw8", "raw24", "rle_literal", "rle_runs", "rle_short", "rle_worst"};
    return names;
}

std::vector<uint8_t> encodeRle(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + data.size() / 2 + 16);
    size_t i = 0;
    const size_t n = data.size();
    while (i < n) {
        uint8_t b = data[i];
        size_t run = 1;
        while (i + run < n && run < 256 && data[i + run] == b) ++run;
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
                              const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out;
    out.reserve(32 + data.size());
    putWord(out, 0x59a66a95u);
    putWord(out, static_cast<uint32_t>(width));
    putWord(out, static_cast<uint32_t>(height));
    putWord(out, static_cast<uint32_t>(depth));
    putWord(out, static_cast<uint32_t>(data.size()));
    putWord(out, static_cast<uint32_t>(type));
    putWord(out, 0);  // no colour map
    putWord(out, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Image makeImage(const std::string &name) {
    Image img;
    img.width = kWidth;
    img.height = kHeight;
    img.depth = name == "raw24" ? 24 : 8;
    img.type = name.rfind("rle_", 0) == 0 ? 2 : 1;
    img.lineSize = lineSizeOf(img.width, img.depth);
    img.lines.resize(static_cast<size_t>(img.lineSize) * img.height);

    if (name == "raw8") fillRandom(img.lines, 1);
    else if (name == "raw24") fillRandom(img.lines, 2);
    else if (name == "rle_literal") fillRandom(img.lines, 5);
    else if (name == "rle_runs") fillFlat(img.lines, img.lineSize, img.height);
    else if (name == "rle_short") fillShortRuns(img.lines);
    else if (name == "rle_worst") fillWorst(img.lines);
    else return Image{};

    img.name = name;
    img.file = makeFile(img.width, img.height, img.depth, img.type,
                        img.type == 2 ? encodeRle(img.lines) : img.lines);
    return img;
}

}  // namespace rasbench
