/*
 * Turns rows of a source image into a Sun raster stream: a header, a colour map for 8-bit output,
 * and lines that are plain or byte-encoded. After init(), the rows go through count() when byte
 * encoding is possible, choose() settles type and length, header() writes them, and putRow() and
 * finish() give the data. Both passes share toLine() and encode(), so the counted length matches
 * the written one only if the same rows come in the same order. Runs cross line ends, which is why
 * each pass keeps an open run of its own.
 */
#include "host/core/encoder.h"

#include <cstring>

namespace ras {

size_t sourceRowBytes(const SourceImage &image) {
    size_t w = image.width;
    switch (image.kind) {
    case SourceKind::Bit: return (w + 7) / 8;
    case SourceKind::Gray: return w;
    case SourceKind::GrayAlpha: return 2 * w;
    // Indices are packed without gaps and rounded up to whole bytes: 5 pixels of 2 bits take 10
    // bits, so 2 bytes.
    case SourceKind::Index: return size_t((uint64_t(w) * unsigned(image.indexBits) + 7) / 8);
    case SourceKind::Rgb: return 3 * w;
    case SourceKind::Rgba: return 4 * w;
    }
    return 0;
}

const char *encodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Portable: return "portable";
    case Encoding::Rle: return "rle";
    case Encoding::Raw: return "raw";
    }
    return "?";
}

// Leaves *encoding untouched when no name matches, so a failed saveOption() keeps the earlier
// choice.
bool parseEncoding(std::string_view name, Encoding *encoding) {
    for (Encoding e : kEncodings)
        if (name == encodingName(e)) {
            *encoding = e;
            return true;
        }
    return false;
}

std::string encodingChoice() {
    std::string s;
    for (size_t i = 0; i < std::size(kEncodings); i++) {
        if (i) s += i + 1 == std::size(kEncodings) ? " or " : ", ";
        s += encodingName(kEncodings[i]);
    }
    return s;
}

namespace {

// Most significant byte first, whatever the machine's own order: 0x01020304 gives 01 02 03 04.
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

constexpr uint8_t kEscape = 0x80;
// The count byte holds the run length less one, so 255 means 256, the most one code can carry.
constexpr uint32_t kLongestRun = 256;

}  // namespace

Status saveOption(const std::string &key, const std::string &value, EncodeOptions *options) {
    if (key == "encoding") {
        if (!parseEncoding(value, &options->encoding))
            return Message(Code::EncodingOption, {}, {value, encodingChoice()});
    } else if (key == "alpha") {
        if (value == "keep") options->alpha = true;
        else if (value == "drop") options->alpha = false;
        else return Message(Code::AlphaOption, {}, {value});
    } else {
        return Message(Code::SaveOptionUnknown, {}, {key});
    }
    return {};
}

Status SunEncoder::init(const SourceImage &image, const EncodeOptions &options) {
    *this = SunEncoder{};
    image_ = image;
    alpha_ = options.alpha;
    encoding_ = options.encoding;
    width_ = image.width;
    height_ = image.height;
    if (width_ == 0 || height_ == 0) return Status(Code::EncodeEmpty, width_, height_);
    if (width_ > 0x7fffffffu || height_ > 0x7fffffffu) return Code::EncodeTooLarge;
    if (image.kind == SourceKind::Index) {
        int b = image.indexBits;
        if (b != 1 && b != 2 && b != 4 && b != 8) return Status(Code::EncodeIndexBits, b);
        if (image.palette.empty() || image.palette.size() > 256)
            return Status(Code::EncodePaletteSize, int64_t(image.palette.size()));
        // Indices past the given palette stay black and opaque in these tables, and so do missing
        // alpha entries stay opaque.
        alphaOf_.fill(255);
        colourOf_.fill(Rgb8{0, 0, 0});
        for (size_t i = 0; i < image.palette.size(); i++) colourOf_[i] = image.palette[i];
        for (size_t i = 0; i < image.paletteAlpha.size() && i < 256; i++)
            alphaOf_[i] = image.paletteAlpha[i];
    }

    if (alpha_) depth_ = 32;
    else if (image.kind == SourceKind::Bit) depth_ = 1;
    else if (image.kind == SourceKind::Rgb || image.kind == SourceKind::Rgba) depth_ = 24;
    else depth_ = 8;

    // Lines are padded to an even byte count: 3 pixels at 24 bits take 9 bytes and become 10. The
    // product is made in 64 bits so that a large width cannot overflow it.
    uint64_t bytes = (uint64_t(width_) * uint64_t(depth_) + 7) / 8;
    lineBytes_ = size_t(bytes + (bytes & 1));
    if (rawLength() > 0xffffffffu) return Status(Code::EncodeDataTooLarge, int64_t(rawLength()));

    if (depth_ == 8) {
        // Red, green and blue planes of the colour map.
        size_t n = image.kind == SourceKind::Index ? image.palette.size() : 256;
        // Grey images get a 256-entry ramp (768 bytes), so that each sample is its own index. A
        // palette of 4 colours gives 12 bytes: reds at 0 to 3, greens at 4 to 7, blues at 8 to 11.
        map_.resize(3 * n);
        for (size_t i = 0; i < n; i++) {
            Rgb8 c = image.kind == SourceKind::Index ? image.palette[i]
                                                     : Rgb8{uint8_t(i), uint8_t(i), uint8_t(i)};
            map_[i] = c.r;
            map_[n + i] = c.g;
            map_[2 * n + i] = c.b;
        }
    }
    if (depth_ == 24) {
        // Exchanging red and blue is its own inverse: the pixel rules' turn
        // of blue, green, red lines into red, green, blue rows (with its
        // vector code) turns the rows into lines as well.
        ImageLayout layout;
        layout.width = width_;
        layout.height = 1;
        layout.depth = 24;
        layout.type = kRasTypeStandard;
        (void)swap_.init(layout, PixelKind::Rgb);
    }

    // Portable considers byte encoding only for 8-bit lines of even width, which have no padding
    // byte; choose() then compares the lengths. Rle is not bound by either condition.
    mayEncode_ = encoding_ == Encoding::Rle ||
                 (encoding_ == Encoding::Portable && depth_ == 8 && width_ % 2 == 0);
    line_.resize(lineBytes_);
    return {};
}

