/*
 * Turns rows of pixels into PNM, PAM or PNG bytes and hands them to an OutFile. makeWriter picks
 * the writer for a format. It is then driven in a fixed order: begin() with the size and row
 * format, nextRow() and putRow() in pairs for each row, and finish() at the end. The PNM and PAM
 * writers fill rows in the OutFile's own buffer where they can, while PNG rows go through a strip
 * encoder whose compressed output comes back through a callback. The writers here never commit the
 * OutFile: success from finish() leaves that to whoever owns it.
 */
#include "output.h"

#include <string.h>

#include <algorithm>

#include "host/core/account.h"

#ifdef RASHOST_HAVE_TIFF
#include "write_tiff.h"
#endif

#ifdef RASHOST_HAVE_PNG
#include <png.h>

#include "host/png/strips.h"
#endif

namespace rashost {

// Bits per sample, not per pixel: rows.bits counts only for indexed and gray rows, and RGB and
// RGBA are fixed at 8.
int pngBits(const RowFormat &rows) {
    return rows.kind == PixelKind::Bit                                  ? 1
           : rows.kind == PixelKind::Index || rows.kind == PixelKind::Gray ? rows.bits
                                                                           : 8;
}

// begin() uses this same shape for the encoder, so it has to agree with the IHDR written there.
// The grayAlpha flag is looked at for every kind but RGB and RGBA, so it must be clear for indexed
// rows, which have one sample per pixel.
ras::png::RowShape pngRowShape(uint32_t width, uint32_t height, const RowFormat &rows) {
    const size_t samples = rows.kind == PixelKind::Rgba  ? 4
                           : rows.kind == PixelKind::Rgb ? 3
                           : rows.grayAlpha              ? 2
                                                         : 1;
    const size_t bits = size_t(pngBits(rows));
    ras::png::RowShape shape;
    shape.width = width;
    shape.height = height;
    // Rounded up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes, and 10 RGB pixels
    // give (240 + 7) / 8 = 30.
    shape.rowBytes = (size_t(width) * samples * bits + 7) / 8;
    // PNG filters work on the distance in bytes to the pixel on the left, which counts as 1 when
    // pixels are smaller than a byte: 1-bit gray gives max(1, 0) = 1, RGB gives 3.
    shape.bpp = unsigned(std::max<size_t>(1, samples * bits / 8));
    return shape;
}

// ---------------------------------------------------------------- writers

namespace {

// PBM, PGM and PPM: the binary forms P4, P5 and P6, whose rows are exactly
// the rows of the three kinds.
class PnmWriter : public ImageWriter {
public:
    explicit PnmWriter(OutFile *out) : out_(out) {}
    bool begin(uint32_t width, uint32_t height, const RowFormat &rows) override {
        const PixelKind kind = rows.kind;
        // Every kind but Bit and Gray is taken as three bytes per pixel under a P6 header, so the
        // rows must then be RGB.
        rowBytes_ = kind == PixelKind::Bit ? (size_t(width) + 7) / 8
                    : kind == PixelKind::Gray ? size_t(width) : size_t(width) * 3;
        char head[64];
        int n = kind == PixelKind::Bit
                    ? snprintf(head, sizeof head, "P4\n%u %u\n", width, height)
                    : snprintf(head, sizeof head, "P%c\n%u %u\n255\n",
                               kind == PixelKind::Gray ? '5' : '6', width, height);
        // For 10 by 10 gray pixels the header takes 13 bytes and the rows 100, so 113 are
        // announced. The product is made in 64 bits so that large pictures do not wrap.
        out_->expectSize(uint64_t(n) + uint64_t(rowBytes_) * height);
        return out_->write(head, size_t(n));
    }
    // The rows are the file's rows: they are converted into the output
    // buffer.
    uint8_t *nextRow() override { return out_->reserve(rowBytes_); }
    // Takes the bytes that nextRow() reserved. Without this call the end of the output does not
    // move, and the next row would land on the same place.
    bool putRow() override {
        out_->advance(rowBytes_);
        return !out_->failed();
    }
    // The last rows may still sit in the OutFile's buffer here, so a write error can yet turn up
    // when it is committed.
    bool finish() override { return !out_->failed(); }
    Error error() const override { return out_->error(); }

private:
    OutFile *out_;
    size_t rowBytes_ = 0;
};

// PAM: BLACKANDWHITE (one byte per pixel, 0 black, 1 white), GRAYSCALE,
// RGB or RGB_ALPHA, maxval 1 or 255.
class PamWriter : public ImageWriter {
public:
    explicit PamWriter(OutFile *out) : out_(out) {}
    bool begin(uint32_t width, uint32_t height, const RowFormat &rows) override {
        const PixelKind kind = rows.kind;
        width_ = width;
        kind_ = kind;
        const char *tuple = kind == PixelKind::Bit    ? "BLACKANDWHITE"
                            : kind == PixelKind::Gray ? "GRAYSCALE"
                            : kind == PixelKind::Rgba ? "RGB_ALPHA"
                                                      : "RGB";
        int depth = kind == PixelKind::Rgb ? 3 : kind == PixelKind::Rgba ? 4 : 1;
        int maxval = kind == PixelKind::Bit ? 1 : 255;
        char head[160];
        int n = snprintf(head, sizeof head,
                         "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                         width, height, depth, maxval, tuple);
        rowBytes_ = size_t(width) * size_t(depth);
        if (kind == PixelKind::Bit) packed_.resize((size_t(width) + 7) / 8);
        out_->expectSize(uint64_t(n) + uint64_t(rowBytes_) * height);
        return out_->write(head, size_t(n));
    }
    // Gray and colour rows are the file's rows; bilevel rows are unpacked
    // to a byte per pixel.
    uint8_t *nextRow() override {
        // Bilevel rows arrive with eight pixels to a byte but leave with one byte each, so they
        // need a buffer of their own; room in the output is reserved only in putRow().
        return kind_ == PixelKind::Bit ? packed_.data() : out_->reserve(rowBytes_);
    }
    bool putRow() override {
        if (kind_ == PixelKind::Bit) {
            uint8_t *o = out_->reserve(rowBytes_);
            if (!o) return false;
            const uint8_t *row = packed_.data();
            // The leftmost pixel is the highest bit, and a set bit is black, which PAM writes as
            // 0: the byte 0xA0 becomes 0, 1, 0, 1, 1, 1, 1, 1.
            for (uint32_t x = 0; x < width_; x++) o[x] = ((row[x >> 3] << (x & 7)) & 0x80) ? 0 : 1;
        }
        out_->advance(rowBytes_);
        return !out_->failed();
    }
    bool finish() override { return !out_->failed(); }
    Error error() const override { return out_->error(); }

private:
    OutFile *out_;
    uint32_t width_ = 0;
    size_t rowBytes_ = 0;
    PixelKind kind_ = PixelKind::Gray;
    std::vector<uint8_t> packed_;
};

#ifdef RASHOST_HAVE_PNG
// Counted in pixels and compared with "less than": 999 by 1000 is encoded without the thread pool,
// 1000 by 1000 with it.
constexpr uint64_t kSmallPicture = 1000000;

// PNG: libpng writes the signature, IHDR, PLTE and IEND; the image data is
// the strip encoder's stream, each strip one IDAT chunk.  Bilevel rows are
// 1-bit gray, inverted (PNG's 0 is black); gray rows of rows.bits bits
// (gray and alpha of 8 with rows.grayAlpha); RGB and RGBA of 8; indexed
// rows at rows.bits with their colours as PLTE (and their alpha as tRNS).
// libpng reports errors by longjmp, so every method that calls it sets the
// jump point first and keeps no object with a destructor alive across the
// calls.
class PngWriter : public ImageWriter {
public:
    PngWriter(OutFile *out, const PngSettings &settings) : out_(out), settings_(settings) {}
    ~PngWriter() override {
        encoder_.reset();  // before the rows it may still be reading
        // The encoder's callback writes through png_, so this comes after the encoder is gone.
        // info_ may still be null when begin() stopped early, which libpng accepts.
        if (png_) png_destroy_write_struct(&png_, &info_);
    }

