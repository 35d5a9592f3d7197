/*
 * Writes and reads TIFF through libtiff, with callbacks in place of libtiff's own file access.
 * TiffWriter is used in the order begin, then nextRow and putRow for each row, then finish;
 * libtiff's writes arrive in put, which sends them to the OutFile, or to a spool file when the
 * output cannot be rewritten. TiffReader accepts just the layouts that TiffWriter makes and passes
 * their rows to a sink. In both classes the first libtiff message is kept as the reason for a
 * failure, and warnings count as failures too.
 */
#include "write_tiff.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <tiffio.h>

#include "picture_reader.h"

namespace rashost {

namespace {

// Strips of about this many bytes (at least a row).
constexpr size_t kStripBytes = size_t(64) << 10;

// Gray, palette indices and bits all have a single sample for each pixel.
int samplesOf(PixelKind kind) {
    return kind == PixelKind::Rgba ? 4 : kind == PixelKind::Rgb ? 3 : 1;
}

// Bits of a sample in the file: one-bit indices are widened to four.
int tiffBits(const RowFormat &rows) {
    if (rows.kind == PixelKind::Bit) return 1;
    // Indices of fewer than four bits are stored in four, and those of more than four in eight.
    if (rows.kind == PixelKind::Index) return rows.bits <= 4 ? 4 : 8;
    return 8;
}

// Rounds up to whole bytes: 5 indices of 4 bits are 20 bits, and (20 + 7) / 8 gives 3 bytes. The
// sum is done in 64 bits, so a wide picture does not overflow it.
uint64_t tiffRowBytes(uint32_t width, const RowFormat &rows) {
    return (uint64_t(width) * uint64_t(samplesOf(rows.kind)) * uint64_t(tiffBits(rows)) + 7) / 8;
}

// An RGB row of 1000 pixels is 3000 bytes, so a strip takes 65536 / 3000 = 21 rows. The result is
// at least 1, even for a row longer than a strip or a height of 0, and needsBigTiff can divide by
// it.
uint32_t rowsPerStrip(uint64_t rowBytes, uint32_t height) {
    uint64_t rows = std::max<uint64_t>(1, kStripBytes / std::max<uint64_t>(1, rowBytes));
    return uint32_t(std::min<uint64_t>(rows, std::max<uint32_t>(height, 1)));
}

// Failure is sticky: once failed_ is set, nextRow gives null, and putRow, finish and put refuse to
// go on. libtiff may report trouble only through onMessage, so the methods test failed_ as well as
// the return values.
class TiffWriter : public ImageWriter {
public:
    TiffWriter(OutFile *out, TiffCompression compression)
        : out_(out), compression_(compression) {}
    ~TiffWriter() override {
        failed_ = true;  // what TIFFCleanup would still flush goes nowhere
        if (tif_) TIFFCleanup(tif_);
        if (spool_ >= 0) close(spool_);
    }

    bool begin(uint32_t width, uint32_t height, const RowFormat &rows) override {
        rows_ = rows;
        width_ = width;
        height_ = height;
        // Settled before the file is opened, because classic TIFF and BigTIFF have different
        // headers and the open mode picks one.
        big_ = needsBigTiff(width, height, rows, compression_);
        if (!out_->canRewrite()) {
            // A pipe: the file is made aside and copied out at the end.
            FILE *f = tmpfile();
            if (!f) return fail(ras::Message(ras::Code::SpoolNotMade, {}, {strerror(errno)}));
            // The file from tmpfile has no lasting name and lives as long as a descriptor is open
            // on it. The duplicate keeps it after fclose; the destructor closes the duplicate.
            spool_ = dup(fileno(f));
            fclose(f);
            if (spool_ < 0) return fail(ras::Message(ras::Code::SpoolNotMade, {}, {strerror(errno)}));
        }
        TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
        if (!opts) return fail(ras::Code::LibraryNoMemory);
        // Handlers set for this handle alone bring messages to this object instead of libtiff's
        // global handlers.
        TIFFOpenOptionsSetErrorHandlerExtR(opts, onMessage, this);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, onMessage, this);
        // The mode letters are w for write, 8 for BigTIFF and l for little-endian. The open may
        // already call onWrite and onSeek, so the spool has to be ready by now.
        tif_ = TIFFClientOpenExt("output", big_ ? "w8l" : "wl", this, onRead, onWrite, onSeek,
                                 onClose, onSize, onMap, onUnmap, opts);
        TIFFOpenOptionsFree(opts);
        if (!tif_) return fail(ras::Code::TiffNotStarted);

