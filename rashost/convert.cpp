#include "convert.h"

#include "write_ras.h"

#include <memory>
#include <optional>
#include <vector>

#ifdef RASHOST_HAVE_PNG
#include "host/png/reduce.h"
#include "host/png/strategy.h"
#endif

namespace rashost {

bool PadSink::begin(const Report &report, Error *) {
    ImageLayout layout = report.layout();
    // For other depths, or before the image is described, there is no pad byte to look for: line()
    // then only counts, and choice() returns its defaults.
    applies_ = report.imageInfoSeen && layout.depth == 32;
    width_ = layout.width;
    height_ = layout.height;
    return true;
}

bool PadSink::line(const uint8_t *line, uint32_t lineSize, Error *) {
    // Lines past the stated height and lines too short for the width are left out of the
    // detection. At 4 bytes a pixel, a width of 5 needs 20 bytes: 19 / 4 is 4, so such a line is
    // skipped, though still counted.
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
    // The pad byte's offset within a 4-byte pixel, 3 when it is last and 0 when first. It is
    // checked for a layout set by the user too, since alpha depends on it.
    c.varies = detector_.varies(c.layout == ras::PadLayout::Last ? 3 : 0);
    return c;
}

namespace {

// The picture a PNG gets in place of the image's own kind: a palette or
// gray of fewer bits, decided from the pixel values of a first pass.  The
// pixel rules make rows of `from` (the image's indices, bits or gray
// levels, or RGB), whose pixel values `keys` become the reduction's
// samples.
struct Reduced {
    PixelKind from = PixelKind::Rgb;
    int fromBits = 24;
#ifdef RASHOST_HAVE_PNG
    std::vector<uint32_t> keys;
    ras::png::Reduction reduction;
#endif
};

// The rows the pixel rules make of a reduced image: its own indices where
// it has a colour map, its bits or gray levels where it has none, else RGB.
PixelKind reducedFrom(const ImageLayout &layout, int *bits) {
    if ((layout.depth == 1 || layout.depth == 4 || layout.depth == 8) && layout.hasPalette) {
        *bits = layout.depth;
        return PixelKind::Index;
    }
    PixelKind natural = LineConverter::naturalKind(layout);
    *bits = natural == PixelKind::Bit ? 1 : natural == PixelKind::Gray ? 8 : 24;
    return natural;
}

// The rows a writer takes and how they are made: the kind the pixel rules
// make (made()), which for a reduced PNG a Repacker turns into the
// writer's rows (finishRow()).
class RowMaker {
public:
    // Decides the rows for `format`; false with a one-line reason.
    bool init(const ImageLayout &layout, Format format, const ras::PixelOptions &pixels,
              const Reduced *reduced, std::string *why) {
#ifdef RASHOST_HAVE_PNG
        if (reduced) {
            const ras::png::Reduction &r = reduced->reduction;
            rows_.kind = r.gray ? PixelKind::Gray : PixelKind::Index;
            rows_.bits = r.depth;
            rows_.palette = r.palette;
            made_ = reduced->from;
            repacker_.emplace(reduced->fromBits, layout.width, reduced->keys, r);
            return converter_.init(layout, made_, pixels, why);
        }
#else
        (void)reduced;
#endif
        // Indexed where the format keeps indices and the map is not gray;
        // with alpha where asked for, the pad byte varies and the format
        // keeps it; else the kind the format fixes or the image's own.
        if (formatHasIndex(format) && LineConverter::indexable(layout))
            rows_.kind = PixelKind::Index;
        else if (pixels.alpha && layout.depth == 32 && formatHasAlpha(format))
            rows_.kind = PixelKind::Rgba;
        else
            rows_.kind = rowKindFor(format, LineConverter::naturalKind(layout));
        made_ = rows_.kind;
        if (!converter_.init(layout, made_, pixels, why)) return false;
        if (rows_.kind == PixelKind::Index) {
            rows_.bits = layout.depth;
            rows_.palette = converter_.indexPalette();
        }
        return true;
    }
    const RowFormat &rows() const { return rows_; }
    PixelKind made() const { return made_; }
    bool repacks() const {
#ifdef RASHOST_HAVE_PNG
        return repacker_.has_value();
#else
        return false;
#endif
    }
    size_t madeBytes() const { return converter_.rowBytes(); }
    size_t rowBytes() const {
#ifdef RASHOST_HAVE_PNG
        if (repacker_) return repacker_->rowBytes();
#endif
        return converter_.rowBytes();
    }
    // A row the pixel rules made into the writer's row.
    void finishRow(const uint8_t *made, uint8_t *row) const {
#ifdef RASHOST_HAVE_PNG
        if (repacker_) return repacker_->pack(made, row);
#endif
        (void)made, (void)row;
    }
    // A delivered line into the writer's row; `made` holds madeBytes().
    void make(const uint8_t *line, uint8_t *made, uint8_t *row) const {
        if (!repacks()) return converter_.convert(line, row);
        converter_.convert(line, made);
        finishRow(made, row);
    }

private:
    RowFormat rows_;
    PixelKind made_ = PixelKind::Rgb;
    LineConverter converter_;
#ifdef RASHOST_HAVE_PNG
    std::optional<ras::png::Repacker> repacker_;
#endif
};

#ifdef RASHOST_HAVE_PNG
// The first pass of a PNG: the pad byte as PadSink finds it, the distinct
// pixel values (up to 256) and the lines of the sample that the strategy
// is chosen on.
class SurveySink : public LineConsumer {
public:
    explicit SurveySink(PadMode mode) : pads_(mode) {}
    bool begin(const Report &report, Error *error) override {
        if (!pads_.begin(report, error)) return false;
        layout_ = report.layout();
        if (!report.imageInfoSeen || !LineConverter::depthSupported(layout_.depth)) return true;
        lineBytes_ = size_t((uint64_t(layout_.width) * uint64_t(layout_.depth) + 7) / 8);
        census_.emplace(layout_.depth);
        plan_ = ras::png::samplePlan(layout_.height, lineBytes_);
        return true;
    }
    bool line(const uint8_t *line, uint32_t lineSize, Error *error) override {
        if (!pads_.line(line, lineSize, error)) return false;
        if (census_ && lines_ < layout_.height && lineSize >= lineBytes_) {
            census_->add(line, layout_.width);
            if (ras::png::inSample(plan_, lines_))
                sample_.insert(sample_.end(), line, line + lineBytes_);
        }
        lines_++;
        return true;
    }
    // After the pass: the lines a file cut short lacks will be zero bytes.
    void end() {
        if (!census_ || lines_ >= layout_.height) return;
        std::vector<uint8_t> zero(lineBytes_ + 4, 0);
        census_->add(zero.data(), layout_.width);
        for (uint32_t y = lines_; y < layout_.height; y++)
            if (ras::png::inSample(plan_, y))
                sample_.insert(sample_.end(), zero.begin(), zero.begin() + ptrdiff_t(lineBytes_));
    }
    PadChoice pad() const { return pads_.choice(); }

