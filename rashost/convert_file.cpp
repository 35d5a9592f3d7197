/*
 * Converts one Sun raster file into an image file, handing the job to writeSunRaster() when the
 * target format is Ras. convertFile() opens and screens the input, decodes it once just to look at
 * its pixels where the format or options depend on them, then decodes it into a ConvertSink. The
 * sink sits on both sides of the decode context: delivered lines reach line(), which at most
 * digests them, while the rows made from them come through row() and rowDone() and go on to the
 * writer. After a successful decode finish() puts the output in place; a failure once the sink
 * exists ends in abandon().
 */
#include "convert_file.h"

#include "write_ras.h"

#include <memory>
#include <optional>
#include <vector>

#include "digest.h"
#include "png_plan.h"
#include "verify.h"

namespace rashost {

#ifdef RASHOST_HAVE_PNG
// convertFile() passes options.compression to ras::png::streamFor() unconverted, so these
// constants must have equal values; a mismatch stops the build.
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

    // Settles the row format, then the picture, then the output file and its writer, so an image
    // that cannot be made in this format fails before the output is opened.
    bool begin(const Report &report, ras::DecodeContext &context, Error *error) override {
        // Kept because row() and rowDone() have no Error parameter of their own; it must stay
        // valid for as long as rows arrive.
        error_ = error;
        if (ras::Message m = ras::described(report.header, report.description()))
            return error->fail(kExitInput, ras::text(m));
        ImageLayout layout = report.layout();
        // The pad layout is known before the first row: rows are written as
        // they come, never repainted.
        uint32_t width = layout.width, height = layout.height;
        if (options_.fitWidth)
            ras::fitInside(layout.width, layout.height, options_.fitWidth, options_.fitHeight,
                           &width, &height);
        // A fit that leaves the size alone does not count: 640 by 480 staying 640 by 480 still
        // uses reduced_, but if fitInside() makes it 320 by 240, initReduced() picks the rows
        // without it.
        const bool fitted = width != layout.width || height != layout.height;
        const bool made = fitted ? maker_.initReduced(layout, format_, pixels_, error)
                                 : maker_.init(layout, format_, pixels_, reduced_, error);
        if (!made) return false;
        ras::PictureRequest request;
        // The kind the pixel rules make, which differs from the writer's rows when the maker
        // repacks them.
        request.kind = maker_.made();
        request.options = pixels_;
        request.detectPad = false;
        if (fitted) {
            request.width = width;
            request.height = height;
        }
        const ras::Status begun = context.beginPicture(request, this);
        if (!begun.ok()) return error->fail(kExitOutput, cannotWriteAs(format_, begun));
        if (maker_.repacks()) made_.resize(maker_.madeBytes());
        if (fixity_) {
            // The pixels with alpha only where the format keeps it.
            ras::PixelOptions digestPixels = pixels_;
            digestPixels.alpha = pixels_.alpha && formatHasAlpha(format_);
            if (!digest_.begin(layout, digestPixels, error)) return false;
        }
        pronom_ = formatPronom(format_, maker_.rows().kind);
        if (!out_.open(path_, options_.makeFolders, options_.beneath))
            return error->fail(out_.error());
        writer_ = makeWriter(format_, &out_, png_, options_.tiff);
        if (!writer_)
            return error->fail(kExitOutput, notBuiltIn(format_));
        if (!writer_->begin(width, height, maker_.rows()))
            return error->fail(writer_->error());
        // Takes the fitted size and the writer's row format, since rowDone() hashes rows in the
        // form the writer receives.
        if (verify_) hashes_.begin(imageOfRows(width, height, maker_.rows()));
        return true;
    }

    // The digest covers the lines as delivered, at the image's own size, even when the picture
    // written is fitted to a smaller one.
    bool line(const uint8_t *line, uint32_t lineSize, Error *) override {
        if (fixity_) digest_.line(line, lineSize);
        return true;
    }

    // Ends the image (the context has padded the missing lines) and puts
    // the file in place.
    bool finish(bool partial, bool lastLineIncomplete, Error *error) {
        // The order matters: the writer has to complete its output before the hashes are checked
        // against it, and each check comes before commit(), so a failed one returns with the file
        // not yet put in place.
        if (fixity_) pixelsSha_ = digest_.finish(lastLineIncomplete);
        if (!writer_->finish()) return error->fail(writer_->error());
        if (verify_) {
            if (!hashes_.check(&out_, format_, nullptr, error)) return false;
        }
        if (input_.changed())
            return error->fail(kExitInput, ras::text(ras::Message{ras::Code::ChangedWhileRead, {}}));
        // Set before commit(); it ties the output to the input's identity and records whether the
        // picture is partial.
        if (options_.mark) out_.setMark({inputId(input_.stat()), partial});
        if (!out_.commit()) return error->fail(out_.error());
        return true;
    }

