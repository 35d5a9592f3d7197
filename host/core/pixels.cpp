#include "host/core/pixels.h"

#include <atomic>
#include <bit>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ras {

const char *kindName(PixelKind kind) {
    switch (kind) {
    case PixelKind::Bit: return "bilevel";
    case PixelKind::Gray: return "gray";
    case PixelKind::Rgb: return "colour";
    case PixelKind::Rgba: return "colour with alpha";
    case PixelKind::Index: return "indexed";
    }
    return "?";
}

const char *padName(PadLayout pad) { return pad == PadLayout::Last ? "last" : "first"; }

// ---- The pad byte ----------------------------------------------------------------

void PadDetector::add(const uint8_t *line, uint32_t width) {
    if (width == 0) return;
    if (!seen_) {
        memcpy(&ref_, line, 4);
        seen_ = true;
    }
    // Four words at a time into separate accumulators, so that the loop is
    // not one long chain of dependent ORs.
    uint32_t d0 = 0, d1 = 0, d2 = 0, d3 = 0, w;
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4, line += 16) {
        memcpy(&w, line, 4), d0 |= w ^ ref_;
        memcpy(&w, line + 4, 4), d1 |= w ^ ref_;
        memcpy(&w, line + 8, 4), d2 |= w ^ ref_;
        memcpy(&w, line + 12, 4), d3 |= w ^ ref_;
    }
    for (; x < width; x++, line += 4) memcpy(&w, line, 4), d0 |= w ^ ref_;
    uint32_t d = d0 | d1 | d2 | d3;
    // Byte k of d is byte k of the pixels in memory order.
    uint8_t b[4];
    memcpy(b, &d, 4);
    diff_ |= uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

PadLayout PadDetector::layout() const {
    return !varies(3) && varies(0) && varies(1) && varies(2) ? PadLayout::Last : PadLayout::First;
}

bool PadDetector::padVaries() const { return varies(layout() == PadLayout::Last ? 3 : 0); }

// ---- Kinds and depths ------------------------------------------------------------

bool LineConverter::depthSupported(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32;
}