    // The reduced picture under these pixel rules, when it has at most 256
    // colours and no alpha.
    std::optional<Reduced> reduction(const ras::PixelOptions &pixels) const {
        if (!census_ || census_->overflowed() || (pixels.alpha && layout_.depth == 32)) return {};
        std::vector<uint32_t> values = census_->values();
        if (values.empty()) return {};
        // A line holding the values, through the pixel rules: into RGB for
        // their colours, into the rows the conversion makes for their keys.
        ImageLayout one = layout_;
        one.width = uint32_t(values.size());
        one.height = 1;
        Reduced r;
        r.from = reducedFrom(layout_, &r.fromBits);
        LineConverter colours, keys;
        std::string why;
        if (!colours.init(one, PixelKind::Rgb, pixels, &why) ||
            !keys.init(one, r.from, pixels, &why))
            return {};
        std::vector<uint8_t> line = ras::png::PixelCensus::lineOf(layout_.depth, values);
        line.resize(std::max(line.size(), colours.lineBytes()));
        std::vector<uint8_t> rgb(colours.rowBytes()), made(keys.rowBytes() + 4);
        colours.convert(line.data(), rgb.data());
        keys.convert(line.data(), made.data());
        std::vector<ras::Rgb8> cs(values.size());
        r.keys.resize(values.size());
        for (size_t i = 0; i < cs.size(); i++) {
            cs[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
            r.keys[i] = ras::png::pixelValue(made.data(), uint32_t(i), r.fromBits);
        }
        r.reduction = ras::png::planReduction(values, cs);
        return r;
    }

    // The strategy and filters that compress the sample best at `level`,
    // its rows made by `maker`.
    ras::png::StreamOptions stream(const RowMaker &maker, int level) const {
        ras::png::StreamOptions fallback{ras::png::Strategy::Matches, level,
                                         ras::png::FilterChoice::Adaptive};
        if (!census_ || sample_.empty()) return fallback;
        const RowFormat &rows = maker.rows();
        ras::png::RowShape shape;
        shape.width = layout_.width;
        shape.height = layout_.height;
        shape.rowBytes = maker.rowBytes();
        size_t samples = rows.kind == PixelKind::Rgba ? 4 : rows.kind == PixelKind::Rgb ? 3 : 1;
        size_t bits = rows.kind == PixelKind::Index || rows.kind == PixelKind::Gray ? size_t(rows.bits)
                      : rows.kind == PixelKind::Bit                              ? 1
                                                                                 : 8;
        shape.bpp = unsigned(std::max<size_t>(1, samples * bits / 8));
        bool tryUnfiltered = rows.kind == PixelKind::Index || bits < 8;
        size_t n = sample_.size() / lineBytes_;
        std::vector<uint8_t> made(maker.madeBytes() + 4), out(n * shape.rowBytes);
        for (size_t i = 0; i < n; i++)
            maker.make(sample_.data() + i * lineBytes_, made.data(), out.data() + i * shape.rowBytes);
        return ras::png::chooseStream(shape, level, tryUnfiltered, plan_, out);
    }

private:
    PadSink pads_;
    ImageLayout layout_;
    size_t lineBytes_ = 0;
    uint32_t lines_ = 0;
    std::optional<ras::png::PixelCensus> census_;
    std::vector<ras::png::SampleRun> plan_;
    std::vector<uint8_t> sample_;
};
#endif

// Writes the picture the account's builder makes of the delivered lines,
// row after row, into an image file.
class ConvertSink : public LineConsumer, private ras::RowTarget {
public:
    ConvertSink(const std::string &out, Format format, const ras::PixelOptions &pixels,
                bool makeFolders, const Reduced *reduced, const PngSettings &png)
        : path_(out),
          format_(format),
          pixels_(pixels),
          makeFolders_(makeFolders),
          reduced_(reduced),
          png_(png) {}

