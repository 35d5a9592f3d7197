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
// Each strip is tried with the candidate settings of the stream (filters
// and strategy) that an estimate leaves, the trials side by side on the
// pool, and the smallest result is kept.  A candidate
// that matches against the strip before is primed with the 32 KiB before
// it as the strip before filtered them; where the strip before chose other
// filters, the winner is compressed again with those bytes.  A strip whose
// rows, and the rows before it, are those of the strip before (padding,
// flat areas) takes that strip's bytes as they are.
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
    Matches,  // matches and Huffman codes at the chosen level, short
              // matches weighed down (zlib's filtered strategy)
    Default,  // zlib's own: matches of any length at the chosen level
    Strongest,  // libzopfli's deflate (--compression max, where built with it)
};

// Whether this build has the Strongest strategy.
bool haveStrongest();

// One way of compressing a strip.
struct Setting {
    Strategy strategy = Strategy::Huffman;
    FilterChoice filters = FilterChoice::Adaptive;
};

struct RowShape {
    uint32_t width = 0, height = 0;
    size_t rowBytes = 0;  // bytes of one row, unfiltered
    unsigned bpp = 1;     // bytes of one pixel for the filters (1 below 8 bits)
};

// zlib's level chosen per strip from what the estimate promises (see
// StripWork::plan): 7 where matches cover most, 8 just over 60 %, level 4
// or 6 of the ladder on grain, 6 where matches are short; 7 on a picture
// under a megapixel.
constexpr int kAutoLevel = -1;

// The settings tried on every strip (the smallest result kept; the first
// on a tie), and zlib's level for Matches and Default, 1 to 9 or
// kAutoLevel (Huffman and Runs have none).  A first candidate Stored
// stores, unfiltered.  Otherwise a cheap estimate of each
// filter choice (the entropy of its bytes, and the bits that matches
// found by a one-probe hash would save) decides what is compressed:
// Huffman codes alone where matches cannot pay; else runs where they are
// much of the matches, Huffman codes alone, level 1 with the two filter
// choices the estimate ranks best, and the level with the better of them
// where matches save most or level 1 comes within 5 % of the cheap
// strategies.  Exhaustive (max): so at level 9 with both matching
// strategies, then the winner's filters through the Strongest strategy
// where built and matches can pay.
struct StreamOptions {
    std::vector<Setting> candidates = {Setting{}};
    int level = 9;
    bool exhaustive = false;
    // An exact level of the option: levels 4 to 7 search as far as the
    // level before and further (see deflateInto), so that every level
    // makes files no larger than the one below it.
    bool ladder = false;
};

// Every strategy with each of the filter choices given.
std::vector<Setting> allCandidates(std::initializer_list<FilterChoice> filters);

// Rows of one strip: about kStripBytes of filtered data (a sixteenth of a
// picture of a megapixel or more, down to a quarter of that), at least one row.
constexpr size_t kStripBytes = size_t(1) << 20;
uint32_t stripRows(const RowShape &shape);

// What compressStrip chose.
struct StripChoice {
    Setting setting;
    FilterChoice filters = FilterChoice::None;  // as resolved (never Single)
    int level = 0;        // zlib's level it was compressed at
    bool primed = false;  // matched against the context, filtered as `filters`
};

// One strip compressed: filtered, deflated, ended by a sync flush (or, for
// the last, the end of the stream).  `rows` holds `count` rows, the first
// of them row `firstRow` of the picture; `context` the `contextRows` rows
// just before them (dictionaryRows() + 1 of them, or all rows before when
// there are fewer).  Each candidate of `options` is tried (or only `only`
// when given, with the context filtered as `contextFilters`) and the
// smallest kept: appends its deflated bytes to *out; *adler gets the
// Adler-32 of the strip's filtered bytes, *size their count.  False on a
// zlib failure (out of memory).
bool compressStrip(const RowShape &shape, const StreamOptions &options, uint32_t firstRow,
                   const uint8_t *context, uint32_t contextRows, const uint8_t *rows,
                   uint32_t count, bool last, std::vector<uint8_t> *out, uint32_t *adler,
                   uint64_t *size, StripChoice *choice = nullptr,
                   const StripChoice *only = nullptr,
                   FilterChoice contextFilters = FilterChoice::None);

// The rows whose filtered bytes make the 32 KiB dictionary of a strip.
uint32_t dictionaryRows(const RowShape &shape);

// The first two bytes of the stream, as zlib writes them for `options`.
void zlibHeader(const StreamOptions &options, uint8_t out[2]);

struct StripWork;  // a strip's trials (strips.cpp)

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
    // Takes the results of the strips whose compression ended, in order,
    // and starts again those that must be (see drain).
    void lookAhead();
    StripWork *work();  // a spare one, or a new one

    RowShape shape_;
    StreamOptions options_;
    TaskPool *pool_;
    Output out_;
    uint32_t stripRows_, contextMax_;
    size_t maxInFlight_;
    std::unique_ptr<Strip> current_;
    std::vector<std::unique_ptr<Strip>> flight_;  // in order, oldest first
    std::vector<RowBuffer> spare_;                 // row buffers of strips written
    std::vector<std::unique_ptr<StripWork>> spareWork_;  // and their trials' memory
    size_t rowsBytes_ = 0;
    uint32_t rowsTaken_ = 0;
    uint32_t adler_ = 1;
    // The strip sealed last, as a repeat of it is told.
    struct Sealed {
        bool any = false, uniform = false, last = false;
        uint32_t firstRow = 0, contextRows = 0, count = 0;
    } sealed_;
    bool uniform_ = false;  // every row of the current strip (and its context) the same
    // The strip written last: its filters, and where its rows were all the
    // same, its bytes, checksum and choice, and whether a repeat may take
    // them (it was primed with its context filtered as its own filters).
    FilterChoice lastFilters_ = FilterChoice::None;
    std::vector<uint8_t> lastOut_;
    uint32_t lastAdler_ = 1;
    uint64_t lastSize_ = 0;
    StripChoice lastChoice_;
    bool lastPrimedRight_ = false;
    bool failed_ = false;
    const char *error_ = "";
};

}  // namespace ras::png
