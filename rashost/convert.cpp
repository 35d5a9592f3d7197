#include "convert.h"

#include "write_ras.h"

#include <memory>
#include <vector>

namespace rashost {

bool PadSink::begin(const Report &report, Error *) {
    ImageLayout layout = report.layout();
    applies_ = report.imageInfoSeen && layout.depth == 32;
    width_ = layout.width;
    height_ = layout.height;
    return true;
}

bool PadSink::line(const uint8_t *line, uint32_t lineSize, Error *) {
    if (applies_ && lines_ < height_ && lineSize / 4 >= width_) detector_.add(line, width_);
    lines_++;
    return true;
}

PadChoice PadSink::choice() const {
    PadChoice c;
    c.applies = applies_;
    if (!applies_) return c;
    c.detected = mode_ == PadMode::Auto;
    c.layout = mode_ == PadMode::Auto   ? detector_.layout()
               : mode_ == PadMode::Last ? ras::PadLayout::Last
                                        : ras::PadLayout::First;
    c.varies = detector_.varies(c.layout == ras::PadLayout::Last ? 3 : 0);
    return c;
}

namespace {

// Turns each delivered line into a row and writes it; keeps to the height
// that ImageInfo gives, padding a file cut short and dropping extra lines.
class ConvertSink : public LineConsumer {
public:
    ConvertSink(const std::string &out, Format format, const ras::PixelOptions &pixels,
                bool makeFolders)
        : path_(out), format_(format), pixels_(pixels), makeFolders_(makeFolders) {}

    bool begin(const Report &report, Error *error) override {
        if (!report.imageInfoSeen)
            return fail(error, kExitInput, "the filter refused the image");
        ImageLayout layout = report.layout();
        if (layout.width == 0 || layout.height == 0)
            return fail(error, kExitInput,
                        "the image is empty (" + std::to_string(layout.width) + " x " +
                            std::to_string(layout.height) + " pixels)");
        if (!LineConverter::depthSupported(layout.depth))
            return fail(error, kExitInput, LineConverter::depthError(layout.depth));
        // Indexed where the format keeps indices and the map is not gray;
        // with alpha where asked for, the pad byte varies and the format
        // keeps it; else the kind the format fixes or the image's own.
        RowFormat rows;
        if (formatHasIndex(format_) && LineConverter::indexable(layout))
            rows.kind = PixelKind::Index;
        else if (pixels_.alpha && layout.depth == 32 && formatHasAlpha(format_))
            rows.kind = PixelKind::Rgba;
        else
            rows.kind = rowKindFor(format_, LineConverter::naturalKind(layout));
        std::string why;
        if (!converter_.init(layout, rows.kind, pixels_, &why))
            return fail(error, kExitOutput,
                        std::string("cannot write it as ") + formatName(format_) + ": " + why);
        height_ = layout.height;
        if (!out_.open(path_, makeFolders_)) return fail(error, kExitOutput, out_.error());
        writer_ = makeWriter(format_, &out_);
        if (!writer_)
            return fail(error, kExitOutput,
                        std::string(formatName(format_)) + " output is not built in");
        if (rows.kind == PixelKind::Index) {
            rows.indexBits = layout.depth;
            rows.palette = converter_.indexPalette();
        }
        if (!writer_->begin(layout.width, layout.height, rows))
            return fail(error, kExitOutput, writer_->error());
        return true;
    }

    bool line(const uint8_t *line, uint32_t lineSize, Error *error) override {
        if (rows_ >= height_) {
            extra_++;
            return true;
        }
        if (lineSize < converter_.lineBytes())
            return fail(error, kExitInput,
                        "a delivered line of " + std::to_string(lineSize) +
                            " bytes is shorter than the width needs");
        if (!putRow(line)) return fail(error, kExitOutput, writer_->error());
        rows_++;
        return true;
    }

    // Pads the missing lines, ends the image and puts the file in place.
    bool finish(Error *error) {
        if (rows_ < height_) {
            std::vector<uint8_t> blank(converter_.lineBytes(), 0);
            for (uint32_t y = rows_; y < height_; y++)
                if (!putRow(blank.data())) return fail(error, kExitOutput, writer_->error());
        }
        if (!writer_->finish()) return fail(error, kExitOutput, writer_->error());
        if (!out_.commit()) return fail(error, kExitOutput, out_.error());
        return true;
    }