    bool begin(uint32_t width, uint32_t height, const RowFormat &rows) override {
        const PixelKind kind = rows.kind;
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (!png_) return fail(ras::Code::LibraryNoMemory);
        info_ = png_create_info_struct(png_);
        if (!info_) return fail(ras::Code::LibraryNoMemory);
        // An error in any libpng call below comes back here a second time; onError has by then
        // recorded the message and set failed_, so returning false is enough.
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_write_fn(png_, this, onWrite, onFlush);
        const ras::png::RowShape shape = pngRowShape(width, height, rows);
        const int bits = pngBits(rows);
        int color = kind == PixelKind::Rgb     ? PNG_COLOR_TYPE_RGB
                    : kind == PixelKind::Rgba  ? PNG_COLOR_TYPE_RGB_ALPHA
                    : kind == PixelKind::Index ? PNG_COLOR_TYPE_PALETTE
                    : rows.grayAlpha           ? PNG_COLOR_TYPE_GRAY_ALPHA
                                               : PNG_COLOR_TYPE_GRAY;
        png_set_IHDR(png_, info_, width, height, bits, color, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (kind == PixelKind::Index) {
            // A palette must fit the index depth, at most 16 colours at 4 bits for example. With
            // depths up to 8 this also keeps the copy within the 256 entries of plte.
            if (rows.palette.empty() || rows.palette.size() > (size_t(1) << bits))
                return fail(ras::Code::PaletteBits);
            png_color plte[256];
            for (size_t i = 0; i < rows.palette.size(); i++)
                plte[i] = {rows.palette[i].r, rows.palette[i].g, rows.palette[i].b};
            png_set_PLTE(png_, info_, plte, int(rows.palette.size()));
            if (!rows.paletteAlpha.empty())
                png_set_tRNS(png_, info_, rows.paletteAlpha.data(), int(rows.paletteAlpha.size()),
                             nullptr);
        }
        // Writes the signature and the chunks that precede the image data, so the header, palette
        // and transparency must all be set before it.
        png_write_info(png_, info_);
        invert_ = kind == PixelKind::Bit;
        rowBytes_ = shape.rowBytes;
        // A small picture: the threads would cost more than they save.
        const bool small = uint64_t(width) * height < kSmallPicture;
        // The callback holds this object's address, so the writer must stay where it is while the
        // encoder lives.
        encoder_ = std::make_unique<ras::png::StripEncoder>(
            shape, settings_.stream, small ? nullptr : settings_.pool,
            [this](const uint8_t *data, size_t size) { return writeIdat(data, size); },
            settings_.inFlight);
        return true;
    }
    // A begin() that failed may have left encoder_ null; failed_ is set on each of those paths and
    // keeps it from being used.
    uint8_t *nextRow() override { return png_ && !failed_ ? encoder_->nextRow() : nullptr; }
    bool putRow() override {
        if (!png_ || failed_) return false;
        if (invert_) {
            // Relies on the encoder giving the same row again until putRow() is called. Whole
            // bytes are inverted, 0xA0 to 0x5F, unused bits at the end of the row included.
            uint8_t *row = encoder_->nextRow();
            for (size_t i = 0; i < rowBytes_; i++) row[i] = uint8_t(~row[i]);
        }
        if (!encoder_->putRow()) return encoderFailed();
        return true;
    }
    bool finish() override {
        if (!png_ || failed_) return false;
        // Has the encoder deliver its remaining data first, since no IDAT may follow IEND.
        if (!encoder_->finish()) return encoderFailed();
        if (setjmp(png_jmpbuf(png_))) return false;
        // Written as a bare chunk because png_write_end() would stop with an error: libpng does
        // not count IDAT chunks sent through png_write_chunk() as image data.
        png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
        return !out_->failed();
    }
    Error error() const override {
        // The file's own error comes first, as it carries the system's reason where libpng would
        // only say "write failed".
        return out_->failed() ? out_->error() : Error{kExitOutput, message_};
    }

private:
    // A failure in the table's words, or in libpng's or zlib's own.
    bool fail(const ras::Status &why) { return fail(ras::text(why)); }
    bool fail(const std::string &words) {
        failed_ = true;
        // Only the first message is kept. When a write fails, onError records it, and the
        // encoderFailed() that follows does not replace it.
        if (message_.empty()) message_ = words;
        return false;
    }
    bool encoderFailed() {
        // An empty error string means the encoder has no words of its own, so the general write
        // failure stands in.
        return *encoder_->error() ? fail(std::string(encoder_->error())) : fail(ras::Code::WriteFailed);
    }
    bool writeIdat(const uint8_t *data, size_t size) {
        // The jump point set in begin() ended with that call, and jumping into a function that has
        // returned is undefined, so each call sets a new one.
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IDAT"), data, size);
        return !out_->failed();
    }
    static void onError(png_structp png, png_const_charp msg) {
        auto *self = static_cast<PngWriter *>(png_get_error_ptr(png));
        // The temporary string is destroyed at the end of this statement, before the jump, which
        // would skip its destructor. libpng does not allow this handler to return.
        self->fail(std::string(msg));
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
    static void onWrite(png_structp png, png_bytep data, png_size_t size) {
        auto *self = static_cast<PngWriter *>(png_get_io_ptr(png));
        // Turns a failed write into a libpng error, which ends the current call through onError at
        // the latest jump point.
        if (!self->out_->write(data, size)) png_error(png, "write failed");
    }
    // Nothing to do: the OutFile does its own buffering and writes the rest on commit.
    static void onFlush(png_structp) {}

    OutFile *out_;
    PngSettings settings_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::unique_ptr<ras::png::StripEncoder> encoder_;
    size_t rowBytes_ = 0;
    bool invert_ = false;
    bool failed_ = false;
    std::string message_;
};
#endif

}  // namespace

// Null means that no writer here serves the format: Ras, or TIFF or PNG when built without their
// libraries, so the result must be checked. The writer keeps `out` without owning it, so the file
// must outlive it.
std::unique_ptr<ImageWriter> makeWriter(Format format, OutFile *out, const PngSettings &png,
                                        TiffCompression tiff) {
    switch (format) {
    case Format::Tiff:
#ifdef RASHOST_HAVE_TIFF
        return makeTiffWriter(out, tiff);
#else
        (void)tiff;
        return nullptr;
#endif
    case Format::Png:
#ifdef RASHOST_HAVE_PNG
        return std::make_unique<PngWriter>(out, png);
#else
        (void)png;
        return nullptr;
#endif
    case Format::Pam: return std::make_unique<PamWriter>(out);
    case Format::Ras: return nullptr;  // write_ras.h
    // The remaining formats share one writer, which chooses P4, P5 or P6 by the kind of the rows
    // and not by the format asked for.
    default: return std::make_unique<PnmWriter>(out);
    }
}

}  // namespace rashost