        const int bits = tiffBits(rows);
        const int samples = samplesOf(rows.kind);
        // With MINISWHITE a set bit is black, so one-bit rows go out without being inverted.
        const uint16_t photometric = rows.kind == PixelKind::Bit     ? PHOTOMETRIC_MINISWHITE
                                     : rows.kind == PixelKind::Gray  ? PHOTOMETRIC_MINISBLACK
                                     : rows.kind == PixelKind::Index ? PHOTOMETRIC_PALETTE
                                                                     : PHOTOMETRIC_RGB;
        const uint16_t compression = compression_ == TiffCompression::Lzw ? COMPRESSION_LZW
                                     : compression_ == TiffCompression::Deflate
                                         ? COMPRESSION_ADOBE_DEFLATE
                                         : COMPRESSION_NONE;
        rowBytes_ = size_t(tiffRowBytes(width, rows));
        // The chain stops at the first field refused. TIFFSetField takes variable arguments, so
        // each value must have the type its tag expects, hence the casts. Compression has to be
        // set before the predictor further down, since that tag exists only once the LZW or
        // Deflate codec is chosen.
        bool ok = TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, width) &&
                  TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, height) &&
                  TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, uint16_t(bits)) &&
                  TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples)) &&
                  TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric) &&
                  TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression) &&
                  TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip(rowBytes_, height)) &&
                  TIFFSetField(tif_, TIFFTAG_XRESOLUTION, 1.0) &&
                  TIFFSetField(tif_, TIFFTAG_YRESOLUTION, 1.0) &&
                  TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) &&
                  TIFFSetField(tif_, TIFFTAG_SOFTWARE, "rashost " RASHOST_VERSION);
        // Compressed gray and colour samples are stored as differences from
        // the pixel to their left (Predictor 2), which LZW and Deflate take
        // far better on photographs; indices and bits stay as they are.
        if (ok && compression != COMPRESSION_NONE && bits == 8 && rows.kind != PixelKind::Index)
            ok = TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // RGB photometric accounts for three samples, so the fourth must be declared. It is
        // unassociated alpha: the colours are not multiplied by it.
        if (ok && rows.kind == PixelKind::Rgba) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            ok = TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
        }
        if (ok && rows.kind == PixelKind::Index) {
            // 2^bits entries, those past the picture's colours black.
            const size_t entries = size_t(1) << bits;
            // The table always has 16 or 256 entries, even for a picture of 1 or 2 bits, since its
            // indices are widened. An empty palette or one too long for the table is refused.
            if (rows.palette.empty() || rows.palette.size() > entries)
                return fail(ras::Code::PaletteBits);
            std::vector<uint16_t> r(entries, 0), g(entries, 0), b(entries, 0);
            for (size_t i = 0; i < rows.palette.size(); i++) {
                // Spreads 8 bits over 16: 0x12 becomes 0x1212 and 255 becomes 65535. TiffReader's
                // shift by 8 gives back the exact value.
                r[i] = uint16_t(rows.palette[i].r * 257u);
                g[i] = uint16_t(rows.palette[i].g * 257u);
                b[i] = uint16_t(rows.palette[i].b * 257u);
            }
            // libtiff copies the three arrays, so they may go at the end of this block.
            ok = TIFFSetField(tif_, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        if (!ok) return fail(ras::Code::TiffFieldRefused);
        widen_ = rows.kind == PixelKind::Index && rows.bits < 4;
        // Sized for rows as the caller packs them, which for narrow indices is less than a row in
        // the file: 10 indices of 2 bits are 3 bytes here and 5 bytes in row_.
        in_.resize(widen_ ? (size_t(width) * size_t(rows.bits) + 7) / 8 : rowBytes_);
        if (widen_) row_.resize(rowBytes_);
        // An estimate from the uncompressed rows plus some room for the directory. With a spool
        // the OutFile gets nothing until finish, so it is not told.
        if (spool_ < 0) out_->expectSize(uint64_t(rowBytes_) * height + 4096);
        return !failed_;
    }

    // Gives the same buffer each time, to be filled anew before each putRow.
    uint8_t *nextRow() override { return tif_ && !failed_ ? in_.data() : nullptr; }

    bool putRow() override {
        if (!tif_ || failed_) return false;
        uint8_t *row = in_.data();
        if (widen_) {
            // Indices of 1 or 2 bits, most significant first, into nibbles.
            const int bits = rows_.bits;
            const unsigned mask = (1u << bits) - 1;
            // Needed because the loop joins two nibbles into a byte with OR; bits of the row
            // before would otherwise remain.
            std::fill(row_.begin(), row_.end(), 0);
            for (uint32_t x = 0; x < width_; x++) {
                size_t bit = size_t(x) * size_t(bits);
                // With 2 bits and x = 5, bit is 10: byte 1, shifted right by 8 - 2 - 2 = 4. As x
                // is odd, the index goes to the low nibble of row_[2]; an even x takes the high
                // one.
                unsigned v = (in_[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
                row_[x >> 1] |= uint8_t(v << ((x & 1) ? 0 : 4));
            }
            row = row_.data();
        }
        // Rows go in strictly from the top, as y_ is moved on here alone; a compressed strip can
        // only be written in order.
        if (TIFFWriteScanline(tif_, row, y_++, 0) < 0) return fail(ras::Code::TiffRowNotWritten);
        return !failed_;
    }

    bool finish() override {
        if (!tif_ || failed_) return false;
        // TIFFFlush writes the last strip and the directory; then the handle
        // is freed without writing anything more.
        if (!TIFFFlush(tif_)) return fail(ras::Code::TiffDirectoryNotWritten);
        TIFFCleanup(tif_);
        // Keeps the destructor from freeing the handle a second time, and makes later calls of
        // nextRow and putRow fail.
        tif_ = nullptr;
        if (failed_) return false;
        // Only now is the spooled file complete, with its header pointing to the directory, so it
        // can be copied out from front to back.
        if (spool_ >= 0) return copySpool();
        return !out_->failed();
    }

    Error error() const override {
        // The OutFile's error comes first: when a write fails there, libtiff's message is only a
        // consequence of it.
        return out_->failed() ? out_->error() : Error{kExitOutput, message_};
    }
    ras::Message note() const override {
        ras::Message m;
        if (big_) {
            m.code = ras::Code::WrittenAsBigTiff;
            m.n[0] = width_;
            m.n[1] = height_;
        }
        return m;
    }

private:
    bool failed() const { return failed_ || out_->failed(); }
    bool fail(const ras::Status &why) {
        failed_ = true;
        // Only the first reason is kept; later ones tend to follow from it.
        if (message_.empty()) message_ = ras::text(why);
        return false;
    }

    // Writes at pos_: over bytes already written, then zeros up to pos_
    // where libtiff seeked past the end, then at the end.
    tmsize_t put(const uint8_t *data, size_t size) {
        // Returning -1 tells libtiff that the write failed. This also stops anything that
        // TIFFCleanup would flush from the destructor.
        if (failed()) return -1;
        const size_t total = size;
        if (spool_ >= 0) {
            while (size) {
                // Writes at any position without a seek, and the system fills a gap past the end
                // with zeros, so the spool needs none of the steps below. The loop goes on after
                // short writes.
                ssize_t n = pwrite(spool_, data, size, off_t(pos_));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    fail(ras::Message(ras::Code::SpoolWriteError, {}, {strerror(errno)}));
                    return -1;
                }
                data += n;
                size -= size_t(n);
                pos_ += uint64_t(n);
            }
            end_ = std::max(end_, pos_);
            return tmsize_t(total);
        }
        // With pos_ 4, end_ 8 and 10 bytes to put, the first 4 are rewritten in place and the
        // other 6 are appended, which makes end_ 14.
        if (pos_ < end_) {
            size_t n = size_t(std::min<uint64_t>(size, end_ - pos_));
            if (!out_->rewrite(pos_, data, n)) return -1;
            data += n;
            size -= n;
            pos_ += n;
        }
        static const uint8_t zeros[16] = {};
        // The OutFile can only append at its end, so a gap has to be filled: from end_ 8 to pos_
        // 21 that takes 13 zeros, at most 16 in one write.
        while (end_ < pos_) {
            size_t n = size_t(std::min<uint64_t>(sizeof zeros, pos_ - end_));
            if (!out_->write(zeros, n)) return -1;
            end_ += n;
        }
        // Here pos_ equals end_ whenever bytes are left, so appending puts them at the right
        // place.
        if (size) {
            if (!out_->write(data, size)) return -1;
            pos_ += size;
            end_ = pos_;
        }
        return tmsize_t(total);
    }

    bool copySpool() {
        std::vector<uint8_t> buf(size_t(1) << 20);
        // Copies up to end_, in pieces of at most 1 MiB. A read that gives nothing before end_
        // means the spool is shorter than what was put, and counts as a failure.
        for (uint64_t at = 0; at < end_;) {
            ssize_t n = pread(spool_, buf.data(), size_t(std::min<uint64_t>(buf.size(), end_ - at)),
                              off_t(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(ras::Code::SpoolNotRead);
            if (!out_->write(buf.data(), size_t(n))) return false;
            at += uint64_t(n);
        }
        return !out_->failed();
    }

    static tmsize_t onRead(thandle_t, void *, tmsize_t) { return 0; }
    static tmsize_t onWrite(thandle_t h, void *data, tmsize_t size) {
        return static_cast<TiffWriter *>(h)->put(static_cast<const uint8_t *>(data),
                                                    size_t(size));
    }
    static toff_t onSeek(thandle_t h, toff_t off, int whence) {
        auto *self = static_cast<TiffWriter *>(h);
        uint64_t base = whence == SEEK_CUR ? self->pos_ : whence == SEEK_END ? self->end_ : 0;
        // The sum is unsigned and wraps, so a negative offset works too: -4 from 100 gives 96.
        // Moving past the end writes nothing until the next put.
        self->pos_ = base + off;
        return self->pos_;
    }
    // The OutFile belongs to the caller and the spool to the destructor, so nothing is closed
    // here.
    static int onClose(thandle_t) { return 0; }
    static toff_t onSize(thandle_t h) { return static_cast<TiffWriter *>(h)->end_; }
    // Returning 0 says that mapping is not available.
    static int onMap(thandle_t, void **, toff_t *) { return 0; }
    static void onUnmap(thandle_t, void *, toff_t) {}
    // Serves errors and warnings alike, so a warning fails the output as well. Text past 255
    // characters is cut off; returning 1 keeps libtiff from calling its global handler too.
    static int onMessage(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
        char text[256];
        vsnprintf(text, sizeof text, fmt, ap);
        static_cast<TiffWriter *>(user)->fail(ras::Message(ras::Code::TiffMessage, {}, {text}));
        return 1;
    }

    OutFile *out_;
    TiffCompression compression_;
    TIFF *tif_ = nullptr;
    RowFormat rows_;
    uint32_t width_ = 0, height_ = 0, y_ = 0;
    size_t rowBytes_ = 0;
    bool widen_ = false;
    bool big_ = false;
    std::vector<uint8_t> in_, row_;
    int spool_ = -1;
    uint64_t pos_ = 0, end_ = 0;  // libtiff's position and the output's size
    bool failed_ = false;
    std::string message_;
};

// Reads through pread on the input's descriptor, which it leaves open.
class TiffReader : public PictureReader {
public:
    explicit TiffReader(const Input &input) : input_(input) {}

    // Opens a new libtiff handle each time and starts from offset 0, so the same reader can be run
    // for more than one pass.
    bool read(PictureSink *sink, Error *error) override {
        // Must be empty at the start, as run takes any text in it for a failure. A warning given
        // during the open therefore ends the read at the first row.
        message_.clear();
        TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
        if (!opts) return error->fail(kExitInput, ras::Code::LibraryNoMemory);
        TIFFOpenOptionsSetErrorHandlerExtR(opts, onMessage, this);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, onMessage, this);
        pos_ = 0;
        // The m in the mode turns memory mapping off, so all data comes through onRead.
        TIFF *tif = TIFFClientOpenExt("input", "rm", this, onRead, onWrite, onSeek, onClose, onSize,
                                      onMap, onUnmap, opts);
        TIFFOpenOptionsFree(opts);
        if (!tif) return error->fail(kExitInput, ras::Message(ras::Code::BadTiff, {}, {message_}));
        bool ok = run(tif, sink, error);
        TIFFClose(tif);
        return ok;
    }

private:
    bool run(TIFF *tif, PictureSink *sink, Error *error) {
        uint32_t w = 0, h = 0;
        // TIFFGetField leaves a variable alone when its tag is absent, so these start values stand
        // in that case. The Defaulted calls give the standard's default instead.
        uint16_t bits = 0, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        ras::SourceImage &im = image_;
        // Cleared because a second pass would otherwise add its palette after that of the first.
        im = ras::SourceImage{};
        im.width = w;
        im.height = h;
        bool known = planar == PLANARCONFIG_CONTIG;
        if (photometric == PHOTOMETRIC_MINISWHITE && bits == 1 && samples == 1) {
            im.kind = ras::SourceKind::Bit;
        } else if (photometric == PHOTOMETRIC_MINISBLACK && bits == 8 && samples == 1) {
            im.kind = ras::SourceKind::Gray;
        } else if (photometric == PHOTOMETRIC_PALETTE && (bits == 4 || bits == 8) && samples == 1) {
            // These point into memory that the handle owns and are used only while it is open.
            uint16_t *r, *g, *b;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) known = false;
            im.kind = ras::SourceKind::Index;
            im.indexBits = bits;
            // Takes the high byte of each 16-bit entry. All 16 or 256 entries are read, including
            // the black ones the writer adds past the picture's colours.
            for (size_t i = 0; known && i < (size_t(1) << bits); i++)
                im.palette.push_back({uint8_t(r[i] >> 8), uint8_t(g[i] >> 8), uint8_t(b[i] >> 8)});
        } else if (photometric == PHOTOMETRIC_RGB && bits == 8 && (samples == 3 || samples == 4)) {
            im.kind = samples == 4 ? ras::SourceKind::Rgba : ras::SourceKind::Rgb;
        } else {
            known = false;
        }
        if (!known || !w || !h) return error->fail(kExitInput, ras::Code::TiffKind);
        // TIFFReadScanline fills a whole scanline by libtiff's own reckoning. Unless it equals the
        // size used for row_, the read could run past the buffer.
        if (size_t(TIFFScanlineSize(tif)) != ras::sourceRowBytes(im))
            return error->fail(kExitInput, ras::Code::TiffRowSize);
        if (!sink->begin(im, error)) return false;
        row_.assign(ras::sourceRowBytes(im), 0);
        for (uint32_t y = 0; y < h; y++) {
            // A row can be returned as read while the decoder has complained, so the message is
            // tested as well as the result.
            if (TIFFReadScanline(tif, row_.data(), y, 0) != 1 || !message_.empty())
                return error->fail(kExitInput, ras::Message(ras::Code::BadTiff, {}, {message_}));
            if (!sink->row(row_.data(), error)) return false;
        }
        return true;
    }

    static tmsize_t onRead(thandle_t h, void *data, tmsize_t size) {
        auto *self = static_cast<TiffReader *>(h);
        ssize_t n;
        // Reads at the reader's own position, so the descriptor's shared offset is neither used
        // nor moved. At the end of the file it gives 0, on an error -1.
        do n = pread(self->input_.fd(), data, size_t(size), off_t(self->pos_));
        while (n < 0 && errno == EINTR);
        if (n > 0) self->pos_ += uint64_t(n);
        return n;
    }
    static tmsize_t onWrite(thandle_t, void *, tmsize_t) { return -1; }
    static toff_t onSeek(thandle_t h, toff_t off, int whence) {
        auto *self = static_cast<TiffReader *>(h);
        uint64_t base = whence == SEEK_CUR   ? self->pos_
                        : whence == SEEK_END ? self->input_.size()
                                             : 0;
        // As in the writer, unsigned wrapping makes negative offsets work.
        self->pos_ = base + off;
        return self->pos_;
    }
    static int onClose(thandle_t) { return 0; }
    static toff_t onSize(thandle_t h) { return static_cast<TiffReader *>(h)->input_.size(); }
    static int onMap(thandle_t, void **, toff_t *) { return 0; }
    static void onUnmap(thandle_t, void *, toff_t) {}
    static int onMessage(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
        char text[256];
        vsnprintf(text, sizeof text, fmt, ap);
        auto *self = static_cast<TiffReader *>(user);
        // Keeps the first message, the one nearest to the cause.
        if (self->message_.empty()) self->message_ = text;
        return 1;
    }

    const Input &input_;
    uint64_t pos_ = 0;
    ras::SourceImage image_;
    std::vector<uint8_t> row_;
    std::string message_;
};

}  // namespace

