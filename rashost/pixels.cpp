#include "pixels.h"

#include <cstring>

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
        rgb_[i] = c;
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
    return true;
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
        const uint8_t lo = gray_[0], hi = gray_[1];
        uint32_t x = 0;
        for (; x + 8 <= w; x += 8) {
            unsigned b = in[x >> 3];
            for (int k = 0; k < 8; k++) out[x + k] = (b << k) & 0x80 ? hi : lo;
        }
        for (; x < w; x++) out[x] = (in[x >> 3] << (x & 7)) & 0x80 ? hi : lo;
        return;
    }
    case Op::BitToRgb: {
        const Rgb8 lo = rgb_[0], hi = rgb_[1];
        for (uint32_t x = 0; x < w; x++) {
            const Rgb8 &c = (in[x >> 3] << (x & 7)) & 0x80 ? hi : lo;
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out += 3;
        }
        return;
    }
    case Op::Copy8:
        memcpy(out, in, w);
        return;
    case Op::Map8ToGray:
        for (uint32_t x = 0; x < w; x++) out[x] = gray_[in[x]];
        return;
    case Op::Map8ToRgb:
    case Op::Gray8ToRgb:
        for (uint32_t x = 0; x < w; x++) {
            const Rgb8 &c = rgb_[in[x]];
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out += 3;
        }
        return;
    case Op::Copy24:
        memcpy(out, in, size_t(w) * 3);
        return;
    case Op::Swap24:
        for (uint32_t x = 0; x < w; x++, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        return;
    case Op::Copy32:
        for (uint32_t x = 0; x < w; x++, in += 4, out += 3) {
            out[0] = in[1];
            out[1] = in[2];
            out[2] = in[3];
        }
        return;
    case Op::Swap32:
        for (uint32_t x = 0; x < w; x++, in += 4, out += 3) {
            out[0] = in[3];
            out[1] = in[2];
            out[2] = in[1];
        }
        return;
    }
}

}  // namespace rashost
