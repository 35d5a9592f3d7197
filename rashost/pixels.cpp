#include "pixels.h"

#include <atomic>
#include <bit>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rashost {

const char *kindName(PixelKind kind) {
    switch (kind) {
    case PixelKind::Bit: return "bilevel";
    case PixelKind::Gray: return "gray";
    case PixelKind::Rgb: return "colour";
    }
    return "?";
}

bool LineConverter::depthSupported(int32_t depth) {
    return depth == 1 || depth == 8 || depth == 24 || depth == 32;
}

namespace {

bool allGray(const std::vector<Rgb8> &palette, size_t count) {
    for (size_t i = 0; i < count && i < palette.size(); i++) {
        const Rgb8 &c = palette[i];
        if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
}

}  // namespace

PixelKind LineConverter::naturalKind(const ImageLayout &layout) {
    switch (layout.depth) {
    case 1:
        if (!layout.hasPalette) return PixelKind::Bit;
        return allGray(layout.palette, 2) ? PixelKind::Gray : PixelKind::Rgb;
    case 8:
        if (!layout.hasPalette) return PixelKind::Gray;
        return allGray(layout.palette, 256) ? PixelKind::Gray : PixelKind::Rgb;
    default:
        return PixelKind::Rgb;
    }
}

bool LineConverter::init(const ImageLayout &layout, PixelKind kind, std::string *why) {
    if (!depthSupported(layout.depth)) {
        *why = "depth " + std::to_string(layout.depth) +
               " is not a Sun raster depth (1, 8, 24 or 32)";
        return false;
    }
    PixelKind natural = naturalKind(layout);
    if (kind < natural) {
        *why = std::string("a ") + kindName(natural) + " image cannot be written as " +
               kindName(kind) + " without loss";
        return false;
    }
    kind_ = kind;
    width_ = layout.width;
    uint64_t bits = uint64_t(layout.width) * uint64_t(layout.depth);
    lineBytes_ = size_t((bits + 7) / 8);
    switch (kind) {
    case PixelKind::Bit: rowBytes_ = (size_t(width_) + 7) / 8; break;
    case PixelKind::Gray: rowBytes_ = width_; break;
    case PixelKind::Rgb: rowBytes_ = size_t(width_) * 3; break;
    }

    // Index tables: the palette where there is one, black beyond its end.
    for (size_t i = 0; i < 256; i++) {
        Rgb8 c{0, 0, 0};
        if (layout.hasPalette) {
            if (i < layout.palette.size()) c = layout.palette[i];
        } else if (layout.depth == 1) {
            uint8_t v = i == 0 ? 255 : 0;  // 0 is white, 1 black
            c = {v, v, v};
        } else {
            uint8_t v = uint8_t(i);        // a gray level
            c = {v, v, v};
        }
        rgb4_[i] = {c.r, c.g, c.b, 0};
        gray_[i] = c.r;
    }

    bool rgbOrder = layout.type == 3;
    switch (layout.depth) {
    case 1:
        op_ = kind == PixelKind::Bit ? Op::BitCopy
              : kind == PixelKind::Gray ? Op::BitToGray : Op::BitToRgb;
        break;
    case 8:
        if (kind == PixelKind::Gray)
            op_ = layout.hasPalette ? Op::Map8ToGray : Op::Copy8;
        else
            op_ = layout.hasPalette ? Op::Map8ToRgb : Op::Gray8ToRgb;
        break;
    case 24: op_ = rgbOrder ? Op::Copy24 : Op::Swap24; break;
    case 32: op_ = rgbOrder ? Op::Copy32 : Op::Swap32; break;
    }

    // Depth 1: the pixels of every possible line byte, looked up a byte at a
    // time.
    bitGray_.clear();
    bitRgb_.clear();
    if (op_ == Op::BitToGray) {
        bitGray_.resize(256);
        for (unsigned b = 0; b < 256; b++)
            for (unsigned k = 0; k < 8; k++) bitGray_[b][k] = gray_[(b >> (7 - k)) & 1];
    } else if (op_ == Op::BitToRgb) {
        bitRgb_.resize(256);
        for (unsigned b = 0; b < 256; b++)
            for (unsigned k = 0; k < 8; k++)
                memcpy(&bitRgb_[b][3 * k], rgb4_[(b >> (7 - k)) & 1].data(), 3);
    }
    vector_ = vectorCode();
    return true;
}

namespace {

// ---- Portable loops ----------------------------------------------------------
//
// Each writes a pixel with one 4-byte store of which only three bytes count:
// the fourth lands on the first byte of the next pixel, which the next store
// overwrites.  The last pixel of a row is written byte by byte, so that
// nothing beyond the row is touched.

inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Indices to red, green, blue through a table of 4-byte entries.
void map8ToRgb(const uint8_t *in, uint8_t *out, uint32_t w,
               const std::array<std::array<uint8_t, 4>, 256> &table) {
    if (w == 0) return;
    uint32_t x = 0;
    for (; x + 5 <= w; x += 4, out += 12) {
        memcpy(out, table[in[x]].data(), 4);
        memcpy(out + 3, table[in[x + 1]].data(), 4);
        memcpy(out + 6, table[in[x + 2]].data(), 4);
        memcpy(out + 9, table[in[x + 3]].data(), 4);
    }
    for (; x + 1 < w; x++, out += 3) memcpy(out, table[in[x]].data(), 4);
    memcpy(out, table[in[x]].data(), 3);
}

// Blue, green, red to red, green, blue.
void swap24(const uint8_t *in, uint8_t *out, uint32_t w, uint32_t x = 0) {
    in += size_t(x) * 3;
    out += size_t(x) * 3;
    if constexpr (kLittleEndian) {
        // A 4-byte load holds b g r and the next pixel's blue; reversed and
        // shifted it is r g b 0.
        for (; x + 1 < w; x++, in += 3, out += 3) store32(out, __builtin_bswap32(load32(in)) >> 8);
    }
    for (; x < w; x++, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

// Pad, red, green, blue (rgbOrder) or pad, blue, green, red, to red, green,
// blue.
void from32(const uint8_t *in, uint8_t *out, uint32_t w, bool rgbOrder, uint32_t x = 0) {
    in += size_t(x) * 4;
    out += size_t(x) * 3;
    if constexpr (kLittleEndian) {
        if (rgbOrder)
            for (; x + 1 < w; x++, in += 4, out += 3) store32(out, load32(in) >> 8);
        else
            for (; x + 1 < w; x++, in += 4, out += 3) store32(out, __builtin_bswap32(load32(in)));
    }
    for (; x < w; x++, in += 4, out += 3) {
        out[0] = rgbOrder ? in[1] : in[3];
        out[1] = in[2];
        out[2] = rgbOrder ? in[3] : in[1];
    }
}

// ---- SSSE3 ----------------------------------------------------------------------
//
// Byte shuffles of 16 bytes at a time, in functions compiled for SSSE3 and
// called only when the processor has it.  Each loop stops early enough that
// its 16-byte loads and stores stay inside the line and the row; the
// portable loops finish the row.

#if defined(__i386__) || defined(__x86_64__)
#define RASHOST_SSSE3 1

__attribute__((target("ssse3"))) void gray8ToRgbSsse3(const uint8_t *in, uint8_t *out,
                                                       uint32_t w,
                                                       const std::array<std::array<uint8_t, 4>, 256> &table) {
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        uint8_t *o = out + size_t(x) * 3;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(v, m0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_shuffle_epi8(v, m1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 32), _mm_shuffle_epi8(v, m2));
    }
    map8ToRgb(in + x, out + size_t(x) * 3, w - x, table);
}

// Five pixels per step: 15 bytes in, 15 out, the 16th byte of the store
// (the next pixel's first) rewritten by the next step.
__attribute__((target("ssse3"))) void swap24Ssse3(const uint8_t *in, uint8_t *out, uint32_t w) {
    const __m128i m = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    uint32_t x = 0;
    for (; x + 6 <= w; x += 5) {
        size_t at = size_t(x) * 3;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), _mm_shuffle_epi8(v, m));
    }
    swap24(in, out, w, x);
}

// Four pixels per step: 16 bytes in, 12 out (the store's last 4 bytes
// rewritten by the next step).
__attribute__((target("ssse3"))) void from32Ssse3(const uint8_t *in, uint8_t *out, uint32_t w,
                                                   bool rgbOrder) {
    const __m128i m = rgbOrder
        ? _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1)
        : _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1);
    uint32_t x = 0;
    for (; x + 6 <= w; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + size_t(x) * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + size_t(x) * 3), _mm_shuffle_epi8(v, m));
    }
    from32(in, out, w, rgbOrder, x);
}