namespace {

bool allGray(const std::vector<Rgb8> &palette, size_t count) {
    for (size_t i = 0; i < count && i < palette.size(); i++) {
        const Rgb8 &c = palette[i];
        if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
}

bool mappedDepth(int32_t depth) { return depth == 1 || depth == 4 || depth == 8; }

// The byte offsets of red, green, blue and the pad in a 32-bit pixel.
struct Offsets32 {
    unsigned r, g, b, pad;
};
Offsets32 offsets32(bool rgbOrder, PadLayout pad) {
    if (pad == PadLayout::Last) return rgbOrder ? Offsets32{0, 1, 2, 3} : Offsets32{2, 1, 0, 3};
    return rgbOrder ? Offsets32{1, 2, 3, 0} : Offsets32{3, 2, 1, 0};
}

}  // namespace

PixelKind LineConverter::naturalKind(const ImageLayout &layout) {
    if (!mappedDepth(layout.depth)) return PixelKind::Rgb;
    if (!layout.hasPalette) return layout.depth == 1 ? PixelKind::Bit : PixelKind::Gray;
    return allGray(layout.palette, size_t(1) << layout.depth) ? PixelKind::Gray : PixelKind::Rgb;
}

bool LineConverter::indexable(const ImageLayout &layout) {
    return mappedDepth(layout.depth) && layout.hasPalette &&
           naturalKind(layout) == PixelKind::Rgb;
}

Status LineConverter::init(const ImageLayout &layout, PixelKind kind, const PixelOptions &options) {
    // Hosts refuse such a file before (host/core/account.h, checkImage).
    if (!depthSupported(layout.depth)) return Status(Code::NoPixelRules, layout.depth);
    if (kind == PixelKind::Index) {
        if (!mappedDepth(layout.depth) || !layout.hasPalette) return Code::IndicesNeedMap;
    } else {
        PixelKind natural = naturalKind(layout);
        if (kind < natural) return Status(Code::KindLosesPixels, int64_t(natural), int64_t(kind));
    }
    kind_ = kind;
    depth_ = layout.depth;
    options_ = options;
    rgbOrder_ = layout.type == 3;
    width_ = layout.width;
    lineBytes_ = size_t((uint64_t(layout.width) * uint64_t(layout.depth) + 7) / 8);
    switch (kind) {
    case PixelKind::Bit: pixelBytes_ = 0, rowBytes_ = (size_t(width_) + 7) / 8; break;
    case PixelKind::Gray: pixelBytes_ = 1, rowBytes_ = width_; break;
    case PixelKind::Rgb: pixelBytes_ = 3, rowBytes_ = size_t(width_) * 3; break;
    case PixelKind::Rgba: pixelBytes_ = 4, rowBytes_ = size_t(width_) * 4; break;
    case PixelKind::Index: pixelBytes_ = 0, rowBytes_ = lineBytes_; break;
    }

    // Index tables: the palette where there is one, black beyond its end.
    for (size_t i = 0; i < 256; i++) {
        Rgb8 c{0, 0, 0};
        if (layout.hasPalette) {
            if (i < layout.palette.size()) c = layout.palette[i];
        } else if (layout.depth == 1) {
            uint8_t v = i == 0 ? 255 : 0;  // 0 is white, 1 black
            c = {v, v, v};
        } else if (layout.depth == 4) {
            uint8_t v = uint8_t((i & 15) * 17);  // 16 levels, 15 white
            c = {v, v, v};
        } else {
            uint8_t v = uint8_t(i);  // a gray level
            c = {v, v, v};
        }
        rgba_[i] = {c.r, c.g, c.b, 255};
        gray_[i] = c.r;
    }

    // Index rows: the map's first 2^depth entries, then one black entry for
    // every index beyond a shorter map.
    indexPalette_.clear();
    if (kind == PixelKind::Index) {
        const size_t span = size_t(1) << layout.depth;
        const size_t n = layout.palette.size() < span ? layout.palette.size() : span;
        indexPalette_.assign(layout.palette.begin(), layout.palette.begin() + ptrdiff_t(n));
        if (n < span) indexPalette_.push_back({0, 0, 0});
        const unsigned bits = unsigned(layout.depth), per = 8 / bits, mask = (1u << bits) - 1;
        for (unsigned b = 0; b < 256; b++) {
            unsigned out = 0;
            for (unsigned k = 0; k < per; k++) {
                unsigned shift = bits * (per - 1 - k);
                unsigned v = (b >> shift) & mask;
                if (v >= n) v = unsigned(n);
                out |= v << shift;
            }
            indexMap_[b] = uint8_t(out);
        }
    }

    packed_.clear();
    switch (layout.depth) {
    case 1:
    case 4:
        op_ = kind == PixelKind::Index ? Op::Index : Op::Packed;
        if (kind == PixelKind::Bit) break;  // depth 1 without a map: a copy
        if (op_ == Op::Packed) {
            // Every line byte's pixels, looked up a byte at a time.
            const unsigned bits = unsigned(layout.depth), per = 8 / bits, mask = (1u << bits) - 1;
            packed_.resize(256 * per * pixelBytes_);
            for (unsigned b = 0; b < 256; b++)
                for (unsigned k = 0; k < per; k++) {
                    unsigned v = (b >> (bits * (per - 1 - k))) & mask;
                    uint8_t *p = &packed_[(b * per + k) * pixelBytes_];
                    if (pixelBytes_ == 1) *p = gray_[v];
                    else memcpy(p, rgba_[v].data(), pixelBytes_);
                }
        }
        break;
    case 8:
        op_ = kind == PixelKind::Index ? Op::Index : layout.hasPalette ? Op::Map8 : Op::Gray8;
        break;
    case 24: op_ = rgbOrder_ && kind == PixelKind::Rgb ? Op::Copy24 : Op::Swap24; break;
    case 32: op_ = Op::From32; break;
    }
    vector_ = vectorCode();
    return {};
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

using Table4 = std::array<std::array<uint8_t, 4>, 256>;

// Indices to red, green, blue through a table of 4-byte entries.
void map8ToRgb(const uint8_t *in, uint8_t *out, uint32_t w, const Table4 &table) {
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

void map8ToRgba(const uint8_t *in, uint8_t *out, uint32_t w, const Table4 &table) {
    for (uint32_t x = 0; x < w; x++, out += 4) memcpy(out, table[in[x]].data(), 4);
}

void map8ToGray(const uint8_t *in, uint8_t *out, uint32_t w, const std::array<uint8_t, 256> &t) {
    uint32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        out[x] = t[in[x]];
        out[x + 1] = t[in[x + 1]];
        out[x + 2] = t[in[x + 2]];
        out[x + 3] = t[in[x + 3]];
    }
    for (; x < w; x++) out[x] = t[in[x]];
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

// Three bytes per pixel (red, green, blue at offsets r, g, b) to red, green,
// blue and alpha 255.
void from24ToRgba(const uint8_t *in, uint8_t *out, uint32_t w, bool rgbOrder) {
    const unsigned r = rgbOrder ? 0 : 2, b = rgbOrder ? 2 : 0;
    for (uint32_t x = 0; x < w; x++, in += 3, out += 4) {
        out[0] = in[r];
        out[1] = in[1];
        out[2] = in[b];
        out[3] = 255;
    }
}

// 32-bit pixels to red, green, blue.
void from32(const uint8_t *in, uint8_t *out, uint32_t w, Offsets32 o, uint32_t x = 0) {
    in += size_t(x) * 4;
    out += size_t(x) * 3;
    if constexpr (kLittleEndian) {
        // A word of the pixel, turned so that red, green, blue are its first
        // three bytes in memory.
        if (o.r == 3)       // pad, blue, green, red
            for (; x + 1 < w; x++, in += 4, out += 3) store32(out, __builtin_bswap32(load32(in)));
        else if (o.r == 2)  // blue, green, red, pad
            for (; x + 1 < w; x++, in += 4, out += 3) store32(out, __builtin_bswap32(load32(in)) >> 8);
        else if (o.r == 1)  // pad, red, green, blue
            for (; x + 1 < w; x++, in += 4, out += 3) store32(out, load32(in) >> 8);
        else                // red, green, blue, pad
            for (; x + 1 < w; x++, in += 4, out += 3) store32(out, load32(in));
    }
    for (; x < w; x++, in += 4, out += 3) {
        out[0] = in[o.r];
        out[1] = in[o.g];
        out[2] = in[o.b];
    }
}

void from32ToRgba(const uint8_t *in, uint8_t *out, uint32_t w, Offsets32 o, bool alpha) {
    for (uint32_t x = 0; x < w; x++, in += 4, out += 4) {
        out[0] = in[o.r];
        out[1] = in[o.g];
        out[2] = in[o.b];
        out[3] = alpha ? in[o.pad] : 255;
    }
}

// ---- SSSE3 ----------------------------------------------------------------------
//
// Byte shuffles of 16 bytes at a time, in functions compiled for SSSE3 and
// called only when the processor has it.  Each loop stops early enough that
// its 16-byte loads and stores stay inside the line and the row; the
// portable loops finish the row.

#if defined(__i386__) || defined(__x86_64__)
#define RAS_PIXELS_SSSE3 1

__attribute__((target("ssse3"))) void gray8ToRgbSsse3(const uint8_t *in, uint8_t *out,
                                                       uint32_t w, const Table4 &table) {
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
                                                   Offsets32 o) {
    const char r = char(o.r), g = char(o.g), b = char(o.b);
    const __m128i m = _mm_setr_epi8(r, g, b, char(4 + r), char(4 + g), char(4 + b),
                                    char(8 + r), char(8 + g), char(8 + b), char(12 + r),
                                    char(12 + g), char(12 + b), -1, -1, -1, -1);
    uint32_t x = 0;
    for (; x + 6 <= w; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + size_t(x) * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + size_t(x) * 3), _mm_shuffle_epi8(v, m));
    }
    from32(in, out, w, o, x);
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
    case Op::Packed: {
        if (kind_ == PixelKind::Bit) {  // depth 1 without a map, kept as bits
            size_t n = rowBytes_;
            if (n == 0) return;
            memcpy(out, in, n);
            if (unsigned rest = w & 7) out[n - 1] &= uint8_t(0xFF00u >> rest);
            return;
        }
        // A whole line byte's pixels at a time, then the pixels of the last,
        // partly used byte.
        const unsigned per = depth_ == 1 ? 8 : 2;
        const size_t step = per * pixelBytes_;
        const uint32_t whole = w / per;
        const uint8_t *table = packed_.data();
        for (uint32_t i = 0; i < whole; i++, out += step) memcpy(out, table + in[i] * step, step);
        if (unsigned rest = w % per) memcpy(out, table + in[whole] * step, rest * pixelBytes_);
        return;
    }
    case Op::Index: {
        size_t n = rowBytes_;
        if (n == 0) return;
        for (size_t i = 0; i < n; i++) out[i] = indexMap_[in[i]];
        // Bits past the width are cleared.
        if (unsigned used = unsigned((uint64_t(w) * unsigned(depth_)) & 7))
            out[n - 1] &= uint8_t(0xFF00u >> used);
        return;
    }
    case Op::Gray8:
        // The tables hold the gray levels themselves: a copy, a byte
        // shuffle, or the lookups of a map.
        if (kind_ == PixelKind::Gray) {
            memcpy(out, in, w);
            return;
        }
#ifdef RAS_PIXELS_SSSE3
        if (kind_ == PixelKind::Rgb && vector_) {
            gray8ToRgbSsse3(in, out, w, rgba_);
            return;
        }
#endif
        [[fallthrough]];
    case Op::Map8:
        if (kind_ == PixelKind::Gray) map8ToGray(in, out, w, gray_);
        else if (kind_ == PixelKind::Rgba) map8ToRgba(in, out, w, rgba_);
        else map8ToRgb(in, out, w, rgba_);
        return;
    case Op::Copy24:
        memcpy(out, in, size_t(w) * 3);
        return;
    case Op::Swap24:
        if (kind_ == PixelKind::Rgba) {
            from24ToRgba(in, out, w, rgbOrder_);
            return;
        }
#ifdef RAS_PIXELS_SSSE3
        if (vector_) {
            swap24Ssse3(in, out, w);
            return;
        }
#endif
        swap24(in, out, w);
        return;
    case Op::From32: {
        Offsets32 o = offsets32(rgbOrder_, options_.pad);
        if (kind_ == PixelKind::Rgba) {
            from32ToRgba(in, out, w, o, options_.alpha);
            return;
        }
#ifdef RAS_PIXELS_SSSE3
        if (vector_) {
            from32Ssse3(in, out, w, o);
            return;
        }
#endif
        from32(in, out, w, o);
        return;
    }
    }
}

