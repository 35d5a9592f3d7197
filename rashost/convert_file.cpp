#include "convert_file.h"

#include "write_ras.h"

#include <memory>
#include <optional>
#include <vector>

#include "png_plan.h"

namespace rashost {

#ifdef RASHOST_HAVE_PNG
static_assert(kCompressionAuto == ras::png::kModeAuto && kCompressionMax == ras::png::kModeMax);
#endif

namespace {

// Writes the picture the decode context's builder makes of the delivered
// lines, row after row, into an image file.
class ConvertSink : public LineConsumer, private ras::RowTarget {
public:
    ConvertSink(const std::string &out, Format format, const ras::PixelOptions &pixels,
                const ConvertOptions &options, const Input &input, const Reduced *reduced,
                const PngSettings &png)
        : path_(out),
          format_(format),
          pixels_(pixels),
          options_(options),
          input_(input),
          reduced_(reduced),
          png_(png) {}

    bool begin(const Report &report, ras::DecodeContext &context, Error *error) override {
        error_ = error;
        if (ras::Message m = ras::described(report.header, report.description()))
            return error->fail(kExitInput, ras::text(m));
        ImageLayout layout = report.layout();
        // The pad layout is known before the first row: rows are written as
        // they come, never repainted.
        std::string why;
        bool made = maker_.init(layout, format_, pixels_, reduced_, &why);
        if (made) {
            ras::PictureRequest request;
            request.kind = maker_.made();
            request.options = pixels_;
            request.detectPad = false;
            made = context.beginPicture(request, this, &why);
        }
        if (!made)
            return error->fail(kExitOutput,
                        std::string("cannot write it as ") + formatName(format_) + ": " + why);
        if (maker_.repacks()) made_.resize(maker_.madeBytes());
        if (!out_.open(path_, options_.makeFolders, options_.beneath))
            return error->fail(kExitOutput, out_.error());
        writer_ = makeWriter(format_, &out_, png_);
        if (!writer_)
            return error->fail(kExitOutput,
                        std::string(formatName(format_)) + " output is not built in");
        if (!writer_->begin(layout.width, layout.height, maker_.rows()))
            return error->fail(kExitOutput, writer_->error());
        return true;
    }

    // Ends the image (the context has padded the missing lines) and puts
    // the file in place.
    bool finish(bool partial, Error *error) {
        if (!writer_->finish()) return error->fail(kExitOutput, writer_->error());
        if (input_.changed())
            return error->fail(kExitInput, ras::text(ras::Message{ras::Code::ChangedWhileRead, {}}));
        if (options_.mark) out_.setMark({inputId(input_.stat()), partial});
        if (!out_.commit()) return error->fail(kExitOutput, out_.error());
        return true;
    }

    void abandon() { out_.abandon(); }
    uint64_t written() const { return out_.bytesWritten(); }

private:
    // Rows the writer takes as they are made go straight into its room;
    // a reduced picture's are made here first.
    uint8_t *row(uint32_t) override {
        uint8_t *room = maker_.repacks() ? made_.data() : writer_->nextRow();
        if (!room) error_->fail(kExitOutput, writer_->error());
        return room;
    }
    bool rowDone(uint32_t) override {
        if (maker_.repacks()) {
            uint8_t *row = writer_->nextRow();
            if (!row) return error_->fail(kExitOutput, writer_->error());
            maker_.finishRow(made_.data(), row);
        }
        return writer_->putRow() || error_->fail(kExitOutput, writer_->error());
    }

    std::string path_;
    Format format_;
    ras::PixelOptions pixels_;
    const ConvertOptions &options_;
    const Input &input_;
    const Reduced *reduced_;
    PngSettings png_;
    RowMaker maker_;
    std::vector<uint8_t> made_;
    Error *error_ = nullptr;
    OutFile out_;
    std::unique_ptr<ImageWriter> writer_;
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
    if (ras::Message m = ras::screen(header, input.size())) {
        result.error = {kExitInput, ras::text(m)};
        return result;
    }

    Report report;
    DecodeOptions decode;
    decode.stopEvery = options.stopEvery;
    // Where the pad byte of a 32-bit image lies, and whether it varies,
    // takes every pixel: they are looked at in a pass of their own before
    // the first row is written.
    ras::PixelOptions pixels;
    pixels.pad = options.pad == PadMode::Last ? ras::PadLayout::Last : ras::PadLayout::First;
    PngSettings png;
    png.pool = options.pool;
    png.inFlight = options.inFlight;
    std::optional<Reduced> reduced;
#ifdef RASHOST_HAVE_PNG
    // A PNG looks at its pixels first as well: the colours, for a palette or
    // gray of fewer bits.
    if (format == Format::Png) {
        png.stream = ras::png::streamFor(options.compression);
        SurveySink survey(options.pad);
        if (!decodeFile(filter, input, DecodeOptions{}, &survey, &report, &result.error))
            return result;
        survey.end();
        PadChoice c = survey.pad();
        if (c.applies) {
            pixels.pad = c.layout;
            // Alpha that is opaque throughout: RGB (or fewer) in a PNG.
            pixels.alpha = c.keepsAlpha(options.alpha) && !c.opaque;
        }
        reduced = survey.reduction(pixels);
    } else
#endif
    if (header.depth == 32 && (options.pad == PadMode::Auto || options.alpha)) {
        PadSink pads(options.pad);
        if (!decodeFile(filter, input, DecodeOptions{}, &pads, &report, &result.error))
            return result;
        PadChoice c = pads.choice();
        pixels.pad = c.layout;
        pixels.alpha = c.keepsAlpha(options.alpha);
    }

    ConvertSink sink(out, format, pixels, options, input, reduced ? &*reduced : nullptr, png);
    bool ok = decodeFile(filter, input, decode, &sink, &report, &result.error);
    if (ok && !report.imageInfoSeen) {
        result.error = {kExitInput, ras::text(ras::described(header, report.description()))};
        ok = false;
    }
    if (report.imageInfoSeen) result.portability = report.portabilityCodes();
    if (ok) {
        ok = sink.finish(report.account.partial, &result.error);
        if (ok) {
            for (const ras::Message &note : report.account.notes) warn(ras::text(note));
            result.partial = report.account.partial;
        }
    }
    if (!ok) {
        sink.abandon();
        result.partial = false;
        if (input.changed())
            result.error = {kExitInput, ras::text(ras::Message{ras::Code::ChangedWhileRead, {}})};
    }
    result.bytesOut = sink.written();
    return result;
}

}  // namespace rashost
