// The image data of a PNG (the zlib stream that its IDAT chunks carry),
// compressed in strips of rows on several threads and joined into one
// stream, the way parallel gzip does it:
//
//   - every strip is filtered and deflated on its own (raw deflate), the
//     filtered bytes of the 32 KiB before it given to zlib as the
//     dictionary, so that it still finds the matches a single stream would;
//   - each strip but the last ends with a sync flush, on a byte boundary,
//     so the strips' bytes simply follow one another; the last one ends
//     the stream;
//   - the encoder writes the two bytes of the zlib header before the first
//     strip and, after the last, the Adler-32 of all filtered bytes, made
//     from the strips' own with adler32_combine.
//
// How many rows a strip holds follows from the picture alone (stripRows),
// never from the number of threads, so the bytes are the same however many
// threads make them.  Strips are handed out in order as each one finishes,
// and at most a few are in flight, so memory stays at a few strips however
// large the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/png/filters.h"

namespace ras {
class TaskPool;
}

namespace ras::png {

// How the filtered rows are compressed.
enum class Strategy {
    Stored,   // level 0: no compression, no filters
    Huffman,  // Huffman codes alone, no matches: photographs, whose
              // filtered rows repeat little
    Runs,     // Huffman codes and runs of one byte (matches at distance 1):
              // flat pictures whose filtered rows are mostly zeros
    Matches,  // matches and Huffman codes at the chosen level (zlib's
              // filtered strategy): drawings, text, patterns
};

struct RowShape {
    uint32_t width = 0, height = 0;
    size_t rowBytes = 0;  // bytes of one row, unfiltered
    unsigned bpp = 1;     // bytes of one pixel for the filters (1 below 8 bits)
};

struct StreamOptions {
    Strategy strategy = Strategy::Huffman;
    int level = 9;  // zlib's level for Matches, 1 to 9 (the others have none)
    FilterChoice filters = FilterChoice::Adaptive;
};

// Rows of one strip: about kStripBytes of filtered data, at least one row.
constexpr size_t kStripBytes = size_t(1) << 20;
uint32_t stripRows(const RowShape &shape);

// One strip compressed: filtered, deflated, ended by a sync flush (or, for
// the last, the end of the stream).  `rows` holds `count` rows, the first
// of them row `firstRow` of the picture; `context` the `contextRows` rows
// just before them (dictionaryRows() + 1 of them, or all rows before when
// there are fewer).  Appends the deflated bytes to *out; *adler gets the
// Adler-32 of the strip's filtered bytes, *size their count.  False on a
// zlib failure (out of memory).
bool compressStrip(const RowShape &shape, const StreamOptions &options, uint32_t firstRow,
                   const uint8_t *context, uint32_t contextRows, const uint8_t *rows,
                   uint32_t count, bool last, std::vector<uint8_t> *out, uint32_t *adler,
                   uint64_t *size);

// The rows whose filtered bytes make the 32 KiB dictionary of a strip.
uint32_t dictionaryRows(const RowShape &shape);

// The first two bytes of the stream, as zlib writes them for `options`.
void zlibHeader(const StreamOptions &options, uint8_t out[2]);

// Takes rows one at a time and hands the stream out in order, a strip at a
// time (the first with the stream's header in front, the last with the
// checksum after it), through `out` (false from out: the writing failed;
// the encoder stops).
// Strips are compressed as parts on `pool` (null: on the calling thread),
// at most `inFlight` of them at once (0: the pool's workers and two more).
class StripEncoder {
public:
    using Output = std::function<bool(const uint8_t *data, size_t size)>;
    StripEncoder(const RowShape &shape, const StreamOptions &options, TaskPool *pool,
                 Output out, size_t inFlight = 0);
    // Waits for the strips in flight (abandoned).
    ~StripEncoder();
    StripEncoder(const StripEncoder &) = delete;
    StripEncoder &operator=(const StripEncoder &) = delete;

    // Room for the next row (shape.rowBytes bytes), valid until putRow().
    uint8_t *nextRow();
    // Takes the row filled in at nextRow().  False once failed.
    bool putRow();
    // After the last row: waits for the strips, writes them and the
    // checksum.  False when a strip or the output failed.
    bool finish();
    // Why it failed: "out of memory" or "" (the output's own failure).
    const char *error() const { return error_; }

private:
    struct Strip;
    using RowBuffer = std::unique_ptr<uint8_t[]>;  // rowsBytes_, not cleared
    void seal(bool last);
    // Writes the finished strips at the front, in order; waits for the
    // front one while more than `inFlight` strips are out.
    bool drain(size_t inFlight);

    RowShape shape_;
    StreamOptions options_;
    TaskPool *pool_;
    Output out_;
    uint32_t stripRows_, contextMax_;
    size_t maxInFlight_;
    std::unique_ptr<Strip> current_;
    std::vector<std::unique_ptr<Strip>> flight_;  // in order, oldest first
    std::vector<RowBuffer> spare_;                 // row buffers of strips written
    size_t rowsBytes_ = 0;
    uint32_t rowsTaken_ = 0;
    uint32_t adler_ = 1;
    bool failed_ = false;
    const char *error_ = "";
};

}  // namespace ras::png
