#include "strips.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/system/pool.h"

namespace ras::png {

namespace {

constexpr size_t kWindow = 32768;

int zlibStrategy(Strategy s) {
    switch (s) {
    case Strategy::Huffman: return Z_HUFFMAN_ONLY;
    case Strategy::Runs: return Z_RLE;
    case Strategy::Matches: return Z_FILTERED;
    default: return Z_DEFAULT_STRATEGY;
    }
}

int zlibLevel(const StreamOptions &o) {
    return o.strategy == Strategy::Stored ? 0 : o.strategy == Strategy::Matches ? o.level : 1;
}

// Filters `count` rows after `prev` (null: they begin the picture) into out.
void filterRows(const RowShape &shape, FilterChoice choice, const uint8_t *prev,
                const uint8_t *rows, uint32_t count, uint8_t *out, uint8_t *scratch) {
    const size_t rb = shape.rowBytes;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *row = rows + size_t(i) * rb;
        filterRow(choice, prev, row, rb, shape.bpp, out + size_t(i) * (rb + 1), scratch);
        prev = row;
    }
}

}  // namespace

uint32_t stripRows(const RowShape &shape) {
    size_t n = kStripBytes / (shape.rowBytes + 1);
    return uint32_t(std::clamp<size_t>(n, 1, std::max<uint32_t>(shape.height, 1)));
}

uint32_t dictionaryRows(const RowShape &shape) {
    return uint32_t((kWindow + shape.rowBytes) / (shape.rowBytes + 1));
}

void zlibHeader(const StreamOptions &options, uint8_t out[2]) {
    int level = zlibLevel(options);
    unsigned flevel = options.strategy != Strategy::Matches || level < 2 ? 0
                      : level < 6                                         ? 1
                      : level == 6                                        ? 2
                                                                          : 3;
    unsigned cmf = 0x78, flg = flevel << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out[0] = uint8_t(cmf);
    out[1] = uint8_t(flg);
}

bool compressStrip(const RowShape &shape, const StreamOptions &options, uint32_t firstRow,
                   const uint8_t *context, uint32_t contextRows, const uint8_t *rows,
                   uint32_t count, bool last, std::vector<uint8_t> *out, uint32_t *adler,
                   uint64_t *size) {
    const size_t rb = shape.rowBytes, frb = rb + 1;
    // Working memory kept by each thread from strip to strip: fresh pages
    // for every strip would cost more than the filters.
    thread_local std::vector<uint8_t> scratch, dict, filtered, deflated;
    if (options.filters == FilterChoice::Adaptive && scratch.size() < 4 * frb)
        scratch.resize(4 * frb);
    // The dictionary: the filtered context rows, the first of which is only
    // the row above the next unless the context begins the picture.
    size_t dictSize = 0;
    const uint8_t *prev = contextRows ? context + size_t(contextRows - 1) * rb : nullptr;
    if (options.strategy == Strategy::Matches && contextRows) {
        bool fromTop = firstRow == contextRows;
        uint32_t n = fromTop ? contextRows : contextRows - 1;
        const uint8_t *first = fromTop ? context : context + rb;
        dictSize = size_t(n) * frb;
        if (dict.size() < dictSize) dict.resize(dictSize);
        filterRows(shape, options.filters, fromTop ? nullptr : context, first, n, dict.data(),
                   scratch.data());
    }
    const size_t n = size_t(count) * frb;
    if (filtered.size() < n) filtered.resize(n);
    filterRows(shape, options.filters, prev, rows, count, filtered.data(), scratch.data());
    *size = n;
    *adler = uint32_t(adler32_z(1, filtered.data(), n));

    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, zlibLevel(options), Z_DEFLATED, -15, 9, zlibStrategy(options.strategy)) !=
        Z_OK)
        return false;
    bool ok = true;
    if (dictSize) {
        size_t take = std::min(dictSize, kWindow);
        ok = deflateSetDictionary(&z, dict.data() + dictSize - take, uInt(take)) == Z_OK;
    }
    // The bound, and room for the sync flush's empty block.
    size_t room = deflateBound(&z, uLong(n)) + 16;
    if (deflated.size() < room) deflated.resize(room);
    z.next_in = filtered.data();
    z.avail_in = uInt(n);
    z.next_out = deflated.data();
    z.avail_out = uInt(room);
    if (ok) {
        int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        // Within the bound, one call takes everything.
        ok = last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    }
    if (ok) out->insert(out->end(), deflated.data(), deflated.data() + (room - z.avail_out));
    deflateEnd(&z);
    return ok;
}

