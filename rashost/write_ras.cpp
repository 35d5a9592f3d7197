/*
 * Converts a picture to Sun raster by pushing rows from a reader through FitSink, which digests
 * and perhaps shrinks them, into RasSink, which encodes them. When the encoded length must be
 * known first, the reader runs twice through the same sinks: RasSink counts in the first pass and
 * opens and writes the output in the second. RasSink::finish then checks the length, the input
 * and, if asked, the output itself before the commit. Any failure on the way abandons the output.
 */
#include "write_ras.h"

#include <string.h>
#include <unistd.h>

#include "digest.h"
#include "host/core/encoder.h"
#include "host/core/scale.h"
#include "out_file.h"
#include "picture_reader.h"
#include "verify.h"

namespace rashost {
namespace {

// Takes the rows of each pass: counts them for the encoder in the first
// pass where the type needs the encoded size, writes them in the last.
class RasSink : public PictureSink {
public:
    RasSink(const std::string &out, const ConvertOptions &options, const Input &input,
            const ras::Filter &filter)
        : path_(out), options_(options), input_(input), filter_(filter) {}

    bool begin(const ras::SourceImage &image, Error *error) override {
        // The encoder is set up once and keeps its counts between passes. The second pass only has
        // to show that its rows are still as long as the first pass found them.
        if (!planned_) {
            ras::EncodeOptions e;
            e.encoding = options_.encoding;
            e.alpha = options_.alpha;
            const ras::Status planned = encoder_.init(image, e);
            if (!planned.ok())
                return error->fail(kExitOutput, ras::Message(ras::Code::CannotWriteAsSunRaster, {},
                                                             {ras::text(planned)}));
            planned_ = true;
            counting_ = encoder_.needsCount();
            rowBytes_ = ras::sourceRowBytes(image);
        } else if (ras::sourceRowBytes(image) != rowBytes_) {
            return error->fail(kExitInput, ras::Code::InputChanged);
        }
        // The output is not opened while counting, so an input that fails in this pass never
        // touches the destination.
        if (counting_) return true;
        image_ = image;
        // Alpha is written only with --alpha.
        if (options_.verify) hashes_.begin(image, !options_.alpha);
        // Needs the counts of the first pass, if there was one. The header written below holds the
        // data's length, so the choice has to be settled before any byte goes out.
        const ras::Status chosen = encoder_.choose();
        if (!chosen.ok()) return error->fail(kExitOutput, chosen);
        if (!out_.open(path_, options_.makeFolders, options_.beneath)) return error->fail(out_.error());
        out_.expectSize(encoder_.fileBytes());
        // Output is built in place: reserve gives room, the encoder fills it, and advance takes
        // over the bytes really used.
        uint8_t *head = out_.reserve(encoder_.headerBytes());
        if (!head) return error->fail(out_.error());
        encoder_.header(head);
        out_.advance(encoder_.headerBytes());
        return true;
    }

    bool row(const uint8_t *row, Error *error) override {
        if (counting_) {
            encoder_.count(row);
            return true;
        }
        if (options_.verify) hashes_.add(row);
        // Room for the longest form a row can take; putRow returns how many bytes it used, which
        // may be fewer.
        uint8_t *room = out_.reserve(encoder_.maxRowBytes());
        if (!room) return error->fail(out_.error());
        out_.advance(encoder_.putRow(row, room));
        return true;
    }

    // After a counting pass: the next pass writes.
    bool counted() {
        // True once only, after a counting pass. Where no count was needed it gives false, and the
        // caller does not read the input again.
        bool was = counting_;
        counting_ = false;
        return was;
    }

    // To be called after the writing pass, when the output is open and holds every row. The order
    // counts: the tail completes the data, the checks follow, and commit comes last, so that a
    // failed check leaves nothing under the final name.
    bool finish(bool partial, Error *error) {
        uint8_t *room = out_.reserve(ras::SunEncoder::kTailBytes);
        if (!room) return error->fail(out_.error());
        out_.advance(encoder_.finish(room));
        // The header is already written with the planned length. If the rows of the second pass
        // encoded to another size, the two disagree and the output is given up.
        if (encoder_.written() != encoder_.length())
            return error->fail(kExitInput, ras::Code::InputChangedBetween);
        if (input_.changed())
            return error->fail(kExitInput, ras::text(ras::Message{ras::Code::ChangedWhileRead, {}}));
        if (options_.mark) out_.setMark({inputId(input_.stat()), partial});
        if (options_.verify) {
            // Runs before the commit, while the data is still in the temporary file that check
            // reads.
            if (!hashes_.check(&out_, Format::Ras, &filter_, error)) return false;
        }
        if (!out_.commit()) return error->fail(out_.error());
        return true;
    }