    void abandon() { out_.abandon(); }
    // The writer is still null if begin() failed early or never ran, hence the empty message.
    ras::Message writerNote() const { return writer_ ? writer_->note() : ras::Message{}; }
    void keepFixity() { fixity_ = true; }
    void verify() { verify_ = true; }
    const std::string &pixelsSha256() const { return pixelsSha_; }
    const char *pronom() const { return pronom_; }
    uint64_t written() const { return out_.bytesWritten(); }

private:
    // Rows the writer takes as they are made go straight into its room;
    // a reduced picture's are made here first.
    uint8_t *row(uint32_t) override {
        uint8_t *room = maker_.repacks() ? made_.data() : writer_->nextRow();
        if (!room) error_->fail(writer_->error());
        return room;
    }
    // A repacked row is first moved into the writer's room, then hashed, then handed over by
    // putRow(). Hashing asks nextRow() again, so this relies on it returning the same room until
    // putRow() is called.
    bool rowDone(uint32_t) override {
        if (maker_.repacks()) {
            uint8_t *row = writer_->nextRow();
            if (!row) return error_->fail(writer_->error());
            maker_.finishRow(made_.data(), row);
        }
        if (verify_) {
            // The row as the writer takes it, before it may change it in
            // place (PNG inverts bilevel rows).
            uint8_t *row = writer_->nextRow();
            if (!row) return error_->fail(writer_->error());
            hashes_.add(row);
        }
        return writer_->putRow() || error_->fail(writer_->error());
    }

    std::string path_;
    Format format_;
    ras::PixelOptions pixels_;
    // Options and input are held by reference and reduced_ by pointer, so they must outlive the
    // sink; convertFile() has them in scope for the sink's whole life.
    const ConvertOptions &options_;
    const Input &input_;
    const Reduced *reduced_;
    PngSettings png_;
    RowMaker maker_;
    std::vector<uint8_t> made_;
    Error *error_ = nullptr;
    OutFile out_;
    std::unique_ptr<ImageWriter> writer_;
    bool fixity_ = false, verify_ = false;
    RowHashes hashes_;
    DecodedDigest digest_;
    std::string pixelsSha_;
    const char *pronom_ = nullptr;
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
    result.inputPronom = ras::kPronom;
    // Hashes through the descriptor already open rather than the path, so the digest and the
    // decoding read the same file even if the name is replaced meanwhile.
    if (options.fixity && !fdSha256(input.fd(), input.size(), &result.inputSha256, &result.error))
        return result;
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
    // Auto starts as First; for a 32-bit image the look at the pixels below replaces it with the
    // layout found.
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
        SurveySink survey(options.pad, options.alpha);
        // The look runs with default DecodeOptions; stopEvery applies only to the converting pass,
        // which fills the same report again.
        if (!decodeFile(filter, input, DecodeOptions{}, &survey, &report, &result.error))
            return result;
        survey.end();
        PadChoice c = survey.pad();
        if (c.applies) {
            pixels.pad = c.layout;
            // Alpha that is opaque throughout: RGB (or fewer) in a PNG.
            pixels.alpha = c.keepsAlpha(options.alpha) && !c.opaque;
        }
        // A picture made smaller has other colours than those counted.
        uint32_t w = 0, h = 0;
        // The same fitInside() call as in ConvertSink::begin(), so both agree on whether the size
        // changes and the counted colours still hold.
        if (options.fitWidth && report.imageInfoSeen)
            ras::fitInside(report.layout().width, report.layout().height, options.fitWidth,
                           options.fitHeight, &w, &h);
        if (!options.fitWidth || (w == report.layout().width && h == report.layout().height))
            reduced = survey.reduction(pixels);
    } else
#endif
    if (header.depth == 32 && (options.pad == PadMode::Auto || options.alpha)) {
        // With a fixed pad layout and no alpha wanted nothing depends on the pixels, and this
        // extra pass is skipped.
        PadSink pads(options.pad);
        if (!decodeFile(filter, input, DecodeOptions{}, &pads, &report, &result.error))
            return result;
        PadChoice c = pads.choice();
        pixels.pad = c.layout;
        // Unlike the PNG branch, this does not drop alpha for being opaque throughout.
        pixels.alpha = c.keepsAlpha(options.alpha);
    }

    ConvertSink sink(out, format, pixels, options, input, reduced ? &*reduced : nullptr, png);
    // Both switches must be set before decoding, because begin() reads them to start the digest
    // and the hashes.
    if (options.fixity) sink.keepFixity();
    if (options.verify) sink.verify();
    bool ok = decodeFile(filter, input, decode, &sink, &report, &result.error);
    // A decode can succeed without yielding an image layout. Clearing ok also keeps finish() from
    // running, which needs the writer that begin() creates.
    if (ok && !report.imageInfoSeen) {
        result.error = {kExitInput, ras::text(ras::described(header, report.description()))};
        ok = false;
    }
    if (report.imageInfoSeen) result.portability = report.portabilityCodes();
    if (ok) {
        ok = sink.finish(report.account.partial, report.lastLineIncomplete, &result.error);
        if (ok) {
            // Notes are passed on only after the file is in place, so a failed conversion reports
            // its error alone.
            for (const ras::Message &note : report.account.notes) warn(ras::text(note));
            if (ras::Message note = sink.writerNote()) warn(ras::text(note));
            result.partial = report.account.partial;
            result.outputPronom = sink.pronom();
            result.verified = options.verify;
            if (options.fixity) {
                result.pixelsSha256 = sink.pixelsSha256();
                Error unread;
                // Reads the finished file back by name, which standard output does not allow. A
                // failure here goes to a separate Error and leaves the hash empty, and the
                // conversion still counts as successful.
                if (out != "-" && !fileSha256(out, &result.outputSha256, &unread))
                    result.outputSha256.clear();
            }
        }
    }
    if (!ok) {
        sink.abandon();
        result.partial = false;
        // A change to the input during reading can surface as some other error, so it replaces
        // whatever reason was recorded.
        if (input.changed())
            result.error = {kExitInput, ras::text(ras::Message{ras::Code::ChangedWhileRead, {}})};
    }
    result.bytesOut = sink.written();
    return result;
}

}  // namespace rashost
