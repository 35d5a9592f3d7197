// What one conversion is asked and what it gives: its options, the pad
// byte of a 32-bit image and the consumer that finds it, its result.  The
// writers (write_ras.h, png_plan.h) and convert.h share these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode.h"
#include "formats.h"
#include "host/core/encoder.h"
#include "host/core/pixels.h"

namespace ras {
class TaskPool;
}

namespace rashost {

// Where a 32-bit image's pad byte is taken from: decided from its pixels
// (ras::PadDetector), or forced.
enum class PadMode { Auto, First, Last };

// PNG's compression: `auto` (the default: every strip tried with several
// filters and strategies, the level chosen per strip), a zlib level 0 to 9
// (the strategy still chosen), or `max` (every candidate at full strength);
// see ras::png::streamFor.
constexpr int kCompressionAuto = -1;
constexpr int kCompressionMax = 10;
constexpr int kDefaultCompression = kCompressionAuto;

struct ConvertOptions {
    uint32_t stopEvery = 0;
    PadMode pad = PadMode::Auto;
    // Keep the pad byte as alpha (PadChoice::keepsAlpha) where the format
    // has alpha; Sun raster output: write depth 32 with alpha.
    bool alpha = false;
    // PNG: kCompressionAuto, a zlib level 0 (stored) to 9, or
    // kCompressionMax; its strips are compressed on
    // `pool` (null: the converting thread), at most `inFlight` at once (0:
    // the pool's workers and two more).
    int compression = kDefaultCompression;
    ras::TaskPool *pool = nullptr;
    size_t inFlight = 0;
    // Sun raster output.
    ras::Encoding encoding = ras::Encoding::Portable;
    // TIFF output.
    TiffCompression tiff = TiffCompression::None;
    // A picture larger than fitWidth x fitHeight is reduced to fit (0: none).
    uint32_t fitWidth = 0, fitHeight = 0;
    // Make the folders above the output that are missing.
    bool makeFolders = false;
    // A batch: the output folder DIR with a trailing slash, below which no
    // link is followed (place.h), and the mark each output takes.
    std::string beneath;
    bool mark = false;
    // Fixity (digest.h): the SHA-256 of the input and the output and the
    // pixel digest, in ConvertResult.
    bool fixity = false;
    // Decode the output again before it is renamed into place and compare
    // its rows with those written (verify.h); one that differs fails.
    bool verify = false;
};

// The pad layout of an image: for a 32-bit image the layout used, whether
// it was detected (rather than forced) and whether the pad byte varies.
struct PadChoice {
    bool applies = false;  // a 32-bit image
    ras::PadLayout layout = ras::PadLayout::First;
    bool detected = false;
    bool varies = false;
    bool opaque = false;  // the pad byte is 255 throughout
    // Whether `--alpha` keeps the fourth byte as alpha: where it varies, and
    // wherever its place was named (--pad first or last), even when it is
    // one value throughout; under --pad auto a constant byte is padding.
    bool keepsAlpha(bool alpha) const { return applies && alpha && (varies || !detected); }
};

// Collects the pad layout from the delivered lines of a 32-bit image (up to
// its height; the lines of a file cut short are not made up).
class PadSink : public LineConsumer {
public:
    explicit PadSink(PadMode mode) : mode_(mode) {}
    bool begin(const Report &report, ras::DecodeContext &context, Error *error) override;
    bool line(const uint8_t *line, uint32_t lineSize, Error *error) override;
    PadChoice choice() const;

private:
    PadMode mode_;
    bool applies_ = false;
    uint32_t width_ = 0, height_ = 0, lines_ = 0;
    ras::PadDetector detector_;
};

struct ConvertResult {
    Error error;
    bool partial = false;   // written, but the data ended early
    bool skipped = false;   // not converted: its output is up to date
    uint64_t bytesIn = 0;   // size of the input file
    uint64_t bytesOut = 0;  // bytes written
    // Sun raster input that the filter described: the codes of what other
    // readers get wrong about it (Report::portabilityCodes).
    std::vector<std::string> portability;
    // With ConvertOptions::fixity, once converted (empty: not known).
    std::string inputSha256, outputSha256, pixelsSha256;
    // The PRONOM identifiers of the input and of the output written (null:
    // none, or not known).
    const char *inputPronom = nullptr, *outputPronom = nullptr;
    bool verified = false;  // decoded again and found the same
};

}  // namespace rashost