    void abandon() { out_.abandon(); }
    uint64_t written() const { return out_.bytesWritten(); }
    bool alphaDropped() const { return encoder_.alphaDropped(); }

private:
    std::string path_;
    ConvertOptions options_;
    // Held by reference, like filter_ below, so both must outlive the sink; the path and the
    // options are copies.
    const Input &input_;
    ras::SunEncoder encoder_;
    OutFile out_;
    bool planned_ = false, counting_ = false;
    size_t rowBytes_ = 0;
    ras::SourceImage image_;
    const ras::Filter &filter_;
    RowHashes hashes_;
};

// The PRONOM identifier of the input told by its first bytes: Sun raster,
// the netpbm formats plain and binary; null for PNG, whose version its
// bytes do not tell.
const char *inputPronom(const Input &input) {
    if (ras::hasMagic(input.header())) return ras::kPronom;
    char head[2] = {};
    // Reads at offset 0 without moving the descriptor's position, so a reader that starts later is
    // not disturbed. An input shorter than two bytes gives null.
    if (pread(input.fd(), head, 2, 0) != 2 || head[0] != 'P') return nullptr;
    // P1 to P3 are the plain bitmap, graymap and pixmap, P4 to P6 their binary forms, and P7 is
    // PAM.
    switch (head[1]) {
    case '1': return "x-fmt/164";
    case '2': return "fmt/407";
    case '3': return "x-fmt/178";
    case '4': return "fmt/409";
    case '5': return "fmt/406";
    case '6': return "fmt/408";
    case '7': return "fmt/405";
    default: return nullptr;
    }
}

// Between a reader and the writer: takes the pixel digest of the rows as
// read (each pass starts it again), and with --fit reduces a picture larger
// than the box through host/core's box scaler while the rows come: gray for
// a bilevel or gray picture, RGB for a colour-mapped or colour one, RGBA
// where it has alpha and --alpha keeps it.
class FitSink : public PictureSink {
public:
    // Neither next nor options is owned or copied; both must stay alive as long as this sink.
    FitSink(PictureSink *next, const ConvertOptions &options) : next_(next), options_(options) {}

    bool begin(const ras::SourceImage &image, Error *error) override {
        source_ = image;
        // Begun anew in each pass; otherwise a picture read twice would be digested as its rows
        // twice over.
        digest_ = PixelDigest{};
        uint32_t w = image.width, h = image.height;
        // A fitWidth of 0 means no box, and the size stays as it is.
        if (options_.fitWidth)
            ras::fitInside(image.width, image.height, options_.fitWidth, options_.fitHeight, &w, &h);
        // When the size does not change, the rows go on untouched in their own form, palette
        // included. Only a reduced picture changes its kind.
        scaling_ = w != image.width || h != image.height;
        if (!scaling_) return next_->begin(image, error);
        using K = ras::SourceKind;
        // A palette counts as having alpha only if it carries alpha entries. Without alpha, a
        // GrayAlpha picture is scaled as plain gray.
        alpha_ = options_.alpha && (image.kind == K::GrayAlpha || image.kind == K::Rgba ||
                                    (image.kind == K::Index && !image.paletteAlpha.empty()));
        const bool gray = image.kind == K::Bit || image.kind == K::Gray || image.kind == K::GrayAlpha;
        kind_ = alpha_ ? PixelKind::Rgba : gray ? PixelKind::Gray : PixelKind::Rgb;
        const ras::Status ready = scaler_.init(image.width, image.height, w, h, kind_);
        if (!ready.ok())
            return error->fail(kExitOutput, ras::Message(ras::Code::CannotReduce, {}, {ras::text(ready)}));
        ras::SourceImage reduced;
        reduced.width = w;
        reduced.height = h;
        reduced.kind = kind_ == PixelKind::Rgba ? K::Rgba : kind_ == PixelKind::Gray ? K::Gray : K::Rgb;
        // Two steps lead to the scaler: rgba_ holds the whole source row at four bytes a pixel,
        // in_ the same row packed to the samples the scaler takes. out_ receives one reduced row.
        rgba_.resize(size_t(image.width) * 4);
        in_.resize(scaler_.sourceRowBytes());
        out_.resize(scaler_.rowBytes());
        return next_->begin(reduced, error);
    }

