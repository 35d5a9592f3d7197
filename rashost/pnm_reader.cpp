// PBM, PGM, PPM (P1 to P6, plain and raw) and PAM (P7).  Samples of a maxval
// other than 255 are scaled to 8 bits, rounding; PAM's BLACKANDWHITE (0
// black) becomes bilevel rows (1 black).  A file whose pixels end early is
// refused.
#include <errno.h>
#include <string.h>

#include <array>
#include <cctype>
#include <string>

#include "picture_reader.h"
#include "read_buffer.h"

namespace rashost {
namespace {

using ras::SourceKind;

// Decodes netpbm pictures of types P1 to P7 into rows of a SourceImage and hands them one at a
// time to a PictureSink. The header is parsed twice: openPnm() does it to refuse a bad file early,
// and read() repeats it on its own ReadBuffer, which leaves that buffer at the first pixel. Both
// header forms end in finishHeader(), which fixes the size, maxval_ and scale_ that the row code
// relies on. A row then comes from plainRow() for text samples, from toRow() for raw samples that
// need changing, or straight from the read buffer.
class PnmReader : public PictureReader {
public:
    PnmReader(int fd, uint64_t size) : fd_(fd), size_(size) {}

    // Reads the header; false with *error set (an input error).
    bool header(ReadBuffer &in, Error *error) {
        if (in.get() != 'P') return error->fail(kExitInput, ras::Code::NotNetpbm);
        int m = in.get();
        if (m < '1' || m > '7') return error->fail(kExitInput, ras::Code::NotNetpbm);
        magic_ = m - '0';
        plain_ = magic_ <= 3;
        if (magic_ == 7) return pamHeader(in, error);
        // P1 and P4 carry no maxval field, so the 1 set here stands for them and passes the range
        // check in finishHeader().
        uint32_t w, h, maxval = 1;
        if (!number(in, &w) || !number(in, &h) ||
            (magic_ != 1 && magic_ != 4 && !number(in, &maxval)))
            return error->fail(kExitInput, ras::Code::NetpbmHeaderCut);
        // Exactly one white space byte separates a raw header from its pixels. Calling skipSpace()
        // here would also swallow pixel bytes that happen to equal a space, a newline or '#'.
        if (!plain_ && !isspace(in.get()))
            return error->fail(kExitInput, ras::Code::NetpbmHeaderNoSpace);
        channels_ = magic_ == 3 || magic_ == 6 ? 3 : 1;
        image_.kind = magic_ == 1 || magic_ == 4   ? SourceKind::Bit
                      : channels_ == 3             ? SourceKind::Rgb
                                                   : SourceKind::Gray;
        return finishHeader(w, h, maxval, error);
    }

    bool read(PictureSink *sink, Error *error) override {
        ReadBuffer in(fd_);
        // Cleared so that a repeated read does not list the same note twice.
        notes_.clear();
        if (!header(in, error)) return false;
        if (maxval_ > 255)
            notes_.push_back(ras::text(ras::Message(ras::Code::SamplesReduced, {bits(maxval_)})));
        const size_t samples = size_t(image_.width) * channels_;
        const size_t sampleBytes = maxval_ > 255 ? 2 : 1;
        // Pixels that the file is too short for are refused before any row
        // is made room for: a header alone must not cost a picture's memory.
        const uint64_t rowIn = magic_ == 4 ? ras::sourceRowBytes(image_) : samples * sampleBytes;
        // Held at 0 when the position has reached or passed the size, since the unsigned
        // subtraction would otherwise wrap to a huge remainder.
        const uint64_t left = size_ > in.position() ? size_ - in.position() : 0;
        // finishHeader() and the depth check leave no width or channel count of 0, so rowIn is
        // never 0 here. For a P6 file 100 wide with maxval 65535, rowIn is 100 * 3 * 2 = 600; with
        // 1500 bytes left only 2 rows are whole, and a height of 3 is refused.
        if (!plain_ && left / rowIn < image_.height)
            return error->fail(kExitInput, ras::Status(ras::Code::PixelsEndAfter,
                                                       int64_t(left / rowIn), image_.height));
        if (plain_ && left < uint64_t(samples) * image_.height)  // a digit a sample at least
            return error->fail(kExitInput, ras::Status(ras::Code::PixelsEndBefore, image_.height));
        if (!sink->begin(image_, error)) return false;
        row_.resize(ras::sourceRowBytes(image_));
        for (uint32_t y = 0; y < image_.height; y++) {
            const uint8_t *row = row_.data();
            if (plain_) {
                if (!plainRow(in, samples)) return cutShort(in, error, y);
            } else if (image_.kind == SourceKind::Bit && magic_ == 4) {
                row = in.take(row_.size());  // packed as the writer takes it
                if (!row) return cutShort(in, error, y);
            } else {
                const uint8_t *s = in.take(samples * sampleBytes);
                if (!s) return cutShort(in, error, y);
                // Bytes of maxval 255 need no scaling, so the sink gets the read buffer's own
                // bytes and row_ stays unused.
                if (maxval_ == 255 && !blackAndWhite_) row = s;  // as they are
                else toRow(s, samples);
            }
            if (!sink->row(row, error)) return false;
        }
        return true;
    }

private:
    // A read error recorded by the buffer takes precedence over the message about missing pixels;
    // y is the number of rows the sink already has.
    bool cutShort(ReadBuffer &in, Error *error, uint32_t y) {
        if (in.error().set()) return error->fail(in.error());
        return error->fail(kExitInput, ras::Status(ras::Code::PixelsEndAfter, y, image_.height));
    }
    // Counts the binary digits of maxval for the note about reduced samples: 1023 gives 10, 65535
    // gives 16.
    static unsigned bits(uint32_t maxval) {
        unsigned b = 0;
        while (maxval >> b) b++;
        return b;
    }

