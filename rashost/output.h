// The image writers, into an OutFile (out_file.h).
//
// The writers take rows of one PixelKind (pixels.h) and produce PNG (when
// built with libpng), PBM, PGM, PPM or PAM.  PNG and PAM take colour with
// alpha as well; PNG takes indexed rows, written as an indexed PNG at their
// bit depth with the colours as its palette, and gray rows of fewer bits.
// PNG's image data is made by the strip encoder of host/png (several
// threads, one zlib stream); libpng writes the chunks around it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "formats.h"
#include "host/core/account.h"
#include "out_file.h"
#include "host/core/pixels.h"
#include "host/png/strips.h"

namespace ras {
class TaskPool;
}

namespace rashost {

using ras::PixelKind;


// The rows a writer takes.
struct RowFormat {
    PixelKind kind = PixelKind::Gray;
    // Index rows: bits per index (1, 2, 4 or 8), and the colours of the
    // indices (at most 2^bits).  Gray rows for PNG may have fewer bits too,
    // the levels then 0 to 2^bits - 1 (PNM and PAM take 8).
    int bits = 8;
    std::vector<ras::Rgb8> palette;
    std::vector<uint8_t> paletteAlpha;  // PNG: alpha of the first entries (tRNS); the rest 255
    // PNG: gray rows of 8 bits whose every level is followed by an alpha
    // sample (2 * width bytes).
    bool grayAlpha = false;
};

// How a PNG's image data is compressed: the candidates tried on each strip
// and their level (ras::png::streamFor), and the pool its strips are
// compressed on (null: the writing thread), at most `inFlight` strips at
// once (0: the pool's workers and two more).  A picture under a megapixel
// is compressed on the writing thread alone.
struct PngSettings {
    ras::png::StreamOptions stream;
    ras::TaskPool *pool = nullptr;
    size_t inFlight = 0;
};


class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Writes the header of a width x height image of rows of `rows`, whose
    // kind the format takes (formatHasAlpha, formatHasIndex).
    virtual bool begin(uint32_t width, uint32_t height, const RowFormat &rows) = 0;
    // Room for the next row (LineConverter::rowBytes() bytes), valid until
    // putRow(); where the format keeps rows as they are, the output buffer
    // itself.  Null after a failure.
    virtual uint8_t *nextRow() = 0;
    // Writes the row filled in at nextRow().
    virtual bool putRow() = 0;
    // Writes whatever follows the last row.  The OutFile is committed by the
    // caller.
    virtual bool finish() = 0;
    // The first failure: an output error.
    virtual Error error() const = 0;
    // A note on the file written (Code::WrittenAsBigTiff), once begun.
    virtual ras::Message note() const { return {}; }
};

// A PNG of these rows: the bits of a sample, and the shape of its rows
// for the strip encoder.
int pngBits(const RowFormat &rows);
ras::png::RowShape pngRowShape(uint32_t width, uint32_t height, const RowFormat &rows);

// A writer of `format` into `out`; null when the format is not available.
// `png` is taken by the PNG writer, `tiff` by the TIFF writer.
std::unique_ptr<ImageWriter> makeWriter(Format format, OutFile *out,
                                        const PngSettings &png = PngSettings{},
                                        TiffCompression tiff = TiffCompression::None);

}  // namespace rashost
