#include "strips.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

#include "host/system/pool.h"

#ifdef RAS_HAVE_ZOPFLI
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>
#endif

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

bool matches(Strategy s) {
    return s == Strategy::Matches || s == Strategy::Default || s == Strategy::Strongest;
}

#ifdef RAS_HAVE_ZOPFLI
// libzopfli's deflate of `n` bytes after up to 32 KiB of `dict`: blocks of
// its own choosing, ended (unless `last`) by an empty stored block on a
// byte boundary, as zlib's sync flush ends them.
bool zopfliInto(const uint8_t *data, size_t n, const uint8_t *dict, size_t dictSize, bool last,
                std::vector<uint8_t> *out) {
    const size_t take = std::min(dictSize, kWindow);
    std::vector<uint8_t> in(take + n);
    if (take) memcpy(in.data(), dict + dictSize - take, take);
    memcpy(in.data() + take, data, n);
    ZopfliOptions o;
    ZopfliInitOptions(&o);
    o.numiterations = 5;  // what its makers advise above a few megabytes
    unsigned char bp = 0, *z = nullptr;
    size_t size = 0;
    ZopfliDeflatePart(&o, 2, last ? 1 : 0, in.data(), take, take + n, &bp, &z, &size);
    if (!z && n) return false;
    out->assign(z, z + size);
    free(z);
    if (!last) {
        // BFINAL 0 and BTYPE 00 (three zero bits), to the byte's end, then
        // LEN 0 and NLEN 0xFFFF.
        if (bp == 0 || bp > 5) out->push_back(0);
        for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out->push_back(b);
    }
    return true;
}
#endif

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

// Working memory kept by each thread from strip to strip: fresh pages for
// every strip would cost more than the filters.
struct Work {
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> filtered[7], dict[7];  // by FilterChoice
    bool haveFiltered[7] = {}, haveDict[7] = {};
    size_t dictSize[7] = {};
    std::vector<uint8_t> trial, best;
};

// Raw deflate of `n` bytes after `dictSize` bytes of dictionary into
// *out (resized to fit); false on a zlib failure.
bool deflateInto(const uint8_t *data, size_t n, const uint8_t *dict, size_t dictSize, int level,
                 Strategy strategy, bool last, std::vector<uint8_t> *out) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, zlibStrategy(strategy)) != Z_OK)
        return false;
    bool ok = true;
    if (dictSize && matches(strategy)) {
        size_t take = std::min(dictSize, kWindow);
        ok = deflateSetDictionary(&z, dict + dictSize - take, uInt(take)) == Z_OK;
    }
    // The bound, and room for the sync flush's empty block.
    size_t room = deflateBound(&z, uLong(n)) + 16;
    if (out->size() < room) out->resize(room);
    z.next_in = const_cast<uint8_t *>(data);
    z.avail_in = uInt(n);
    z.next_out = out->data();
    z.avail_out = uInt(room);
    if (ok) {
        int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        // Within the bound, one call takes everything.
        ok = last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    }
    if (ok) out->resize(room - z.avail_out);
    deflateEnd(&z);
    return ok;
}

// What a strip's filtered bytes promise: the bits of their entropy as
// Huffman codes would spend them, and the shares of those bits that
// matches would save (found with one probe of a hash of 4 bytes, greedily,
// as a fast compressor would; a match saves the bits of its bytes less
// about what its length and distance cost), of them by runs of one byte.
struct Estimate {
    double bits = 0, cover = 0, runs = 0;
};

