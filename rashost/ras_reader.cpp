// Sun raster input, read through the decode context as convert reads it for
// every output: its picture builder gives the rows rashost shows, a file
// cut short padded and noted.  A 32-bit image's pad byte is
// found (or forced by --pad) in a pass of its own first.
#include "picture_reader.h"

#include "host/core/account.h"
#include "host/core/picture_builder.h"

namespace rashost {
namespace {

using ras::PixelKind;
using ras::SourceKind;

// Plays three parts in one decode: decodeFile gets it as the LineConsumer, begin hands it to the
// picture builder as the RowTarget, and the caller sees only a PictureReader. It keeps references
// to the filter and the input, so both must outlive it; the options are copied.
class SunReader : public PictureReader, public LineConsumer, public ras::RowTarget {
public:
    SunReader(const ras::Filter &filter, const Input &input, const ReadOptions &options)
        : filter_(filter), input_(input), options_(options) {}

    // The sink and error pointers are kept for begin and rowDone, which run inside decodeFile, so
    // both must stay valid until read returns. Notes and the partial flag start afresh on each
    // call.
    bool read(PictureSink *sink, Error *error) override {
        notes_.clear();
        partial_ = false;
        sink_ = sink;
        error_ = error;
        Report report;
        const SunHeader &header = input_.header();
        // With a forced pad and no alpha wanted there is nothing to learn from the pixels, so the
        // input is decoded once instead of twice.
        if (header.depth == 32 && (options_.pad == PadMode::Auto || options_.alpha)) {
            PadSink pads(options_.pad);
            if (!decodeFile(filter_, input_, DecodeOptions{}, &pads, &report, error)) return false;
            PadChoice c = pads.choice();
            // Must be settled before the second decode, because begin copies pixels_ into its
            // request.
            pixels_.pad = c.layout;
            pixels_.alpha = c.keepsAlpha(options_.alpha);
        } else {
            // Auto gets here only at depths other than 32, where it falls to First.
            pixels_.pad = options_.pad == PadMode::Last ? ras::PadLayout::Last : ras::PadLayout::First;
        }
        DecodeOptions decode;
        decode.stopEvery = options_.stopEvery;
        if (!decodeFile(filter_, input_, decode, this, &report, error)) return false;
        // A decode can succeed without any image info seen; that becomes an input error instead of
        // a success with no picture.
        if (!report.imageInfoSeen)
            return error->fail(kExitInput, ras::text(ras::described(header, report.description())));
        portability_ = report.portabilityCodes();
        for (const ras::Message &m : report.account.notes) notes_.push_back(ras::text(m));
        partial_ = report.account.partial;
        return true;
    }

    bool begin(const Report &report, ras::DecodeContext &context, Error *error) override {
        // Refused before the sink has begun, so it never sees a picture that cannot be shown.
        if (ras::Message m = ras::described(report.header, report.description()))
            return error->fail(kExitInput, ras::text(m));
        ImageLayout layout = report.layout();
        // Indices where the colour map is not gray; alpha where it is kept;
        // else the poorest kind that shows every pixel.
        PixelKind kind = LineConverter::indexable(layout)           ? PixelKind::Index
                         : pixels_.alpha && layout.depth == 32      ? PixelKind::Rgba
                                                                    : LineConverter::naturalKind(layout);
        ras::PictureRequest request;
        request.kind = kind;
        request.options = pixels_;
        // The pad was already chosen in read, and pixels_ carries it.
        request.detectPad = false;
        const ras::Status begun = context.beginPicture(request, this);
        if (!begun.ok()) return error->fail(kExitInput, begun);
        const ras::PictureBuilder &builder = context.picture();
        ras::SourceImage im;
        im.width = layout.width;
        im.height = layout.height;
        switch (kind) {
        case PixelKind::Bit: im.kind = SourceKind::Bit; break;
        case PixelKind::Gray: im.kind = SourceKind::Gray; break;
        case PixelKind::Rgb: im.kind = SourceKind::Rgb; break;
        case PixelKind::Rgba: im.kind = SourceKind::Rgba; break;
        case PixelKind::Index:
            im.kind = SourceKind::Index;
            im.indexBits = layout.depth;
            im.palette = builder.converter().indexPalette();
            break;
        }
        // The converter knows its row size once beginPicture has succeeded; the buffer must have
        // it before the first row is asked for.
        row_.resize(builder.converter().rowBytes());
        return sink_->begin(im, error);
    }

    // Every row shares one buffer, so the row number is ignored and each row must reach the sink
    // before the next is written.
    uint8_t *row(uint32_t) override { return row_.data(); }
    bool rowDone(uint32_t) override { return sink_->row(row_.data(), error_); }

private:

    const ras::Filter &filter_;
    const Input &input_;
    ReadOptions options_;
    ras::PixelOptions pixels_;
    PictureSink *sink_ = nullptr;
    Error *error_ = nullptr;
    std::vector<uint8_t> row_;
};

}  // namespace

// The header is screened against the input's size first, so a refused file costs no decode and
// gives null with the error set.
std::unique_ptr<PictureReader> openSunRaster(const ras::Filter &filter, const Input &input,
                                             const ReadOptions &options, Error *error) {
    if (ras::Message m = ras::screen(input.header(), input.size())) {
        error->code = kExitInput;
        error->message = ras::text(m);
        return nullptr;
    }
    return std::make_unique<SunReader>(filter, input, options);
}

}  // namespace rashost