// ---------------------------------------------------------------- encoder

struct StripEncoder::Strip {
    RowBuffer rows;  // the context rows, then the strip's rows
    uint32_t firstRow = 0, contextRows = 0, count = 0;
    bool last = false;
    std::vector<uint8_t> out;
    uint32_t adler = 1;
    uint64_t size = 0;
    bool ok = false;
    std::atomic<bool> done{false};
};

StripEncoder::StripEncoder(const RowShape &shape, const StreamOptions &options, TaskPool *pool,
                           Output out, size_t inFlight)
    : shape_(shape), options_(options), pool_(pool), out_(std::move(out)) {
    stripRows_ = stripRows(shape);
    contextMax_ = dictionaryRows(shape) + 1;
    maxInFlight_ = inFlight ? inFlight : pool ? pool->workers() + 2 : 1;
    rowsBytes_ = size_t(contextMax_ + stripRows_) * shape.rowBytes;
    current_ = std::make_unique<Strip>();
    current_->rows.reset(new uint8_t[rowsBytes_]);
}

StripEncoder::~StripEncoder() {
    // The strips' tasks use them until they end.
    if (pool_ && !flight_.empty())
        pool_->helpUntil([&]() {
            for (auto &s : flight_)
                if (!s->done.load()) return false;
            return true;
        });
}

uint8_t *StripEncoder::nextRow() {
    if (failed_) return nullptr;
    Strip &s = *current_;
    return s.rows.get() + size_t(s.contextRows + s.count) * shape_.rowBytes;
}

bool StripEncoder::putRow() {
    if (failed_) return false;
    current_->count++;
    rowsTaken_++;
    if (current_->count == stripRows_ || rowsTaken_ == shape_.height)
        seal(rowsTaken_ == shape_.height);
    return !failed_;
}

void StripEncoder::seal(bool last) {
    std::unique_ptr<Strip> s = std::move(current_);
    s->last = last;
    // The next strip's context: the last rows of this one's buffer.
    auto next = std::make_unique<Strip>();
    uint32_t have = s->contextRows + s->count;
    uint32_t keep = std::min(contextMax_, have);
    next->firstRow = s->firstRow + s->count;
    next->contextRows = keep;
    if (!last) {
        if (!spare_.empty()) {
            next->rows = std::move(spare_.back());
            spare_.pop_back();
        } else {
            next->rows.reset(new uint8_t[rowsBytes_]);
        }
        memcpy(next->rows.get(), s->rows.get() + size_t(have - keep) * shape_.rowBytes,
               size_t(keep) * shape_.rowBytes);
    }
    current_ = std::move(next);
    Strip *p = s.get();
    const RowShape shape = shape_;
    const StreamOptions options = options_;
    auto task = [p, shape, options]() {
        const uint8_t *base = p->rows.get();
        // The stream's header goes in front of the first strip.
        if (p->firstRow == 0) {
            p->out.resize(2);
            zlibHeader(options, p->out.data());
        }
        p->ok = compressStrip(shape, options, p->firstRow, base, p->contextRows,
                              base + size_t(p->contextRows) * shape.rowBytes, p->count, p->last,
                              &p->out, &p->adler, &p->size);
        p->done = true;
    };
    flight_.push_back(std::move(s));
    if (pool_) pool_->submitPart(task);
    else task();
    if (!drain(maxInFlight_ - 1)) failed_ = true;
}

bool StripEncoder::drain(size_t inFlight) {
    while (!flight_.empty()) {
        Strip &front = *flight_.front();
        if (!front.done.load()) {
            if (flight_.size() <= inFlight) return true;
            pool_->helpUntil([&]() { return front.done.load(); });
        }
        if (!front.ok) {
            error_ = "out of memory";
            return false;
        }
        adler_ = uint32_t(adler32_combine(adler_, front.adler, z_off_t(front.size)));
        // The checksum ends the stream, after the last strip.
        if (front.last)
            for (int shift : {24, 16, 8, 0}) front.out.push_back(uint8_t(adler_ >> shift));
        if (!front.out.empty() && !out_(front.out.data(), front.out.size())) return false;
        // Its row buffer goes to a strip to come.
        spare_.push_back(std::move(front.rows));
        flight_.erase(flight_.begin());
    }
    return true;
}

bool StripEncoder::finish() {
    if (failed_) return false;
    if (rowsTaken_ != shape_.height) {
        error_ = "fewer rows than the picture's height";
        failed_ = true;
        return false;
    }
    if (!drain(0)) failed_ = true;
    return !failed_;
}

}  // namespace ras::png
