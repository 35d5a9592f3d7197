// Fixity: SHA-256 (nettle) of files and of pictures' pixels.
//
// The pixel digest is the SHA-256 of the picture's rows as 8-bit RGBA, top
// to bottom, four bytes a pixel and nothing between the rows: gray levels
// repeated in red, green and blue, a colour map's entries for its indices,
// alpha 255 unless the pad byte of a 32-bit picture is kept as alpha
// (--alpha, where it varies and the output has alpha), with the pad byte's
// place as --pad or the pixels decide it.  Missing lines count as the
// zero bytes they are padded with.  It stays the same however the pixels
// are stored, so it is what a migration keeps.
#pragma once

#include <nettle/sha2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode.h"
#include "host/core/account.h"
#include "host/core/encoder.h"

namespace rashost {

class Sha256 {
public:
    Sha256() { sha256_init(&ctx_); }
    void add(const void *data, size_t size) {
        sha256_update(&ctx_, size, static_cast<const uint8_t *>(data));
    }
    // The digest in lower-case hex; the object starts again.
    std::string hex();

private:
    sha256_ctx ctx_;
};

// The SHA-256 of `size` bytes of the open file `fd` from its start, or of
// the file at `path`; false with *error set (an input error) when it cannot be read.
bool fdSha256(int fd, uint64_t size, std::string *hex, Error *error);
bool fileSha256(const std::string &path, std::string *hex, Error *error);

// A row of `image` as 8-bit RGBA (width * 4 bytes at out): gray repeated,
// indices through the palette (beyond it black, alpha from paletteAlpha),
// with `opaque` alpha 255 whatever the row holds.
void toRgba(const uint8_t *row, const ras::SourceImage &image, uint8_t *out, bool opaque = false);

// The pixel digest of rows given one at a time, in any of the forms rashost
// makes or reads them.
class PixelDigest {
public:
    // Rows of Bit, Gray, Rgb or Rgba pixels.
    void add(const uint8_t *row, ras::PixelKind kind, uint32_t width);
    // Rows of a picture read (picture_reader.h); with `opaque`, alpha 255.
    void add(const uint8_t *row, const ras::SourceImage &image, bool opaque = false);
    uint32_t rows() const { return rows_; }
    std::string hex() { return sha_.hex(); }

private:
    std::vector<uint8_t> rgba_;
    Sha256 sha_;
    uint32_t rows_ = 0;
};

// The pixel digest of a Sun raster picture as its lines are delivered:
// its own picture builder (the pixel rules, the height, the padding of
// missing lines) makes RGB or RGBA rows of it.
class DecodedDigest : private ras::RowTarget {
public:
    // False with *error set (an input error: a refusal or a kind the image
    // cannot take).
    bool begin(const ras::ImageLayout &layout, const ras::PixelOptions &pixels, Error *error);
    bool line(const uint8_t *line, uint32_t lineSize) { return builder_.line(line, lineSize); }
    std::string finish(bool lastLineIncomplete);

private:
    uint8_t *row(uint32_t) override { return row_.data(); }
    bool rowDone(uint32_t) override {
        digest_.add(row_.data(), kind_, width_);
        return true;
    }

    ras::PictureBuilder builder_;
    ras::PixelKind kind_ = ras::PixelKind::Rgb;
    uint32_t width_ = 0;
    std::vector<uint8_t> row_;
    PixelDigest digest_;
};

// The pixel digest of a file decoded through the filter with these pixel
// options (the pad byte's place decided): a LineConsumer for decodeFile.
class DigestSink : public LineConsumer {
public:
    explicit DigestSink(const ras::PixelOptions &pixels) : pixels_(pixels) {}
    bool begin(const Report &report, ras::DecodeContext &context, Error *error) override;
    bool line(const uint8_t *line, uint32_t lineSize, Error *) override {
        if (started_) digest_.line(line, lineSize);
        return true;
    }
    // After the pass: the digest, empty when the picture was not described.
    std::string finish(bool lastLineIncomplete) {
        return started_ ? digest_.finish(lastLineIncomplete) : std::string();
    }

private:
    ras::PixelOptions pixels_;
    bool started_ = false;
    DecodedDigest digest_;
};

}  // namespace rashost