Estimate estimate(const uint8_t *d, size_t n) {
    Estimate e;
    if (!n) return e;
    // Four counts a byte, so that a run of one byte does not wait on
    // one counter.
    uint32_t h4[4][256] = {}, hist[256];
    size_t i4 = 0;
    for (; i4 + 4 <= n; i4 += 4) {
        h4[0][d[i4]]++;
        h4[1][d[i4 + 1]]++;
        h4[2][d[i4 + 2]]++;
        h4[3][d[i4 + 3]]++;
    }
    for (; i4 < n; i4++) h4[0][d[i4]]++;
    for (int b = 0; b < 256; b++) hist[b] = h4[0][b] + h4[1][b] + h4[2][b] + h4[3][b];
    float cost[256];
    for (int b = 0; b < 256; b++) {
        double c = hist[b] ? hist[b] : 0.5;
        // A Huffman code is one bit at least.
        cost[b] = float(std::max(1.0, -std::log2(c / double(n))));
        if (hist[b]) e.bits += double(hist[b]) * cost[b];
    }
    constexpr int kHashBits = 14;
    thread_local std::vector<uint32_t> table;
    table.assign(size_t(1) << kHashBits, UINT32_MAX);
    auto load = [&](size_t i) {
        uint32_t v;
        memcpy(&v, d + i, 4);
        return v;
    };
    // The matches of one block of 64 KiB in four (of all of a small strip).
    constexpr size_t kBlock = size_t(64) << 10;
    const size_t stride = n > 4 * kBlock ? 4 * kBlock : kBlock;
    double saved = 0, runs = 0, lookedBits = 0;
    for (size_t start = 0; start < n; start += stride) {
        const size_t end = std::min(n, start + kBlock);
        lookedBits += e.bits * double(end - start) / double(n);
        size_t i = start;
        while (i + 4 <= end) {
            uint32_t v = load(i);
            uint32_t hash = (v * 2654435761u) >> (32 - kHashBits);
            uint32_t at = table[hash];
            table[hash] = uint32_t(i);
            if (at != UINT32_MAX && at >= start && i - at <= kWindow && load(at) == v) {
                size_t len = 4;
                while (i + len + 8 <= end && len + 8 <= 258) {
                    uint64_t x, y;
                    memcpy(&x, d + at + len, 8);
                    memcpy(&y, d + i + len, 8);
                    if (x != y) break;
                    len += 8;
                }
                while (i + len < end && len < 258 && d[at + len] == d[i + len]) len++;
                double bits = 0;
                for (size_t k = 0; k < len; k++) bits += cost[d[i + k]];
                const size_t distance = i - at;
                double gain = bits - (10.0 + std::log2(double(distance)));
                if (gain > 0) {
                    saved += gain;
                    // A run: one byte repeated, as the byte before.
                    if (v == (v & 0xFF) * 0x01010101u && i > 0 && d[i - 1] == d[i]) runs += gain;
                }
                i += len;
            } else {
                i++;
            }
        }
    }
    if (lookedBits > 0) {
        e.cover = saved / lookedBits;
        e.runs = runs / lookedBits;
    }
    return e;
}

}  // namespace

bool haveStrongest() {
#ifdef RAS_HAVE_ZOPFLI
    return true;
#else
    return false;
#endif
}

std::vector<Setting> allCandidates(std::initializer_list<FilterChoice> filters) {
    std::vector<Setting> out;
    for (FilterChoice f : filters)
        for (Strategy s : {Strategy::Huffman, Strategy::Runs, Strategy::Matches, Strategy::Default})
            out.push_back({s, f});
    return out;
}

uint32_t stripRows(const RowShape &shape) {
    size_t n = kStripBytes / (shape.rowBytes + 1);
    return uint32_t(std::clamp<size_t>(n, 1, std::max<uint32_t>(shape.height, 1)));
}

uint32_t dictionaryRows(const RowShape &shape) {
    return uint32_t((kWindow + shape.rowBytes) / (shape.rowBytes + 1));
}

void zlibHeader(const StreamOptions &options, uint8_t out[2]) {
    bool stored = !options.candidates.empty() && options.candidates[0].strategy == Strategy::Stored;
    int level = options.level == kAutoLevel ? 9 : options.level;
    unsigned flevel = stored || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned cmf = 0x78, flg = flevel << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out[0] = uint8_t(cmf);
    out[1] = uint8_t(flg);
}

