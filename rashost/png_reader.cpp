// PNG through libpng: gray, gray with alpha, RGB, RGBA and palette at every
// bit depth, with or without tRNS.  1-bit gray becomes bilevel rows (its
// tRNS the transparent bit); 2- and
// 4-bit gray is widened to 8 bits; 16-bit samples are reduced to 8 bits,
// rounding; tRNS becomes an alpha channel (gray, RGB) or the palette's
// alpha.  A file cut short or with a bad checksum is refused.  Rows are read
// one at a time, except in an interlaced file, which is read whole, and so
// refused before it is when larger than kWholePictureLimit or than its IDAT
// chunks can inflate to.  Text chunks and suggested palettes are skipped.
#include "picture_reader.h"

#include "host/core/picture_limit.h"

#ifdef RASHOST_HAVE_PNG

#include <errno.h>
#include <png.h>
#include <string.h>
#include <unistd.h>

#include <csetjmp>

namespace rashost {
namespace {

using ras::SourceKind;

// The most an interlaced picture, which is read whole, may take: the
// default limit of a picture the GTK loader and the Qt plugin make.
constexpr uint64_t kWholePictureLimit = ras::kPictureLimitMiB << 20;
// What deflate's bytes can inflate to at most, per byte (about 1032 to 1).
constexpr uint64_t kMostInflated = 1032;

// The bytes of the file's IDAT chunks, from their headers alone (the
// signature's 8 bytes first, then length, type, data and CRC each).
uint64_t idatBytes(int fd) {
    uint64_t total = 0;
    uint64_t at = 8;
    for (;;) {
        uint8_t head[8];
        if (pread(fd, head, sizeof head, off_t(at)) != ssize_t(sizeof head)) break;
        uint64_t length = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 |
                          uint64_t(head[2]) << 8 | head[3];
        if (memcmp(head + 4, "IDAT", 4) == 0) total += length;
        if (memcmp(head + 4, "IEND", 4) == 0) break;
        at += 12 + length;
    }
    return total;
}

// libpng's state over one reading of the file; libpng ends its errors with
// longjmp, so nothing here needs a destructor between setjmp and the end.
struct PngRead {
    int fd = -1;
    uint64_t offset = 0;
    int readErrno = 0;
    char message[256] = {};
    png_structp png = nullptr;
    png_infop info = nullptr;

    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }

    static void onError(png_structp png, png_const_charp text) {
        auto *self = static_cast<PngRead *>(png_get_error_ptr(png));
        snprintf(self->message, sizeof self->message, "%s", text);
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
    static void onRead(png_structp png, png_bytep data, png_size_t size) {
        auto *self = static_cast<PngRead *>(png_get_io_ptr(png));
        while (size) {
            ssize_t n = pread(self->fd, data, size, off_t(self->offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) self->readErrno = errno;
                png_error(png, n < 0 ? "cannot read" : "the file is cut short");
            }
            data += n;
            size -= size_t(n);
            self->offset += uint64_t(n);
        }
    }
};

class PngReader : public PictureReader {
public:
    explicit PngReader(int fd) : fd_(fd) {}

    bool read(PictureSink *sink, Error *error) override {
        notes_.clear();
        PngRead r;
        r.fd = fd_;
        r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, PngRead::onError,
                                       PngRead::onWarning);
        if (r.png) r.info = png_create_info_struct(r.png);
        if (!r.png || !r.info) return error->fail(kExitInput, ras::Code::PngCannotStart);
        if (run(r, sink, error)) return true;
        // A stop of the sink has set *error already; a libpng error has not.
        return error->fail(kExitInput,
                           r.readErrno ? ras::Message(ras::Code::CannotRead, {}, {strerror(r.readErrno)})
                                       : ras::Message(ras::Code::BadPng, {}, {r.message}));
    }

private:

