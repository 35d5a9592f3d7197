/*
 * Computes SHA-256 digests of files' bytes and of pictures' pixels. Pixel rows are first brought
 * into one RGBA form, so the digest does not depend on how the pixels were stored. During a
 * decode, DigestSink passes the delivered lines to DecodedDigest, whose picture builder fills one
 * reused row buffer that is hashed as each row is done. The calls go begin, lines, finish.
 */
#include "digest.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace rashost {

std::string Sha256::hex() {
    uint8_t d[SHA256_DIGEST_SIZE];
    // A second call without new data in between therefore gives the digest of empty input, not the
    // same one again.
    sha256_digest(&ctx_, sizeof d, d);  // also starts again
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool fdSha256(int fd, uint64_t size, std::string *hex, Error *error) {
    std::vector<uint8_t> buf(size_t(1) << 20);
    Sha256 sha;
    for (uint64_t at = 0; at < size;) {
        ssize_t n = pread(fd, buf.data(), size_t(std::min<uint64_t>(buf.size(), size - at)),
                          off_t(at));
        if (n < 0 && errno == EINTR) continue;
        // Reaching the end before size bytes is a failure too, so a digest never covers only part
        // of the requested range.
        if (n <= 0) return error->fail(kExitInput, n < 0 ? strerror(errno) : "the file became shorter");
        sha.add(buf.data(), size_t(n));
        at += uint64_t(n);
    }
    *hex = sha.hex();
    return true;
}

bool fileSha256(const std::string &path, std::string *hex, Error *error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error->fail(kExitInput, strerror(errno));
    off_t size = lseek(fd, 0, SEEK_END);
    // With a negative size fdSha256 is not called, so errno still holds lseek's reason below.
    bool ok = size >= 0 && fdSha256(fd, uint64_t(size), hex, error);
    if (size < 0) error->fail(kExitInput, strerror(errno));
    close(fd);
    return ok;
}

void toRgba(const uint8_t *row, const ras::SourceImage &image, uint8_t *o, bool opaque) {
    const uint32_t width = image.width;
    for (uint32_t x = 0; x < width; x++, o += 4) {
        switch (image.kind) {
        case ras::SourceKind::Bit: {
            // A set bit is black, the leftmost pixel being the high bit: x = 10 takes row[1] and
            // shifts it left by 2, which brings bit 0x20 to 0x80.
            uint8_t v = (row[x >> 3] << (x & 7)) & 0x80 ? 0 : 255;
            o[0] = o[1] = o[2] = v;
            o[3] = 255;
            break;
        }
        case ras::SourceKind::Gray:
            o[0] = o[1] = o[2] = row[x];
            o[3] = 255;
            break;
        case ras::SourceKind::GrayAlpha:
            o[0] = o[1] = o[2] = row[2 * size_t(x)];
            o[3] = row[2 * size_t(x) + 1];
            break;
        case ras::SourceKind::Index: {
            const unsigned bits = unsigned(image.indexBits);
            const size_t bit = size_t(x) * bits;
            // Indices are packed from the high bits down and must not straddle bytes. With 4 bits,
            // x = 3 starts at bit 12, so row[1] is shifted by 0 and masked with 15.
            unsigned i = (row[bit >> 3] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            ras::Rgb8 c = i < image.palette.size() ? image.palette[i] : ras::Rgb8{0, 0, 0};
            o[0] = c.r;
            o[1] = c.g;
            o[2] = c.b;
            o[3] = i < image.paletteAlpha.size() ? image.paletteAlpha[i] : 255;
            break;
        }
        case ras::SourceKind::Rgb:
            memcpy(o, row + 3 * size_t(x), 3);
            o[3] = 255;
            break;
        case ras::SourceKind::Rgba:
            memcpy(o, row + 4 * size_t(x), 4);
            break;
        }
        // Comes last so that it overrides alpha from the row or the palette.
        if (opaque) o[3] = 255;
    }
}

void PixelDigest::add(const uint8_t *row, const ras::SourceImage &image, bool opaque) {
    rgba_.resize(size_t(image.width) * 4);
    toRgba(row, image, rgba_.data(), opaque);
    sha_.add(rgba_.data(), rgba_.size());
    rows_++;
}

void PixelDigest::add(const uint8_t *row, ras::PixelKind kind, uint32_t width) {
    // The same rows as a picture read of that kind (Index is never given).
    ras::SourceImage image;
    image.width = width;
    image.kind = kind == ras::PixelKind::Bit    ? ras::SourceKind::Bit
                 : kind == ras::PixelKind::Gray ? ras::SourceKind::Gray
                 : kind == ras::PixelKind::Rgb  ? ras::SourceKind::Rgb
                                                : ras::SourceKind::Rgba;
    add(row, image);
}

bool DecodedDigest::begin(const ras::ImageLayout &layout, const ras::PixelOptions &pixels,
                          Error *error) {
    kind_ = pixels.alpha && layout.depth == 32 ? ras::PixelKind::Rgba : ras::PixelKind::Rgb;
    width_ = layout.width;
    // row() hands out this same buffer for each row, so rowDone() has to hash it before the next
    // one is filled.
    row_.assign(size_t(width_) * (kind_ == ras::PixelKind::Rgba ? 4 : 3), 0);
    const ras::Status begun = builder_.begin(layout, kind_, pixels, false, this);
    return begun.ok() || error->fail(kExitInput, begun);
}

std::string DecodedDigest::finish(bool lastLineIncomplete) {
    // The builder finishes first, as rows it completes here still reach the digest through
    // rowDone().
    builder_.finish(lastLineIncomplete);
    return digest_.hex();
}

bool DigestSink::begin(const Report &report, ras::DecodeContext &, Error *) {
    Error unused;
    // A failure only leaves started_ false: the decode goes on, line() ignores the data and
    // finish() returns an empty string.
    started_ = report.imageInfoSeen && digest_.begin(report.layout(), pixels_, &unused);
    return true;
}

}  // namespace rashost