bool compressStrip(const RowShape &shape, const StreamOptions &options, uint32_t firstRow,
                   const uint8_t *context, uint32_t contextRows, const uint8_t *rows,
                   uint32_t count, bool last, std::vector<uint8_t> *out, uint32_t *adler,
                   uint64_t *size, StripChoice *choice, const StripChoice *only,
                   FilterChoice contextFilters) {
    const size_t rb = shape.rowBytes, frb = rb + 1;
    thread_local Work w;
    if (w.scratch.size() < 4 * frb) w.scratch.resize(4 * frb);
    for (int k = 0; k < 7; k++) w.haveFiltered[k] = w.haveDict[k] = false;
    const size_t n = size_t(count) * frb;
    const uint8_t *prev = contextRows ? context + size_t(contextRows - 1) * rb : nullptr;
    FilterChoice single = FilterChoice::None;
    bool haveSingle = false;
    std::function<const uint8_t *(FilterChoice)> filtered;
    auto resolve = [&](FilterChoice f) {
        if (f != FilterChoice::Single) return f;
        if (!haveSingle) {
            // The filter the per-row choice takes most often.
            const uint8_t *a = filtered(FilterChoice::Adaptive);
            uint32_t votes[5] = {};
            for (uint32_t i = 0; i < count; i++) votes[a[size_t(i) * frb] % 5]++;
            int best = 0;
            for (int k = 1; k < 5; k++)
                if (votes[k] > votes[best]) best = k;
            static const FilterChoice kinds[5] = {FilterChoice::None, FilterChoice::Sub,
                                                  FilterChoice::Up, FilterChoice::Average,
                                                  FilterChoice::Paeth};
            single = kinds[best];
            haveSingle = true;
        }
        return single;
    };
    filtered = [&](FilterChoice f) -> const uint8_t * {
        int k = int(f);
        if (!w.haveFiltered[k]) {
            if (w.filtered[k].size() < n) w.filtered[k].resize(n);
            filterRows(shape, f, prev, rows, count, w.filtered[k].data(), w.scratch.data());
            w.haveFiltered[k] = true;
        }
        return w.filtered[k].data();
    };
    // The dictionary: the context rows filtered as `f`, the first of which
    // is only the row above the next unless the context begins the picture.
    auto dictionary = [&](FilterChoice f, size_t *dictSize) -> const uint8_t * {
        int k = int(f);
        if (!w.haveDict[k]) {
            w.dictSize[k] = 0;
            if (contextRows) {
                bool fromTop = firstRow == contextRows;
                uint32_t m = fromTop ? contextRows : contextRows - 1;
                const uint8_t *first = fromTop ? context : context + rb;
                w.dictSize[k] = size_t(m) * frb;
                if (w.dict[k].size() < w.dictSize[k]) w.dict[k].resize(w.dictSize[k]);
                filterRows(shape, f, fromTop ? nullptr : context, first, m, w.dict[k].data(),
                           w.scratch.data());
            }
            w.haveDict[k] = true;
        }
        *dictSize = w.dictSize[k];
        return w.dict[k].data();
    };

    StripChoice best;
    size_t bestSize = SIZE_MAX;
    // One candidate at `level`, its context filtered as `dictFilters`;
    // kept when smaller than the best so far.
    size_t got = 0;  // the size of the last attempt
    auto attempt = [&](Setting s, FilterChoice f, int level, FilterChoice dictFilters,
                       bool keep) -> bool {
        const uint8_t *data = filtered(f);
        size_t dictSize = 0;
        const uint8_t *dict = matches(s.strategy) ? dictionary(dictFilters, &dictSize) : nullptr;
#ifdef RAS_HAVE_ZOPFLI
        if (s.strategy == Strategy::Strongest) {
            if (!zopfliInto(data, n, dict, dictSize, last, &w.trial)) return false;
        } else
#endif
        if (!deflateInto(data, n, dict, dictSize, level, s.strategy, last, &w.trial)) return false;
        got = w.trial.size();
        if (keep && got < bestSize) {
            bestSize = got;
            best.setting = s;
            best.filters = f;
            best.level = level;
            best.primed = dictSize > 0;
            std::swap(w.trial, w.best);
        }
        return true;
    };
    const int level = options.level == kAutoLevel ? 9 : options.level;
    bool ok = true;
    if (only) {
        ok = attempt(only->setting, only->filters, only->level, contextFilters, true);
    } else if (!options.candidates.empty() && options.candidates[0].strategy == Strategy::Stored) {
        ok = attempt(options.candidates[0], FilterChoice::None, 0, FilterChoice::None, true);
    } else if (options.exhaustive) {
        // Every candidate, the matching ones at the level; then the
        // winner's filters through the strongest deflate there is.
        for (const Setting &c : options.candidates) {
            if (!ok) break;
            FilterChoice f = resolve(c.filters);
            ok = attempt(c, f, matches(c.strategy) ? level : 1, f, true);
        }
        if (ok && haveStrongest()) {
            FilterChoice f = best.filters;
            ok = attempt({Strategy::Strongest, f}, f, 9, f, true);
        }
    } else {
        // The filter choices in the order they are first named, each
        // estimated: the bits of its bytes' entropy and the share of
        // them that matches cover.
        std::vector<FilterChoice> filters;
        bool named[6] = {};  // by Strategy
        for (const Setting &c : options.candidates) {
            FilterChoice f = resolve(c.filters);
            if (std::find(filters.begin(), filters.end(), f) == filters.end()) filters.push_back(f);
            named[int(c.strategy)] = true;
        }
        struct Guess {
            FilterChoice f;
            Estimate e;
        };
        std::vector<Guess> guesses;
        for (FilterChoice f : filters) guesses.push_back({f, estimate(filtered(f), n)});
        auto cheapest = [&](auto cost) {
            const Guess *g = &guesses[0];
            for (const Guess &h : guesses)
                if (cost(h) < cost(*g)) g = &h;
            return g;
        };
        // Huffman codes alone: the filters of the fewest bits; runs and
        // matches: the filters whose bytes they leave fewest.
        const Guess *h = cheapest([](const Guess &g) { return g.e.bits; });
        const Guess *r = cheapest([](const Guess &g) { return g.e.bits * (1 - g.e.runs); });
        // The estimate is rough: the per-row choice, made for this, keeps
        // its place unless another is well ahead.
        // The two filter choices whose bytes matches would leave fewest:
        // the estimate is rough, so level 1 decides between them.
        auto matchCost = [](const Guess &g) { return g.e.bits * std::max(0.0, 1 - g.e.cover); };
        const Guess *m = cheapest(matchCost);
        const Guess *m2 = nullptr;
        for (const Guess &g : guesses)
            if (&g != m && (!m2 || matchCost(g) < matchCost(*m2))) m2 = &g;
        const bool anyMatches = named[int(Strategy::Matches)] || named[int(Strategy::Default)];
        const double cover = std::max(m->e.cover, m2 ? m2->e.cover : 0.0);
        // Level 1 with both; the better one's filters are matched at the
        // level.  Under auto the level is 9 where level 1 saves much over
        // Huffman codes alone (long matches: flat pictures, text, where 9
        // costs little and gains), else 6 (short matches: scans, photographs
        // with flat parts, where 9 costs several times as much for little).
        FilterChoice mf = m->f;
        bool bothStrategies = false;
        auto levelOne = [&](bool keep) {
            size_t l1 = SIZE_MAX;
            for (const Guess *g : {m, m2}) {
                if (!g || !ok) continue;
                ok = attempt({Strategy::Default, g->f}, g->f, 1, g->f, keep);
                if (ok && got < l1) l1 = got, mf = g->f;
            }
            return l1;
        };
        auto matchAtLevel = [&](int matchLevel) {
            if (ok && named[int(Strategy::Default)])
                ok = attempt({Strategy::Default, mf}, mf, matchLevel, mf, true);
            if (ok && named[int(Strategy::Matches)] && bothStrategies)
                ok = attempt({Strategy::Matches, mf}, mf, matchLevel, mf, true);
        };
        if (!anyMatches || cover < 0.05) {
            // Matches cannot pay (photographs): Huffman codes alone, and
            // runs where they cover much.
            if (named[int(Strategy::Huffman)]) ok = attempt({Strategy::Huffman, h->f}, h->f, 1, h->f, true);
            if (ok && named[int(Strategy::Runs)] && r->e.runs > 0.05)
                ok = attempt({Strategy::Runs, r->f}, r->f, 1, r->f, true);
        } else {
            // Runs where they are much of the matches; Huffman codes alone
            // unless matches cover most; then level 1, and matching at the
            // level where matches cover most or level 1 comes within 5 % of
            // those (it finds much less than the level does).
            if (named[int(Strategy::Runs)] && (cover > 0.6 || r->e.runs > 0.5 * cover))
                ok = attempt({Strategy::Runs, r->f}, r->f, 1, r->f, true);
            size_t huffman = SIZE_MAX;
            if (ok && named[int(Strategy::Huffman)] && cover <= 0.6) {
                ok = attempt({Strategy::Huffman, h->f}, h->f, 1, h->f, true);
                huffman = got;
            }
            const size_t cheap = bestSize;
            const size_t l1 = levelOne(options.level == 1);
            // A picture under a megapixel (a strip or two): both matching
            // strategies at level 7, a few milliseconds each (9 can take ten
            // times as long on such a picture for 3 % less).
            const bool small = uint64_t(shape.width) * shape.height < 1000000;
            const int matchLevel = options.level != kAutoLevel ? options.level
                                   : small ? 7
                                   : cover <= 0.6 && huffman != SIZE_MAX && l1 * 10 > huffman * 8
                                       ? 6
                                       : 9;
            bothStrategies = options.level == 9 || (small && options.level == kAutoLevel);
            if (ok && options.level != 1 &&
                (cover > 0.6 || cheap == SIZE_MAX || l1 * 100 < cheap * 105))
                matchAtLevel(matchLevel);
        }
        if (ok && bestSize == SIZE_MAX)  // every candidate left out: the cheapest
            ok = attempt({Strategy::Huffman, h->f}, h->f, 1, h->f, true);
    }
    if (!ok) return false;
    *size = n;
    *adler = uint32_t(adler32_z(1, filtered(best.filters), n));
    out->insert(out->end(), w.best.begin(), w.best.end());
    if (choice) *choice = best;
    return true;
}