    bool begin(const Report &report, Error *error) override {
        if (ras::Message m = ras::described(report.header, report.description()))
            return fail(error, kExitInput, ras::text(m));
        ImageLayout layout = report.layout();
        // The pad layout is known before the first row: rows are written as
        // they come, never repainted.
        std::string why;
        if (!maker_.init(layout, format_, pixels_, reduced_, &why) ||
            !picture_.begin(layout, maker_.made(), pixels_, false, this, &why))
            return fail(error, kExitOutput,
                        std::string("cannot write it as ") + formatName(format_) + ": " + why);
        if (maker_.repacks()) made_.resize(maker_.madeBytes());
        if (!out_.open(path_, makeFolders_)) return fail(error, kExitOutput, out_.error());
        writer_ = makeWriter(format_, &out_, png_);
        if (!writer_)
            return fail(error, kExitOutput,
                        std::string(formatName(format_)) + " output is not built in");
        if (!writer_->begin(layout.width, layout.height, maker_.rows()))
            return fail(error, kExitOutput, writer_->error());
        return true;
    }

    bool line(const uint8_t *line, uint32_t lineSize, Error *error) override {
        if (picture_.line(line, lineSize)) return true;
        if (picture_.error()) return fail(error, kExitInput, ras::text(picture_.error()));
        return fail(error, kExitOutput, writer_->error());
    }

    // Pads the missing lines, ends the image and puts the file in place.
    bool finish(bool lastLineIncomplete, Error *error) {
        if (!picture_.finish(lastLineIncomplete)) return fail(error, kExitOutput, writer_->error());
        if (!writer_->finish()) return fail(error, kExitOutput, writer_->error());
        if (!out_.commit()) return fail(error, kExitOutput, out_.error());
        return true;
    }