    // Skips white space and comments (# to the end of the line).
    static void skipSpace(ReadBuffer &in) {
        for (int c = in.peek(); c >= 0; c = in.peek()) {
            // The inner loop consumes the line end too, and stops at the end of the file, where
            // the outer loop's peek() ends as well.
            if (c == '#') {
                while (c >= 0 && c != '\n' && c != '\r') c = in.get();
            } else if (isspace(c)) {
                in.get();
            } else {
                return;
            }
        }
    }
    // Reads an unsigned decimal after optional space and comments; false when there is no digit or
    // the value exceeds 32 bits. The character after the last digit is only peeked at, which
    // leaves the separator for header() to check.
    static bool number(ReadBuffer &in, uint32_t *out) {
        skipSpace(in);
        uint64_t v = 0;
        int digits = 0;
        for (int c = in.peek(); c >= '0' && c <= '9'; c = in.peek()) {
            in.get();
            v = v * 10 + uint64_t(c - '0');
            // Tested after each digit, so v is below 2^32 before every multiplication and the
            // 64-bit arithmetic cannot overflow: 4294967295 passes, 4294967296 is refused.
            if (v > 0xffffffffu) return false;
            digits++;
        }
        *out = uint32_t(v);
        return digits > 0;
    }

    // Reads keyword lines up to ENDHDR, in any order; a repeated keyword replaces the earlier
    // value and an unknown one is ignored. Fields that never appear stay 0 and are refused
    // afterwards, the depth here and the others in finishHeader().
    bool pamHeader(ReadBuffer &in, Error *error) {
        uint32_t w = 0, h = 0, depth = 0, maxval = 0;
        std::string tuple;
        for (;;) {
            // One line: a keyword and its value.
            std::string line;
            int c;
            while ((c = in.get()) >= 0 && c != '\n') line += char(c);
            // Even the ENDHDR line must end in a newline, because the pixels start right after it.
            if (c < 0) return error->fail(kExitInput, ras::Code::PamNoEndhdr);
            size_t at = line.find_first_not_of(" \t\r");
            // This also passes over what is left of the "P7" line, since header() has consumed
            // only its two characters.
            if (at == std::string::npos || line[at] == '#') continue;
            size_t end = line.find_first_of(" \t\r", at);
            std::string key = line.substr(at, end == std::string::npos ? end : end - at);
            std::string value;
            if (end != std::string::npos) {
                size_t v = line.find_first_not_of(" \t\r", end);
                if (v != std::string::npos) value = line.substr(v);
                while (!value.empty() && isspace(static_cast<unsigned char>(value.back())))
                    value.pop_back();
            }
            if (key == "ENDHDR") break;
            uint32_t *field = key == "WIDTH"    ? &w
                              : key == "HEIGHT" ? &h
                              : key == "DEPTH"  ? &depth
                              : key == "MAXVAL" ? &maxval
                                                : nullptr;
            if (field) {
                char *e = nullptr;
                unsigned long n = strtoul(value.c_str(), &e, 10);
                // *e is not zero when anything follows the digits, so "16 20" is refused rather
                // than read as 16.
                if (value.empty() || *e || n > 0xffffffffu)
                    return error->fail(kExitInput, ras::Code::PamFieldNotNumber);
                *field = uint32_t(n);
            } else if (key == "TUPLTYPE") {
                tuple = value;
            }
        }
        channels_ = depth;
        // The tuple type matters only for this case. Otherwise the depth alone picks the kind, so
        // BLACKANDWHITE with a maxval of 255 is read as gray.
        if (tuple == "BLACKANDWHITE" && depth == 1 && maxval == 1) {
            image_.kind = SourceKind::Bit;
            blackAndWhite_ = true;
        } else if (depth == 1) {
            image_.kind = SourceKind::Gray;
        } else if (depth == 2) {
            image_.kind = SourceKind::GrayAlpha;
        } else if (depth == 3) {
            image_.kind = SourceKind::Rgb;
        } else if (depth == 4) {
            image_.kind = SourceKind::Rgba;
        } else {
            return error->fail(kExitInput,
                               ras::Message(ras::Code::PamDepth, {depth},
                                            {tuple.empty() ? "no tuple type" : tuple}));
        }
        return finishHeader(w, h, maxval, error);
    }