// ---------------------------------------------------------------- encoder

struct StripEncoder::Strip {
    RowBuffer rows;  // the context rows, then the strip's rows
    uint32_t firstRow = 0, contextRows = 0, count = 0;
    bool last = false;
    // Every row (the context's too) the same; and the strip is the strip
    // before over again, its bytes to be those.
    bool uniform = false, repeat = false;
    std::vector<uint8_t> out;
    uint32_t adler = 1;
    uint64_t size = 0;
    StripChoice choice;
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
    uniform_ = false;  // no row before the first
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
    Strip &s = *current_;
    if (uniform_) {
        const size_t rb = shape_.rowBytes;
        const uint8_t *row = s.rows.get() + size_t(s.contextRows + s.count) * rb;
        uniform_ = memcmp(row, row - rb, rb) == 0;
    }
    s.count++;
    rowsTaken_++;
    if (s.count == stripRows_ || rowsTaken_ == shape_.height) seal(rowsTaken_ == shape_.height);
    return !failed_;
}

void StripEncoder::seal(bool last) {
    std::unique_ptr<Strip> s = std::move(current_);
    s->last = last;
    s->uniform = uniform_;
    // The strip before over again: the same rows before it and in it, as
    // many, and not the end of the stream.
    const Sealed &b = sealed_;
    s->repeat = s->uniform && b.any && b.uniform && !last && !b.last && b.count == s->count &&
                b.contextRows == s->contextRows && b.firstRow != b.contextRows &&
                s->firstRow != s->contextRows;
    sealed_ = {true, s->uniform, last, s->firstRow, s->contextRows, s->count};
    // The next strip's context: the last rows of this one's buffer.
    auto next = std::make_unique<Strip>();
    uint32_t have = s->contextRows + s->count;
    uint32_t keep = std::min(contextMax_, have);
    next->firstRow = s->firstRow + s->count;
    next->contextRows = keep;
    uniform_ = false;
    if (!last) {
        if (!spare_.empty()) {
            next->rows = std::move(spare_.back());
            spare_.pop_back();
        } else {
            next->rows.reset(new uint8_t[rowsBytes_]);
        }
        const size_t rb = shape_.rowBytes;
        memcpy(next->rows.get(), s->rows.get() + size_t(have - keep) * rb, size_t(keep) * rb);
        // The rows of the next strip are compared as they come, each with
        // the one before; its context here, at once.
        uniform_ = keep > 0;
        const uint8_t *c = next->rows.get();
        for (uint32_t i = 1; i < keep && uniform_; i++)
            uniform_ = memcmp(c + size_t(i) * rb, c, rb) == 0;
    }
    current_ = std::move(next);
    Strip *p = s.get();
    flight_.push_back(std::move(s));
    if (p->repeat) {
        p->ok = true;
        p->done = true;
    } else {
        const RowShape shape = shape_;
        const StreamOptions *options = &options_;
        auto task = [p, shape, options]() {
            const uint8_t *base = p->rows.get();
            p->ok = compressStrip(shape, *options, p->firstRow, base, p->contextRows,
                                  base + size_t(p->contextRows) * shape.rowBytes, p->count,
                                  p->last, &p->out, &p->adler, &p->size, &p->choice);
            p->done = true;
        };
        if (pool_) pool_->submitPart(task);
        else task();
    }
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
        const uint8_t *base = front.rows.get();
        const uint8_t *rows = base + size_t(front.contextRows) * shape_.rowBytes;
        if (front.repeat && lastPrimedRight_) {
            // The bytes of the strip before, which had the same rows
            // before it and in it, and its checksum.
            front.out = lastOut_;
            front.adler = lastAdler_;
            front.size = lastSize_;
            front.choice = lastChoice_;
        } else if (front.repeat || (front.choice.primed && front.choice.filters != lastFilters_)) {
            // Primed with the context as its own filters make it, where the
            // strip before made it otherwise (or a repeat of a strip whose
            // bytes cannot be taken): the winner again, with the bytes the
            // stream holds.
            StripChoice c = front.repeat ? lastChoice_ : front.choice;
            front.out.clear();
            front.ok = compressStrip(shape_, options_, front.firstRow, base, front.contextRows,
                                     rows, front.count, front.last, &front.out, &front.adler,
                                     &front.size, &front.choice, &c, lastFilters_);
            if (!front.ok) {
                error_ = "out of memory";
                return false;
            }
            lastPrimedRight_ = !front.choice.primed || front.choice.filters == lastFilters_;
        } else {
            lastPrimedRight_ = true;
        }
        // The stream's header goes in front of the first strip.
        if (front.firstRow == 0) {
            uint8_t head[2];
            zlibHeader(options_, head);
            front.out.insert(front.out.begin(), head, head + 2);
        }
        if (front.uniform && front.firstRow != 0) {
            lastOut_ = front.out;
            lastAdler_ = front.adler;
            lastSize_ = front.size;
            lastChoice_ = front.choice;
        } else {
            lastPrimedRight_ = false;
        }
        lastFilters_ = front.choice.filters;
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