// Does not touch the input yet, so it cannot fail; a file that is not a TIFF is reported by read.
std::unique_ptr<PictureReader> openTiff(const Input &input, Error *) {
    return std::make_unique<TiffReader>(input);
}

// Tells before writing whether the file could outgrow the 32-bit offsets of classic TIFF. It goes
// by the worst case, so a picture that compresses well may still become a BigTIFF. An RGB picture
// of 32000 by 32000 is 3,072,000,000 bytes: uncompressed it stays classic, while LZW's allowance
// of half as much again makes 4,608,000,000, past the limit of 4,294,967,295.
bool needsBigTiff(uint32_t width, uint32_t height, const RowFormat &rows,
                  TiffCompression compression) {
    const uint64_t data = tiffRowBytes(width, rows) * height;
    // Rounds up, so a last strip that is not full counts: 50 rows in strips of 21 give (50 + 20) /
    // 21 = 3.
    const uint64_t strips = (uint64_t(height) + rowsPerStrip(tiffRowBytes(width, rows), height) - 1) /
                            rowsPerStrip(tiffRowBytes(width, rows), height);
    // The most the strips may take: LZW's codes of up to 12 bits may stand
    // for single bytes, Deflate adds a little to each strip.
    const uint64_t most = compression == TiffCompression::Lzw       ? data + data / 2
                          : compression == TiffCompression::Deflate ? data + data / 1000 + strips * 64
                                                                    : data;
    // With the directory, its offset and count of each strip.
    return most + strips * 8 + 4096 > 0xFFFFFFFFull;
}

// Nothing is written until begin. The writer keeps the pointer without owning it, so out must
// outlive it.
std::unique_ptr<ImageWriter> makeTiffWriter(OutFile *out, TiffCompression compression) {
    return std::make_unique<TiffWriter>(out, compression);
}

}  // namespace rashost