    bool finishHeader(uint32_t w, uint32_t h, uint32_t maxval, Error *error) {
        if (w == 0 || h == 0)
            return error->fail(kExitInput, ras::Status(ras::Code::PictureEmpty, w, h));
        if (maxval == 0 || maxval > 65535)
            return error->fail(kExitInput, ras::Code::MaxvalRange);
        image_.width = w;
        image_.height = h;
        maxval_ = maxval;
        // All 256 entries are filled whatever maxval is, so any byte of a raw row can index the
        // table. Samples of two bytes do not use it.
        for (uint32_t v = 0; v < 256; v++) scale_[v] = ras::sampleTo8(v, maxval);
        return true;
    }

    // Samples (1 or 2 bytes each) to the row: scaled, or packed as bits.
    void toRow(const uint8_t *s, size_t samples) {
        uint8_t *out = row_.data();
        // These rows hold one byte a pixel, unlike P4's, and are packed here with the leftmost
        // pixel in the highest bit. A 0 at x = 10 sets 0x80 >> 2 = 0x20 in out[1]. The row is
        // zeroed first because bits are only ever added, and row_ still holds the previous row.
        if (blackAndWhite_) {
            memset(out, 0, row_.size());
            for (size_t x = 0; x < samples; x++)
                if (s[x] == 0) out[x / 8] |= uint8_t(0x80 >> (x % 8));  // 0 is black
        } else if (maxval_ > 255) {
            for (size_t x = 0; x < samples; x++)
                out[x] = ras::sampleTo8(uint32_t(s[2 * x]) << 8 | s[2 * x + 1], maxval_);
        } else {
            for (size_t x = 0; x < samples; x++) out[x] = scale_[s[x]];
        }
    }

    // One row of a plain file.
    bool plainRow(ReadBuffer &in, size_t samples) {
        uint8_t *out = row_.data();
        if (magic_ == 1) {  // 0 and 1, spaces optional
            memset(out, 0, row_.size());
            for (size_t x = 0; x < samples; x++) {
                skipSpace(in);
                // Taken one character at a time because digits may touch: "0110" is four pixels
                // here, while number() would read it as one value.
                int c = in.get();
                if (c != '0' && c != '1') return false;
                if (c == '1') out[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
            return true;
        }
        for (size_t x = 0; x < samples; x++) {
            uint32_t v;
            if (!number(in, &v)) return false;
            out[x] = ras::sampleTo8(v, maxval_);
        }
        return true;
    }

    int fd_;
    uint64_t size_;
    int magic_ = 0;
    bool plain_ = false;
    bool blackAndWhite_ = false;
    // Samples a pixel: 1 or 3 from the P1 to P6 type, or PAM's DEPTH of 1 to 4.
    uint32_t channels_ = 1;
    uint32_t maxval_ = 255;
    ras::SourceImage image_;
    std::array<uint8_t, 256> scale_{};
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<PictureReader> openPnm(const Input &input, Error *error) {
    auto reader = std::make_unique<PnmReader>(input.fd(), input.size());
    ReadBuffer in(input.fd());
    // This parse only validates, so that a malformed header fails on opening; its buffer is
    // dropped, and read() sets the same members again.
    if (!reader->header(in, error)) return nullptr;
    return reader;
}

}  // namespace rashost