void SunEncoder::toLine(const uint8_t *row, uint8_t *line) {
    const uint32_t w = width_;
    const SourceKind kind = image_.kind;
    uint8_t *out = line;
    uint32_t opaque = 255;  // AND of the alpha values dropped
    if (depth_ == 1) {
        size_t n = (size_t(w) + 7) / 8;
        memcpy(out, row, n);
        // Clears the bits after the last pixel: at width 10, 0xff00 >> 2 leaves 0xc0 in the low
        // byte, which keeps the two pixels of the second byte.
        if (w % 8) out[n - 1] &= uint8_t(0xff00u >> (w % 8));
        if (image_.transparentBit >= 0) {
            // A pixel of the transparent bit is alpha 0, dropped.
            for (uint32_t x = 0; x < w && opaque; x++)
                if (int(row[x / 8] >> (7 - x % 8) & 1) == image_.transparentBit) opaque = 0;
        }
        out += n;
    } else if (depth_ == 8) {
        if (kind == SourceKind::Gray) {
            memcpy(out, row, w);
        } else if (kind == SourceKind::GrayAlpha) {
            for (uint32_t x = 0; x < w; x++) {
                out[x] = row[2 * x];
                opaque &= row[2 * x + 1];
            }
        } else {  // Index
            const unsigned b = unsigned(image_.indexBits);
            if (b == 8) {
                memcpy(out, row, w);
            } else {
                const unsigned mask = (1u << b) - 1;
                // The leftmost pixel sits in the high bits: with 2-bit indices, pixel 5 starts at
                // bit 10, so byte 1 is shifted right by 4 and masked with 3.
                for (uint32_t x = 0; x < w; x++) {
                    size_t bit = size_t(x) * b;
                    out[x] = uint8_t(row[bit / 8] >> (8 - b - bit % 8) & mask);
                }
            }
            // The alpha is looked up through the index just written, so only palette entries the
            // row really uses can count as dropped transparency.
            for (uint32_t x = 0; x < w; x++) opaque &= alphaOf_[out[x]];
        }
        out += w;
    } else if (depth_ == 24) {
        if (kind == SourceKind::Rgb) {
            swap_.convert(row, out);
        } else {  // Rgba
            for (uint32_t x = 0; x < w; x++, row += 4) {
                out[3 * x] = row[2];
                out[3 * x + 1] = row[1];
                out[3 * x + 2] = row[0];
                opaque &= row[3];
            }
        }
        out += size_t(w) * 3;
    } else {  // 32: alpha, blue, green, red
        for (uint32_t x = 0; x < w; x++, out += 4) {
            uint8_t r, g, b, a = 255;
            switch (kind) {
            case SourceKind::Bit: {
                int bit = row[x / 8] >> (7 - x % 8) & 1;
                // A set bit is black and a clear one white. A negative transparentBit matches
                // neither, so such pixels stay opaque.
                r = g = b = bit ? 0 : 255;
                if (bit == image_.transparentBit) a = 0;
                break;
            }
            case SourceKind::Gray: r = g = b = row[x]; break;
            case SourceKind::GrayAlpha: r = g = b = row[2 * x], a = row[2 * x + 1]; break;
            case SourceKind::Index: {
                const unsigned bits = unsigned(image_.indexBits);
                size_t bit = size_t(x) * bits;
                unsigned i = row[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
                r = colourOf_[i].r, g = colourOf_[i].g, b = colourOf_[i].b, a = alphaOf_[i];
                break;
            }
            case SourceKind::Rgb: r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2]; break;
            default:
                r = row[4 * x], g = row[4 * x + 1], b = row[4 * x + 2], a = row[4 * x + 3];
                break;
            }
            out[0] = a;
            out[1] = b;
            out[2] = g;
            out[3] = r;
        }
    }
    // At this point out is just past the last pixel, at most one byte short of the line's end.
    // Without this, the byte would keep whatever the buffer held before.
    if (out < line + lineBytes_) *out = 0;  // the padding to an even count
    // One alpha value below 255 clears a bit of the AND, and the flag then stays set over later
    // rows until choose() or init() resets it.
    if (opaque != 255) dropped_ = true;
}