    // The reading itself; false after a libpng error (r.message) or a stop
    // of the sink (*error set).
    bool run(PngRead &r, PictureSink *sink, Error *error) {
        if (setjmp(png_jmpbuf(r.png))) return false;
        png_set_read_fn(r.png, &r, PngRead::onRead);
        png_set_crc_action(r.png, PNG_CRC_DEFAULT, PNG_CRC_DEFAULT);
        // Text and suggested palettes are never used: passed over without
        // being read into memory, however large they say they are.
        static const png_byte kUnused[] = "tEXt\0zTXt\0iTXt\0sPLT";
        png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kUnused, 4);
        png_read_info(r.png, r.info);
        png_uint_32 w = png_get_image_width(r.png, r.info);
        png_uint_32 h = png_get_image_height(r.png, r.info);
        int depth = png_get_bit_depth(r.png, r.info);
        int colour = png_get_color_type(r.png, r.info);
        bool trns = png_get_valid(r.png, r.info, PNG_INFO_tRNS);
        // Kept in members, not locals: libpng's longjmp skips destructors.
        ras::SourceImage &im = image_;
        im = ras::SourceImage{};
        im.width = w;
        im.height = h;
        switch (colour) {
        case PNG_COLOR_TYPE_PALETTE: {
            im.kind = SourceKind::Index;
            im.indexBits = depth;
            png_colorp plte = nullptr;
            int entries = 0;
            png_get_PLTE(r.png, r.info, &plte, &entries);
            for (int i = 0; i < entries; i++)
                im.palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
            if (trns) {
                png_bytep alpha = nullptr;
                int n = 0;
                png_get_tRNS(r.png, r.info, &alpha, &n, nullptr);
                im.paletteAlpha.assign(alpha, alpha + n);
            }
            break;
        }
        case PNG_COLOR_TYPE_GRAY:
            if (trns && depth == 1) {
                // Bilevel still: the transparent level rides along.
                png_color_16p key = nullptr;
                png_get_tRNS(r.png, r.info, nullptr, nullptr, &key);
                png_set_invert_mono(r.png);  // 1 black
                im.kind = SourceKind::Bit;
                im.transparentBit = key ? ((key->gray & 1) ? 0 : 1) : -1;
            } else if (trns) {
                png_set_tRNS_to_alpha(r.png);
                if (depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
                im.kind = SourceKind::GrayAlpha;
            } else if (depth == 1) {
                png_set_invert_mono(r.png);  // 1 black
                im.kind = SourceKind::Bit;
            } else {
                if (depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
                im.kind = SourceKind::Gray;
            }
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: im.kind = SourceKind::GrayAlpha; break;
        case PNG_COLOR_TYPE_RGB:
            if (trns) png_set_tRNS_to_alpha(r.png);
            im.kind = trns ? SourceKind::Rgba : SourceKind::Rgb;
            break;
        default: im.kind = SourceKind::Rgba; break;
        }
        const bool wide = depth == 16;
        int passes = png_set_interlace_handling(r.png);
        png_read_update_info(r.png, r.info);
        size_t pngRow = png_get_rowbytes(r.png, r.info);
        if (passes > 1) {
            // Read whole: refused before anything is set aside when larger
            // than a picture may be, or than its data can inflate to.
            const uint64_t bytes = uint64_t(pngRow) * h;
            const uint64_t idat = idatBytes(fd_);
            if (bytes > kWholePictureLimit || bytes > idat * kMostInflated) {
                const int64_t mib = int64_t((bytes + (1u << 20) - 1) >> 20);
                return error->fail(kExitInput,
                                   bytes > kWholePictureLimit
                                       ? ras::Status(ras::Code::InterlacedTooLarge, mib,
                                                     int64_t(kWholePictureLimit >> 20))
                                       : ras::Status(ras::Code::InterlacedBeyondData, mib,
                                                     int64_t(idat)));
            }
        }
        if (wide) notes_.push_back(ras::text(ras::Message(ras::Code::SamplesReduced, {16})));
        if (!sink->begin(im, error)) return false;
        row_.resize(ras::sourceRowBytes(im));
        if (passes > 1) {
            // Interlaced: the passes fill the whole picture before any row is whole.
            whole_.assign(pngRow * h, 0);
            rows_.resize(h);
            for (png_uint_32 y = 0; y < h; y++) rows_[y] = whole_.data() + pngRow * y;
            png_read_image(r.png, rows_.data());
            for (png_uint_32 y = 0; y < h; y++)
                if (!give(sink, rows_[y], wide, error)) return false;
        } else {
            raw_.resize(pngRow);
            for (png_uint_32 y = 0; y < h; y++) {
                png_read_row(r.png, raw_.data(), nullptr);
                if (!give(sink, raw_.data(), wide, error)) return false;
            }
        }
        png_read_end(r.png, nullptr);
        return true;
    }

    bool give(PictureSink *sink, const uint8_t *pngRow, bool wide, Error *error) {
        if (!wide) return sink->row(pngRow, error);
        for (size_t i = 0; i < row_.size(); i++)
            row_[i] = ras::sampleTo8(uint32_t(pngRow[2 * i]) << 8 | pngRow[2 * i + 1], 65535);
        return sink->row(row_.data(), error);
    }

    int fd_;
    ras::SourceImage image_;
    std::vector<uint8_t> row_, raw_, whole_;
    std::vector<png_bytep> rows_;
};

}  // namespace

std::unique_ptr<PictureReader> openPng(const Input &input, Error *) {
    return std::make_unique<PngReader>(input.fd());
}

}  // namespace rashost

#else

namespace rashost {
std::unique_ptr<PictureReader> openPng(const Input &, Error *error) {
    error->fail(kExitInput, ras::Code::InputNotBuiltIn);
    return nullptr;
}
}  // namespace rashost

#endif