    void abandon() { out_.abandon(); }
    const ras::PictureBuilder &picture() const { return picture_; }
    uint64_t written() const { return out_.bytesWritten(); }

private:
    // Rows the writer takes as they are made go straight into its room;
    // a reduced picture's are made here first.
    uint8_t *row(uint32_t) override {
        return maker_.repacks() ? made_.data() : writer_->nextRow();
    }
    bool rowDone(uint32_t) override {
        if (maker_.repacks()) {
            uint8_t *row = writer_->nextRow();
            if (!row) return false;
            maker_.finishRow(made_.data(), row);
        }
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
    // Not owned: it points into convertFile's optional, which outlives the sink. Null when there
    // is no reduction.
    const Reduced *reduced_;
    PngSettings png_;
    RowMaker maker_;
    std::vector<uint8_t> made_;
    ras::PictureBuilder picture_;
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
    // Given to the last pass only; the passes that look at the pixels run with default options.
    decode.stopEvery = options.stopEvery;
    // Where the pad byte of a 32-bit image lies, and whether it varies,
    // takes every pixel: they are looked at in a pass of their own before
    // the first row is written.
    ras::PixelOptions pixels;
    // Auto starts as First and stays so unless a pass below finds otherwise.
    pixels.pad = options.pad == PadMode::Last ? ras::PadLayout::Last : ras::PadLayout::First;
    PngSettings png;
    png.stream.level = options.compression;
    png.pool = options.pool;
    png.inFlight = options.inFlight;
    std::optional<Reduced> reduced;
#ifdef RASHOST_HAVE_PNG
    // A PNG looks at its pixels first as well: the colours, for a palette or
    // gray of fewer bits, and a sample of rows, for the compression strategy.
    if (format == Format::Png) {
        SurveySink survey(options.pad);
        if (!decodeFile(filter, input, DecodeOptions{}, &survey, &report, &result.error))
            return result;
        survey.end();
        PadChoice c = survey.pad();
        if (c.applies) {
            pixels.pad = c.layout;
            // Alpha is kept only if asked for and if the pad byte varies; a constant one says
            // nothing about transparency. This is settled before reduction(), which works from
            // these pixel options.
            pixels.alpha = options.alpha && c.varies;
        }
        reduced = survey.reduction(pixels);
        RowMaker maker;
        std::string why;
        // Level 0 does not compress, so no strategy is picked for it. A failing init() is passed
        // over here: ConvertSink::begin() calls it again and reports the reason.
        if (report.imageInfoSeen && png.stream.level > 0 &&
            maker.init(report.layout(), format, pixels, reduced ? &*reduced : nullptr, &why))
            png.stream = survey.stream(maker, png.stream.level);
    } else
#endif
    if (header.depth == 32 && (options.pad == PadMode::Auto || options.alpha)) {
        // Reached only when the layout must be detected or alpha is wanted. With the pad set to
        // First or Last and no alpha, the input is decoded just once.
        PadSink pads(options.pad);
        if (!decodeFile(filter, input, DecodeOptions{}, &pads, &report, &result.error))
            return result;
        PadChoice c = pads.choice();
        pixels.pad = c.layout;
        pixels.alpha = options.alpha && c.varies;
    }

    ConvertSink sink(out, format, pixels, options.makeFolders, reduced ? &*reduced : nullptr,
                     png);
    bool ok = decodeFile(filter, input, decode, &sink, &report, &result.error);
    // Decoding can succeed without any image having been described; that is an error of the input,
    // and finish() must not run on a picture never begun.
    if (ok && !report.imageInfoSeen) {
        result.error = {kExitInput, ras::text(ras::described(header, report.description()))};
        ok = false;
    }
    // Filled in for failed conversions too, as long as the image was described.
    if (report.imageInfoSeen) result.portability = report.portabilityCodes();
    if (ok) {
        const ras::PictureBuilder &picture = sink.picture();
        ok = sink.finish(report.lastLineIncomplete, &result.error);
        if (ok) {
            // Notes are passed on only after the commit, so they describe a file that is in place.
            for (const ras::Message &note : picture.notes()) warn(ras::text(note));
            result.partial = picture.partial();
        }
    }
    if (!ok) {
        // Runs for each failure from the last pass on, including those where begin() stopped
        // before opening the output.
        sink.abandon();
        result.partial = false;
    }
    result.bytesOut = sink.written();
    return result;
}

}  // namespace rashost
