/*
 * Checks an output by reading it back and comparing a hash of each row with the hash taken when
 * the row was written. A writer calls begin once and add for each row; check then syncs the
 * temporary file, opens it with the reader for its format and drives that reader into a
 * VerifySink. Both sides turn rows into 8-bit RGBA before hashing, so the file may store the
 * pixels in another layout. The row order matters, since hashes are matched by position.
 */
#include "verify.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "decode.h"
#include "digest.h"
#include "picture_reader.h"
#ifdef RASHOST_HAVE_TIFF
#include "write_tiff.h"
#endif

namespace rashost {

// Only the fields that the chosen kind needs are filled; the others keep the defaults of
// SourceImage. The palette is copied, so the image does not depend on rows afterwards.
ras::SourceImage imageOfRows(uint32_t width, uint32_t height, const RowFormat &rows) {
    ras::SourceImage im;
    im.width = width;
    im.height = height;
    switch (rows.kind) {
    case PixelKind::Bit: im.kind = ras::SourceKind::Bit; break;
    case PixelKind::Rgb: im.kind = ras::SourceKind::Rgb; break;
    case PixelKind::Rgba: im.kind = ras::SourceKind::Rgba; break;
    case PixelKind::Index:
        im.kind = ras::SourceKind::Index;
        im.indexBits = rows.bits;
        im.palette = rows.palette;
        im.paletteAlpha = rows.paletteAlpha;
        break;
    case PixelKind::Gray:
        if (rows.grayAlpha) {
            im.kind = ras::SourceKind::GrayAlpha;
        } else if (rows.bits >= 8) {
            im.kind = ras::SourceKind::Gray;
        } else {  // levels of fewer bits: their gray through a palette
            im.kind = ras::SourceKind::Index;
            im.indexBits = rows.bits;
            // The highest level: two bits give 3, so the loop adds four palette entries, for
            // levels 0 to 3.
            const uint32_t top = (1u << rows.bits) - 1;
            for (uint32_t v = 0; v <= top; v++) {
                uint8_t g = ras::sampleTo8(v, top);
                im.palette.push_back({g, g, g});
            }
        }
        break;
    }
    return im;
}

// Takes eight bytes at a time, then the rest singly: a row of 3 pixels is 12 bytes, one word and
// four single bytes. The size is mixed into the start value, so rows of different lengths start
// differently. Words are read in the machine's byte order, which is enough for hashes made and
// compared in one run.
uint64_t rowHash(const uint8_t *p, size_t size) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ size;
    for (; size >= 8; p += 8, size -= 8) {
        uint64_t w;
        // Copied rather than read through a cast pointer, as p need not be aligned for a 64-bit
        // load.
        memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    for (; size; p++, size--) h = (h ^ *p) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

// Must come before the first add, which relies on rgba_ having four bytes for each pixel. Clearing
// rows_ lets the object be used again.
void RowHashes::begin(const ras::SourceImage &image, bool opaque) {
    image_ = image;
    opaque_ = opaque;
    rows_.clear();
    rows_.reserve(image.height);
    rgba_.resize(size_t(image.width) * 4);
}

void RowHashes::add(const uint8_t *row) {
    toRgba(row, image_, rgba_.data(), opaque_);
    rows_.push_back(rowHash(rgba_.data(), rgba_.size()));
}

// Compares the rows read back with the hashes; the first difference is kept.
class VerifySink : public PictureSink {
public:
    explicit VerifySink(const RowHashes &hashes) : hashes_(hashes) {}
    bool begin(const ras::SourceImage &image, Error *error) override {
        image_ = image;
        y_ = 0;
        // Tested before any row, so that both sides hash buffers of the same length.
        if (image.width != hashes_.image_.width || image.height != hashes_.image_.height) {
            // Kept here as well as in error, so that check can tell a mismatch from a failure of
            // the reader itself.
            why_ = ras::Status(ras::Code::NotVerifiedSize, image.width, image.height,
                               hashes_.image_.width, hashes_.image_.height);
            return error->fail(kExitOutput, why_);
        }
        rgba_.resize(size_t(image.width) * 4);
        return true;
    }
    bool row(const uint8_t *row, Error *error) override {
        toRgba(row, image_, rgba_.data(), hashes_.opaque_);
        // Rows past the last hash are not compared, only counted; check then finds that the counts
        // differ. The message numbers rows from 1.
        if (y_ < hashes_.rows_.size() && rowHash(rgba_.data(), rgba_.size()) != hashes_.rows_[y_]) {
            why_ = ras::Status(ras::Code::NotVerifiedRow, y_ + 1, int64_t(hashes_.rows_.size()));
            return error->fail(kExitOutput, why_);
        }
        y_++;
        return true;
    }
    const ras::Status &why() const { return why_; }
    uint32_t rows() const { return y_; }

private:
    const RowHashes &hashes_;
    ras::SourceImage image_;
    std::vector<uint8_t> rgba_;
    uint32_t y_ = 0;
    ras::Status why_;
};

bool RowHashes::check(OutFile *out, Format format, const ras::Filter *filter, Error *failed) const {
    auto fail = [&](const ras::Status &why) { return failed->fail(kExitOutput, why); };
    auto unread = [&](const Error &error) {
        return fail(ras::Message(ras::Code::NotVerifiedUnread, {}, {error.message}));
    };
    if (!out->sync()) return fail(ras::Message(ras::Code::NotVerified, {}, {out->error().message}));
    const std::string path = out->temporaryPath();
    // The XOR with a nonzero value always changes the byte. A size of -1 (not opened) or 0 (empty)
    // skips the change, and a file of one byte has its only byte changed.
    if (getenv("RASHOST_TEST_VERIFY_FAULT")) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        off_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
        uint8_t b = 0;
        if (size > 0 && pread(fd, &b, 1, size / 2) == 1) {
            b ^= 0x5a;
            (void)!pwrite(fd, &b, 1, size / 2);
        }
        if (fd >= 0) close(fd);
    }
    Input input;
    Error error;
    if (!input.open(path, &error)) return unread(error);
    std::unique_ptr<PictureReader> reader;
    if (format == Format::Tiff) {
#ifdef RASHOST_HAVE_TIFF
        reader = openTiff(input, &error);
#endif
    } else if (format == Format::Ras) {
        if (!filter) return fail(ras::Code::NotVerifiedNoFilter);
        ReadOptions read;
        read.pad = PadMode::First;
        // Alpha is asked for just when the hashes were taken with it, so both sides treat it
        // alike.
        read.alpha = !opaque_;
        reader = openPicture(*filter, input, read, &error);
    } else if (format == Format::Png) {
        reader = openPng(input, &error);
    } else {
        reader = openPnm(input, &error);
    }
    if (!reader) return unread(error);
    VerifySink sink(*this);
    // If the sink holds no reason of its own, the reader failed and its message is passed on;
    // otherwise the sink's mismatch is reported.
    if (!reader->read(&sink, &error)) return sink.why().ok() ? unread(error) : fail(sink.why());
    // A file that ends early but reads without error passes each row comparison, so the count is
    // needed too.
    if (sink.rows() != rows_.size())
        return fail(ras::Status(ras::Code::NotVerifiedRows, sink.rows(), int64_t(rows_.size())));
    return true;
}

}  // namespace rashost