    void abandon() { out_.abandon(); }
    uint32_t rows() const { return rows_; }
    uint32_t height() const { return height_; }
    uint64_t extra() const { return extra_; }
    uint64_t written() const { return out_.bytesWritten(); }

private:
    // Converts a line straight into the writer's room for the row.
    bool putRow(const uint8_t *line) {
        uint8_t *row = writer_->nextRow();
        if (!row) return false;
        converter_.convert(line, row);
        return writer_->putRow();
    }

    static bool fail(Error *error, int code, std::string message) {
        if (!error->set()) {
            error->code = code;
            error->message = std::move(message);
        }
        return false;
    }

    std::string path_;
    Format format_;
    ras::PixelOptions pixels_;
    bool makeFolders_;
    LineConverter converter_;
    OutFile out_;
    std::unique_ptr<ImageWriter> writer_;
    uint32_t height_ = 0;
    uint32_t rows_ = 0;
    uint64_t extra_ = 0;
};

}  // namespace

ConvertResult convertFile(const ras::Filter &filter, const std::string &in,
                          const std::string &out, Format format, const ConvertOptions &options,
                          const std::function<void(const std::string &)> &warn) {
    if (format == Format::Ras) return writeSunRaster(filter, in, out, options, warn);
    ConvertResult result;
    Input input;
    if (!input.open(in, &result.error)) return result;
    result.bytesIn = input.size();
    const SunHeader &header = input.header();
    if (header.bytes >= 4 && header.magic == kSunMagic) {
        std::string missing = cutShort(header, input.size());
        if (!missing.empty()) {
            result.error = {kExitInput, missing};
            return result;
        }
    }

    Report report;
    DecodeOptions decode;
    decode.stopEvery = options.stopEvery;
    // Where the pad byte of a 32-bit image lies, and whether it varies,
    // takes every pixel: they are looked at in a pass of their own before
    // the first row is written.
    ras::PixelOptions pixels;
    if (header.depth == 32 && (options.pad == PadMode::Auto || options.alpha)) {
        PadSink pads(options.pad);
        if (!decodeFile(filter, input, DecodeOptions{}, &pads, &report, &result.error))
            return result;
        PadChoice c = pads.choice();
        pixels.pad = c.layout;
        pixels.alpha = options.alpha && c.varies;
    } else {
        pixels.pad = options.pad == PadMode::Last ? ras::PadLayout::Last : ras::PadLayout::First;
    }

    ConvertSink sink(out, format, pixels, options.makeFolders);
    bool ok = decodeFile(filter, input, decode, &sink, &report, &result.error);
    if (ok && !report.imageInfoSeen) {
        result.error = {kExitInput, "the filter refused the image (only BreakFileEnd)"};
        ok = false;
    }
    if (ok) {
        const SunHeader &h = report.header;
        const ImageInfo &ii = report.imageInfo;
        if (h.width != ii.imageWidth || h.height != ii.imageHeight)
            warn("the header gives " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                 " pixels, the filter " + std::to_string(ii.imageWidth) + " x " +
                 std::to_string(ii.imageHeight) + "; writing the filter's size");
        bool incomplete = report.lastLineIncomplete && report.linesDelivered <= sink.height();
        result.partial = incomplete || sink.rows() < sink.height();
        if (sink.rows() < sink.height() && incomplete)
            warn("the data ends inside line " + std::to_string(sink.rows()) + " of " +
                 std::to_string(sink.height()) +
                 "; its missing bytes are left from the line before, the lines after it are"
                 " padded with zero bytes");
        else if (sink.rows() < sink.height())
            warn("the data ends after " + std::to_string(sink.rows()) + " of " +
                 std::to_string(sink.height()) + " lines; the rest are padded with zero bytes");
        else if (incomplete)
            warn("the last line is incomplete; its missing bytes are left from the line before");
        if (sink.extra())
            warn(std::to_string(sink.extra()) + (sink.extra() == 1 ? " line" : " lines") +
                 " beyond the image height of " + std::to_string(sink.height()) + " dropped");
        ok = sink.finish(&result.error);
    }
    if (!ok) {
        sink.abandon();
        result.partial = false;
    }
    result.bytesOut = sink.written();
    return result;
}

}  // namespace rashost