// Writes a run in its shortest form and returns its size, at most 3 bytes: one 0x80 becomes 80 00,
// two become 80 01 80, two bytes of 5 stay 05 05, and three become 80 02 05. An empty run writes
// nothing.
size_t SunEncoder::endRun(const Run &run, uint8_t *out) {
    const uint32_t n = run.count;
    if (n == 0) return 0;
    if (run.value == kEscape) {
        if (n == 1) {
            out[0] = kEscape;
            out[1] = 0;
            return 2;
        }
    } else if (n <= 2) {
        out[0] = run.value;
        out[n - 1] = run.value;
        return n;
    }
    out[0] = kEscape;
    out[1] = uint8_t(n - 1);
    out[2] = run.value;
    return 3;
}

// Encodes n bytes after the run still open; the run at their end stays open.
size_t SunEncoder::encode(const uint8_t *in, size_t n, Run *run, uint8_t *out) {
    uint8_t *o = out;
    size_t i = 0;
    Run r = *run;
    // For 5 5 5 7 with no open run, the first 5 opens a run that grows to three; the 7 then
    // flushes it as 80 02 05 and stays open itself for the next call.
    while (i < n) {
        uint8_t v = in[i];
        if (r.count && v == r.value) {
            // The open run goes on.
            size_t j = i;
            while (j < n && in[j] == v && r.count < kLongestRun) j++, r.count++;
            i = j;
            // A full run is written at once, and its zero count makes a further equal byte start a
            // new run instead of overflowing the count byte.
            if (r.count == kLongestRun) {
                o += endRun(r, o);
                r.count = 0;
            }
            continue;
        }
        o += endRun(r, o);
        // Literal stretch: bytes other than 0x80 that are not followed by
        // two more of themselves go out as they are.
        while (i + 2 < n && in[i] != kEscape && !(in[i] == in[i + 1] && in[i] == in[i + 2]))
            *o++ = in[i++];
        // The stretch above needs two bytes of lookahead, so a byte near the end of the input
        // opens a run here, which the next row can extend.
        r.value = in[i];
        r.count = 1;
        i++;
    }
    *run = r;
    return size_t(o - out);
}

void SunEncoder::count(const uint8_t *row) {
    toLine(row, line_.data());
    // A line of isolated 0x80 bytes doubles in size; the tail bytes leave room for the run carried
    // over from the row before. The output itself is discarded, only its size counts.
    scratch_.resize(2 * lineBytes_ + kTailBytes);
    counted_ += encode(line_.data(), lineBytes_, &countRun_, scratch_.data());
}

Status SunEncoder::choose() {
    uint8_t tail[kTailBytes];
    // The last run is still open after the final count(), so its bytes are added before the
    // lengths are compared. On a tie, Portable stays with plain lines.
    if (mayEncode_) counted_ += endRun(countRun_, tail);
    countRun_ = Run{};
    bool encoded = encoding_ == Encoding::Rle ||
                   (mayEncode_ && encoding_ == Encoding::Portable && counted_ < rawLength());
    type_ = encoded ? kRasTypeByteEncoded : kRasTypeStandard;
    uint64_t length = encoded ? counted_ : rawLength();
    if (length > 0xffffffffu) return Status(Code::EncodedTooLarge, int64_t(length));
    length_ = uint32_t(length);
    written_ = 0;
    // The counting pass may have set this already; from here it reflects the rows written.
    dropped_ = false;
    return {};
}

// Needs choose() first, for the type and length. The caller's buffer must hold 32 bytes plus the
// colour map.
void SunEncoder::header(uint8_t *out) const {
    put32(out, kSunMagic);
    put32(out + 4, width_);
    put32(out + 8, height_);
    put32(out + 12, uint32_t(depth_));
    put32(out + 16, length_);
    put32(out + 20, uint32_t(type_));
    put32(out + 24, map_.empty() ? 0u : uint32_t(kRasMapEqualRgb));
    put32(out + 28, uint32_t(map_.size()));
    if (!map_.empty()) memcpy(out + 32, map_.data(), map_.size());
}

// The result can be 0 for an encoded row that merely extends the open run. An encoded row needs
// the same room as in count(), a plain one lineBytes_.
size_t SunEncoder::putRow(const uint8_t *row, uint8_t *out) {
    size_t n;
    if (type_ == kRasTypeByteEncoded) {
        toLine(row, line_.data());
        n = encode(line_.data(), lineBytes_, &writeRun_, out);
    } else {
        toLine(row, out);
        n = lineBytes_;
    }
    written_ += n;
    return n;
}

// Must follow the last putRow(), or an encoded stream lacks its final run and falls short of the
// header's length. For plain lines no run is open and nothing is written.
size_t SunEncoder::finish(uint8_t *out) {
    size_t n = endRun(writeRun_, out);
    writeRun_ = Run{};
    written_ += n;
    return n;
}

}  // namespace ras