bool LineConverter::convertEvery(const uint8_t *in, uint32_t step, uint8_t *out) const {
    const uint32_t w = width_;
    if (w == 0 || step == 0) return w == 0;
    if (kind_ != PixelKind::Rgb && kind_ != PixelKind::Gray) return false;
    const bool gray = kind_ == PixelKind::Gray;
    switch (op_) {
    case Op::Gray8:
    case Op::Map8: {
        // One 4-byte store a pixel, its fourth byte overwritten by the next
        // pixel's; the last pixel byte by byte.
        if (gray) {
            if (op_ == Op::Gray8)
                for (uint32_t x = 0; x < w; x++, in += step) out[x] = *in;
            else
                for (uint32_t x = 0; x < w; x++, in += step) out[x] = gray_[*in];
            return true;
        }
        uint32_t x = 0;
        for (; x + 1 < w; x++, in += step, out += 3) memcpy(out, rgba_[*in].data(), 4);
        memcpy(out, rgba_[*in].data(), 3);
        return true;
    }
    case Op::Copy24:
    case Op::Swap24: {
        if (gray) return false;
        const size_t stride = size_t(step) * 3;
        uint32_t x = 0;
        if constexpr (kLittleEndian) {
            if (op_ == Op::Swap24)
                for (; x + 1 < w; x++, in += stride, out += 3) store32(out, __builtin_bswap32(load32(in)) >> 8);
            else
                for (; x + 1 < w; x++, in += stride, out += 3) store32(out, load32(in));
        }
        for (; x < w; x++, in += stride, out += 3) {
            const bool swap = op_ == Op::Swap24;
            out[0] = in[swap ? 2 : 0];
            out[1] = in[1];
            out[2] = in[swap ? 0 : 2];
        }
        return true;
    }
    case Op::From32: {
        if (gray) return false;
        const Offsets32 o = offsets32(rgbOrder_, options_.pad);
        const size_t stride = size_t(step) * 4;
        uint32_t x = 0;
        if constexpr (kLittleEndian) {
            // As from32: a word of the pixel turned so that red, green,
            // blue are its first three bytes in memory.
            if (o.r == 3)
                for (; x + 1 < w; x++, in += stride, out += 3) store32(out, __builtin_bswap32(load32(in)));
            else if (o.r == 2)
                for (; x + 1 < w; x++, in += stride, out += 3) store32(out, __builtin_bswap32(load32(in)) >> 8);
            else if (o.r == 1)
                for (; x + 1 < w; x++, in += stride, out += 3) store32(out, load32(in) >> 8);
            else
                for (; x + 1 < w; x++, in += stride, out += 3) store32(out, load32(in));
        }
        for (; x < w; x++, in += stride, out += 3) {
            out[0] = in[o.r];
            out[1] = in[o.g];
            out[2] = in[o.b];
        }
        return true;
    }
    default: return false;
    }
}

// ---- Repainting with the pad last ---------------------------------------------

void keepFirstBytes(const uint8_t *line, uint32_t width, uint8_t *out) {
    for (uint32_t x = 0; x < width; x++) out[x] = line[size_t(x) * 4];
}

void repaintPadLast(uint8_t *row, PixelKind kind, int32_t type, bool alpha,
                    const uint8_t *first, uint32_t width) {
    const size_t step = kind == PixelKind::Rgba ? 4 : 3;
    const bool rgbOrder = type == 3;
    for (uint32_t x = 0; x < width; x++, row += step) {
        // Pad first, the row holds bytes 3, 2, 1 (1, 2, 3 in type 3) of the
        // pixel; pad last, it needs 2, 1, 0 (0, 1, 2), and byte 3 as alpha.
        uint8_t r = row[0], g = row[1], b = row[2];
        if (rgbOrder) {
            row[0] = first[x], row[1] = r, row[2] = g;
            if (step == 4) row[3] = alpha ? b : 255;
        } else {
            row[0] = g, row[1] = b, row[2] = first[x];
            if (step == 4) row[3] = alpha ? r : 255;
        }
    }
}

}  // namespace ras