bool processorHasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#else
bool processorHasSsse3() { return false; }
#endif

std::atomic<bool> vectorAllowed{true};

}  // namespace

void LineConverter::allowVectorCode(bool allowed) { vectorAllowed = allowed; }

bool LineConverter::vectorCode() {
    static const bool have = processorHasSsse3();
    return have && vectorAllowed.load(std::memory_order_relaxed);
}

void LineConverter::convert(const uint8_t *in, uint8_t *out) const {
    const uint32_t w = width_;
    switch (op_) {
    case Op::BitCopy: {
        size_t n = rowBytes_;
        if (n == 0) return;
        memcpy(out, in, n);
        if (unsigned rest = w & 7) out[n - 1] &= uint8_t(0xFF00u >> rest);
        return;
    }
    case Op::BitToGray: {
        uint32_t whole = w >> 3;
        for (uint32_t i = 0; i < whole; i++) memcpy(out + size_t(i) * 8, bitGray_[in[i]].data(), 8);
        if (unsigned rest = w & 7) memcpy(out + size_t(whole) * 8, bitGray_[in[whole]].data(), rest);
        return;
    }
    case Op::BitToRgb: {
        uint32_t whole = w >> 3;
        for (uint32_t i = 0; i < whole; i++) memcpy(out + size_t(i) * 24, bitRgb_[in[i]].data(), 24);
        if (unsigned rest = w & 7)
            memcpy(out + size_t(whole) * 24, bitRgb_[in[whole]].data(), size_t(rest) * 3);
        return;
    }
    case Op::Copy8:
        memcpy(out, in, w);
        return;
    case Op::Map8ToGray: {
        uint32_t x = 0;
        for (; x + 4 <= w; x += 4) {
            out[x] = gray_[in[x]];
            out[x + 1] = gray_[in[x + 1]];
            out[x + 2] = gray_[in[x + 2]];
            out[x + 3] = gray_[in[x + 3]];
        }
        for (; x < w; x++) out[x] = gray_[in[x]];
        return;
    }
    case Op::Gray8ToRgb:
#ifdef RASHOST_SSSE3
        if (vector_) {
            gray8ToRgbSsse3(in, out, w, rgb4_);
            return;
        }
#endif
        map8ToRgb(in, out, w, rgb4_);
        return;
    case Op::Map8ToRgb:
        map8ToRgb(in, out, w, rgb4_);
        return;
    case Op::Copy24:
        memcpy(out, in, size_t(w) * 3);
        return;
    case Op::Swap24:
#ifdef RASHOST_SSSE3
        if (vector_) {
            swap24Ssse3(in, out, w);
            return;
        }
#endif
        swap24(in, out, w);
        return;
    case Op::Copy32:
    case Op::Swap32:
#ifdef RASHOST_SSSE3
        if (vector_) {
            from32Ssse3(in, out, w, op_ == Op::Copy32);
            return;
        }
#endif
        from32(in, out, w, op_ == Op::Copy32);
        return;
    }
}

}  // namespace rashost