    bool row(const uint8_t *row, Error *error) override {
        // Alpha is written, and counts, only with --alpha.
        if (options_.fixity) digest_.add(row, source_, !options_.alpha);
        if (!scaling_) return next_->row(row, error);
        toRgba(row, source_, rgba_.data(), !alpha_);
        const size_t n = source_.width;
        if (kind_ == PixelKind::Rgba) {
            memcpy(in_.data(), rgba_.data(), 4 * n);
        } else {
            const size_t c = kind_ == PixelKind::Gray ? 1 : 3;
            // Keeps the first c bytes of each pixel. For RGB, pixel 5 moves from bytes 20 to 22 of
            // rgba_ to bytes 15 to 17 of in_. For gray one byte is enough, as red, green and blue
            // are equal.
            for (size_t x = 0; x < n; x++) memcpy(&in_[x * c], &rgba_[x * 4], c);
        }
        // Several source rows go into one reduced row. Until add reports that out_ is complete,
        // there is nothing to pass on and the row counts as a success.
        return !scaler_.add(in_.data(), out_.data()) || next_->row(out_.data(), error);
    }

    std::string pixelsSha256() { return digest_.hex(); }

private:
    PictureSink *next_;
    const ConvertOptions &options_;
    ras::SourceImage source_;
    bool scaling_ = false, alpha_ = false;
    PixelKind kind_ = PixelKind::Rgb;
    ras::RowScaler scaler_;
    std::vector<uint8_t> rgba_, in_, out_;
    PixelDigest digest_;
};

}  // namespace

// Returns early with result.error set where the input cannot be opened, hashed or given a reader,
// before any output exists. Fields filled up to then stay in the result.
ConvertResult writeSunRaster(const ras::Filter &filter, const std::string &in,
                             const std::string &out, const ConvertOptions &options,
                             const std::function<void(const std::string &)> &warn) {
    ConvertResult result;
    Input input;
    if (!input.open(in, &result.error)) return result;
    result.bytesIn = input.size();
    result.inputPronom = inputPronom(input);
    if (options.fixity && !fdSha256(input.fd(), input.size(), &result.inputSha256, &result.error))
        return result;
    ReadOptions read;
    read.stopEvery = options.stopEvery;
    read.pad = options.pad;
    read.alpha = options.alpha;
    std::unique_ptr<PictureReader> reader = openPicture(filter, input, read, &result.error);
    if (!reader) return result;
    RasSink sink(out, options, input, filter);
    FitSink fit(&sink, options);
    bool ok = reader->read(&fit, &result.error);
    // The same fit and sink serve both passes, since the encoder's counts live in the sink.
    if (ok && sink.counted()) ok = reader->read(&fit, &result.error);
    if (ok) ok = sink.finish(reader->partial(), &result.error);
    if (!ok) {
        sink.abandon();
        // An input that changed while being read explains whatever error came up, so this message
        // replaces the more specific one.
        if (input.changed())
            result.error = {kExitInput, ras::text(ras::Message{ras::Code::ChangedWhileRead, {}})};
        return result;
    }
    // Notes and warnings are given only once the output is in place; a failed conversion reports
    // its error alone.
    for (const std::string &note : reader->notes()) warn(note);
    if (sink.alphaDropped())
        warn("its alpha is not all opaque; written without it (--alpha keeps it)");
    result.partial = reader->partial();
    result.portability = reader->portability();
    result.bytesOut = sink.written();
    result.outputPronom = ras::kPronom;
    // Reaching this point with verify set means that the check in finish passed.
    result.verified = options.verify;
    if (options.fixity) {
        result.pixelsSha256 = fit.pixelsSha256();
        Error unread;
        // Read back from the committed file, which standard output does not allow. The conversion
        // has already succeeded, so a failure here only leaves the hash empty.
        if (out != "-" && !fileSha256(out, &result.outputSha256, &unread)) result.outputSha256.clear();
    }
    return result;
}

}  // namespace rashost
