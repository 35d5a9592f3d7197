// The box reduction of a whole picture, straight from its definition, for
// tests of the row scaler (host/core/scale) and of the hosts that use it: along
// each axis source pixel i covers [i * dst, (i + 1) * dst) and target pixel
// t covers [t * src, (t + 1) * src); a source pixel's weight in a target
// pixel is the product of the two overlaps.  Four channels are RGBA, the
// colours weighted by alpha.  Each result is rounded to the nearest level.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rastest {

inline std::vector<uint8_t> boxReduce(const uint8_t *src, uint32_t sw, uint32_t sh,
                                      unsigned channels, uint32_t dw, uint32_t dh) {
    const unsigned c = channels;
    auto overlap = [](uint64_t i, uint64_t iLen, uint64_t t, uint64_t tLen) -> uint64_t {
        uint64_t lo = std::max(i * iLen, t * tLen), hi = std::min((i + 1) * iLen, (t + 1) * tLen);
        return hi > lo ? hi - lo : 0;
    };
    std::vector<uint8_t> out(size_t(dw) * dh * c);
    for (uint32_t ty = 0; ty < dh; ty++)
        for (uint32_t tx = 0; tx < dw; tx++) {
            uint64_t sum[4] = {}, area = 0;
            // The source pixels a target pixel can overlap.
            uint32_t y0 = uint32_t(uint64_t(ty) * sh / dh), y1 = uint32_t((uint64_t(ty + 1) * sh + dh - 1) / dh);
            uint32_t x0 = uint32_t(uint64_t(tx) * sw / dw), x1 = uint32_t((uint64_t(tx + 1) * sw + dw - 1) / dw);
            for (uint32_t y = y0; y < y1; y++)
                for (uint32_t x = x0; x < x1; x++) {
                    uint64_t w = overlap(y, dh, ty, sh) * overlap(x, dw, tx, sw);
                    const uint8_t *p = src + (size_t(y) * sw + x) * c;
                    area += w;
                    if (c == 4) {
                        for (unsigned k = 0; k < 3; k++) sum[k] += w * p[3] * p[k];
                        sum[3] += w * p[3];
                    } else {
                        for (unsigned k = 0; k < c; k++) sum[k] += w * p[k];
                    }
                }
            uint8_t *o = &out[(size_t(ty) * dw + tx) * c];
            if (c == 4) {
                for (unsigned k = 0; k < 3; k++)
                    o[k] = sum[3] ? uint8_t((sum[k] + sum[3] / 2) / sum[3]) : 0;
                o[3] = uint8_t((sum[3] + area / 2) / area);
            } else {
                for (unsigned k = 0; k < c; k++) o[k] = uint8_t((sum[k] + area / 2) / area);
            }
        }
    return out;
}

}  // namespace rastest
