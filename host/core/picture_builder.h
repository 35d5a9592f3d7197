// Turning the delivered lines of one image into the picture every host
// shows: the pixel rules, the height kept, missing lines padded, the pad
// byte of a 32-bit image detected and the rows repainted, the picture
// reduced as it comes; with the notes of the file account on its data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/pixels.h"
#include "host/core/scale.h"

namespace ras {

// Where a picture's rows go.
class RowTarget {
public:
    virtual ~RowTarget() = default;
    // Room for row y (the converter's rowBytes()), or null to stop.  Rows
    // come in order; a pad-last repaint asks for them again from 0, and
    // then the room must hold the row as it was written.
    virtual uint8_t *row(uint32_t y) = 0;
    // Row y is written; false stops.
    virtual bool rowDone(uint32_t y) = 0;
};

// Turns the delivered lines of one image into its rows: keeps to the height
// the filter described, counts the lines beyond it, pads the missing lines
// with zero bytes at the end, and for a 32-bit image whose pad byte is
// detected (rather than known beforehand) paints with the pad first and
// repaints every row when the whole image puts it last.
//
// Asked for a smaller picture, it reduces the lines as they come
// (host/core/scale) and the target gets the rows of the smaller picture alone:
// the padding is made at that size, whatever the number of missing lines,
// and a 32-bit image is also reduced with the pad last, beside, for the
// repaint.  Its memory is then that of the small picture and a few lines.
class PictureBuilder {
public:
    // Prepares the picture of `layout` in rows of `kind`.  With detectPad,
    // options.pad is decided from the pixels; otherwise it is used as it
    // is.  With `width` and `height` (0: the image's own), the picture is
    // made at that size, no larger than the image on either side, in rows
    // of Gray, Rgb or Rgba.  Fails with a refusal of the image (Empty,
    // DepthWithoutPixels; error() holds it too) or with the converter's or
    // the scaler's (a kind or size the image cannot take).
    Status begin(const ImageLayout &layout, PixelKind kind, const PixelOptions &options,
                 bool detectPad, RowTarget *target, uint32_t width = 0, uint32_t height = 0);
    // One delivered line of lineSize bytes.  False when the target stopped
    // or the line is too short for the width (error()).
    bool line(const uint8_t *line, uint32_t lineSize);
    // The data is over: pads the missing rows and repaints a pad-last
    // image.  False when the target stopped.
    bool finish(bool lastLineIncomplete);

    // The refusal of the image from begin() or line(), if any.
    const Message &error() const { return error_; }
    // The notes on the picture, once finished.
    std::vector<Message> notes() const { return dataNotes(height_, lines_); }
    bool partial() const { return dataEndedEarly(height_, lines_); }
    uint32_t rows() const { return rows_; }      // rows from delivered lines
    uint32_t height() const { return height_; }
    PadLayout pad() const;                        // decided, or as given
    const LineConverter &converter() const { return converter_; }
    // The picture made: its size, and the rows written so far (before
    // finish(), those the delivered lines completed).
    bool scaled() const { return scaled_; }
    uint32_t pictureWidth() const { return scaled_ ? scaler_.width() : width_; }
    uint32_t pictureHeight() const { return scaled_ ? scaler_.height() : height_; }
    uint32_t rowsMade() const { return scaled_ ? scaler_.rowsOut() : rows_; }

private:
    bool put(uint32_t y, const uint8_t *row);  // copies a made row to the target

    RowTarget *target_ = nullptr;
    LineConverter converter_;
    PadDetector detector_;
    PixelOptions options_;
    bool detectPad_ = false;
    int32_t type_ = 0;
    uint32_t width_ = 0, height_ = 0, rows_ = 0;
    LineCount lines_;
    std::vector<uint8_t> firstBytes_;  // detecting the pad: each pixel's first byte
    Message error_;
    // Scaled: one line as pixels, one row made; detecting the pad, the
    // picture as the pad-last layout gives it.
    bool scaled_ = false;
    RowScaler scaler_;
    std::vector<uint8_t> line_, made_;
    LineConverter converterLast_;
    RowScaler scalerLast_;
    std::vector<uint8_t> pictureLast_;
};

}  // namespace ras
