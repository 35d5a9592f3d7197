#include "filters.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace ras::png {
namespace {

// Each filter writes its bytes to out and returns their sum as signed
// values, or gives up (returning more than `limit`) once the sum passes
// limit, checked after every block of bytes: a filter already worse than
// the best is not finished.  The loops are plain so that the compiler
// vectorises them.

constexpr size_t kBlock = 512;

inline uint32_t weight(uint8_t v) { return v < 128 ? v : 256u - v; }

uint32_t sumOf(const uint8_t *v, size_t size) {
    uint32_t s = 0;
    for (size_t i = 0; i < size; i++) s += weight(v[i]);
    return s;
}

uint32_t sub(const uint8_t *row, size_t size, unsigned bpp, uint8_t *out, uint32_t limit) {
    uint32_t s = 0;
    size_t i = 0;
    for (; i < bpp && i < size; i++) s += weight(out[i] = row[i]);
    while (i < size) {
        size_t end = i + kBlock < size ? i + kBlock : size;
        for (; i < end; i++) {
            out[i] = uint8_t(row[i] - row[i - bpp]);
            s += weight(out[i]);
        }
        if (s > limit) break;
    }
    return s;
}

uint32_t up(const uint8_t *prev, const uint8_t *row, size_t size, uint8_t *out, uint32_t limit) {
    uint32_t s = 0;
    size_t i = 0;
    while (i < size) {
        size_t end = i + kBlock < size ? i + kBlock : size;
        for (; i < end; i++) {
            out[i] = uint8_t(row[i] - prev[i]);
            s += weight(out[i]);
        }
        if (s > limit) break;
    }
    return s;
}

uint32_t average(const uint8_t *prev, const uint8_t *row, size_t size, unsigned bpp,
                 uint8_t *out, uint32_t limit) {
    uint32_t s = 0;
    size_t i = 0;
    for (; i < bpp && i < size; i++) s += weight(out[i] = uint8_t(row[i] - prev[i] / 2));
    while (i < size) {
        size_t end = i + kBlock < size ? i + kBlock : size;
        for (; i < end; i++) {
            out[i] = uint8_t(row[i] - ((unsigned(row[i - bpp]) + prev[i]) >> 1));
            s += weight(out[i]);
        }
        if (s > limit) break;
    }
    return s;
}

// The Paeth predictor without branches, so that it vectorises.
inline uint8_t paethPredictor(int a, int b, int c) {
    int p = b - c, q = a - c;
    int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
    int ab = pa <= pb ? a : b;
    int pab = pa <= pb ? pa : pb;
    return uint8_t(pab <= pc ? ab : c);
}

uint32_t paeth(const uint8_t *prev, const uint8_t *row, size_t size, unsigned bpp, uint8_t *out,
               uint32_t limit) {
    uint32_t s = 0;
    size_t i = 0;
    // The first pixel has no left neighbour: the predictor is the byte above.
    for (; i < bpp && i < size; i++) s += weight(out[i] = uint8_t(row[i] - prev[i]));
    while (i < size) {
        size_t end = i + kBlock < size ? i + kBlock : size;
        for (; i < end; i++) {
            out[i] = uint8_t(row[i] - paethPredictor(row[i - bpp], prev[i], prev[i - bpp]));
            s += weight(out[i]);
        }
        if (s > limit) break;
    }
    return s;
}

}  // namespace

void filterRow(FilterChoice choice, const uint8_t *prev, const uint8_t *row, size_t size,
               unsigned bpp, uint8_t *out, uint8_t *scratch) {
    if (choice == FilterChoice::None) {
        out[0] = 0;
        memcpy(out + 1, row, size);
        return;
    }
    if (choice != FilterChoice::Adaptive) {
        // One filter throughout; at the top of the picture the row above
        // is zeros, as the format has it.
        static const uint8_t zeros[4096] = {};
        std::unique_ptr<uint8_t[]> zero;
        if (!prev) {
            if (size <= sizeof zeros) {
                prev = zeros;
            } else {
                zero.reset(new uint8_t[size]());
                prev = zero.get();
            }
        }
        uint8_t *o = out + 1;
        switch (choice) {
        case FilterChoice::Sub: out[0] = 1, sub(row, size, bpp, o, UINT32_MAX); break;
        case FilterChoice::Up: out[0] = 2, up(prev, row, size, o, UINT32_MAX); break;
        case FilterChoice::Average: out[0] = 3, average(prev, row, size, bpp, o, UINT32_MAX); break;
        default: out[0] = 4, paeth(prev, row, size, bpp, o, UINT32_MAX); break;
        }
        return;
    }
    // Candidates in scratch: Sub, Up, Average, Paeth, each with its type
    // byte in front; None is the row itself.  A sum of 0 cannot be beaten:
    // Up first, since flat pictures repeat their rows.
    const size_t stride = size + 1;
    uint8_t *cand[4] = {scratch, scratch + stride, scratch + 2 * stride, scratch + 3 * stride};
    uint32_t best = UINT32_MAX;
    int bestType = 0;
    auto consider = [&](int type, uint32_t s) {
        if (s < best) {
            best = s;
            bestType = type;
        }
        return best == 0;
    };
    bool done = prev && consider(2, up(prev, row, size, cand[1] + 1, best));
    if (!done) done = consider(0, sumOf(row, size));
    if (!done) done = consider(1, sub(row, size, bpp, cand[0] + 1, best));
    if (!done && prev) done = consider(4, paeth(prev, row, size, bpp, cand[3] + 1, best));
    if (!done && prev) consider(3, average(prev, row, size, bpp, cand[2] + 1, best));
    out[0] = uint8_t(bestType);
    memcpy(out + 1, bestType == 0 ? row : cand[bestType - 1] + 1, size);
}

}  // namespace ras::png
