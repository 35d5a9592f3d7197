#include "strips.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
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

// A trial's level above this is that level of the ladder (deflateInto).
constexpr int kLadder = 10;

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


// Filters `count` rows after `prev` (null: they begin the picture) into out.
void filterRows(const RowShape &shape, FilterChoice choice, const uint8_t *prev,
                const uint8_t *rows, uint32_t count, uint8_t *out, uint8_t *scratch) {
    const size_t rb = shape.rowBytes;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *row = rows + size_t(i) * rb;
        filterRow(choice, prev, row, rb, shape.bpp, out + size_t(i) * (rb + 1), scratch);
        // PNG filters predict from the unfiltered row above, so this is the input row and not the
        // filtered output.
        prev = row;
    }
}


// Raw deflate of `n` bytes after `dictSize` bytes of dictionary into
// *out (resized to fit); false on a zlib failure.
bool deflateInto(const uint8_t *data, size_t n, const uint8_t *dict, size_t dictSize, int level,
                 Strategy strategy, bool last, bool ladder, std::vector<uint8_t> *out) {
    z_stream z;
    memset(&z, 0, sizeof z);
    const bool tuned = ladder && level >= 4 && level <= 7;
    if (deflateInit2(&z, tuned ? 3 : level, Z_DEFLATED, -15, 9, zlibStrategy(strategy)) != Z_OK)
        return false;
    bool ok = true;
    if (tuned) {
        // Levels 4 to 7 of the ladder: zlib's fast (greedy) matching of
        // level 3 with ever longer hash chains, instead of zlib's lazy
        // matching with short ones, which on grainy pictures makes larger
        // files than level 3 does.  Good length, insertions, nice length,
        // chain.
        static const int tune[4][4] = {
            {4, 16, 64, 64}, {4, 32, 128, 128}, {4, 64, 258, 256}, {4, 128, 258, 512}};
        const int *t = tune[level - 4];
        ok = deflateTune(&z, t[0], t[1], t[2], t[3]) == Z_OK;
    }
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
    // The matches of one block of 64 KiB in eight (of all of a small strip).
    constexpr size_t kBlock = size_t(64) << 10;
    const size_t stride = n > 4 * kBlock ? 8 * kBlock : kBlock;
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
                // The distance's bits, about: its bit length less a half.
                double gain = bits - (9.5 + double(std::bit_width(distance)));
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
    // A picture of a megapixel or more in 16 strips at least where they
    // hold 256 KiB each, so that a few megapixels keep many cores busy.
    size_t bytes = kStripBytes;
    if (uint64_t(shape.width) * shape.height >= 1000000) {
        const uint64_t total = uint64_t(shape.height) * (shape.rowBytes + 1);
        bytes = size_t(std::clamp<uint64_t>(total / 16, kStripBytes / 4, kStripBytes));
    }
    size_t n = bytes / (shape.rowBytes + 1);
    return uint32_t(std::clamp<size_t>(n, 1, std::max<uint32_t>(shape.height, 1)));
}

uint32_t dictionaryRows(const RowShape &shape) {
    // The window divided by the filtered row length, rounded up: 4000-byte rows need 36768 / 4001
    // = 9 rows, as 8 would give only 32008 bytes.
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


// ------------------------------------------------------- a strip's trials

namespace {

// Bits appended one after another, as deflate writes them (the first bit
// the lowest of its byte): the parts of a strip deflated on their own, and
// the empty stored block that ends a strip on a byte boundary.
class BitJoin {
public:
    explicit BitJoin(std::vector<uint8_t> *out) : out_(out) { out_->clear(); }
    void append(const uint8_t *data, uint64_t bits) {
        const size_t whole = size_t(bits / 8);
        if (used_ == 0) {
            out_->insert(out_->end(), data, data + whole);
        } else {
            for (size_t i = 0; i < whole; i++) {
                out_->back() |= uint8_t(data[i] << used_);
                out_->push_back(uint8_t(data[i] >> (8 - used_)));
            }
        }
        for (unsigned k = 0; k < bits % 8; k++) bit((data[whole] >> k) & 1);
    }
    void bit(unsigned b) {
        if (used_ == 0) out_->push_back(0);
        out_->back() |= uint8_t(b << used_);
        used_ = (used_ + 1) % 8;
    }
    // An empty stored block that is not the last (BFINAL 0, BTYPE 00),
    // padded to the byte's end, LEN 0 and NLEN 0xFFFF: what zlib's sync
    // flush ends with.
    void syncBlock() {
        for (int k = 0; k < 3; k++) bit(0);
        used_ = 0;
        for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out_->push_back(b);
    }

private:
    std::vector<uint8_t> *out_;
    unsigned used_ = 0;  // bits of the last byte taken
};

// The strongest deflate goes over parts of a strip side by side, each
// with the 32 KiB before it as its history: one for each this many bytes
// that zlib made of the strip, up to kStrongestParts.
constexpr size_t kStrongestPart = size_t(64) << 10;
constexpr size_t kStrongestParts = 4;

}  // namespace

// One way of compressing a strip, tried: the setting, the filters it
// resolved to, zlib's level, the filters of its dictionary, and whether
// it may be kept (a trial that only informs the choice is not).  The
// strongest deflate runs over parts of the strip, [from, to) of its
// bytes, each a trial of its own, joined when all have ended.
struct Trial {
    Setting setting;
    FilterChoice filters = FilterChoice::None;
    int level = 1;
    FilterChoice dictFilters = FilterChoice::None;
    bool keep = true;
    size_t from = 0, to = 0;
    std::vector<uint8_t> out;
    uint64_t bits = 0;  // of out, the blocks (the strongest's parts end mid-byte)
    bool ok = false, primed = false;
};

// A strip being compressed: its rows, the filtered bytes of each filter
// choice (made before the trials that read them start), the trials, and
// its result.  The trials run in stages, each stage's side by side on the
// pool; what the next stage tries follows from the sizes of the stage
// before, never from their order, so the result is the same bytes
// however the trials ran.  Kept by the encoder from strip to strip with
// its memory (fresh pages for every strip would cost more than the
// filters).
struct StripWork {
    // The strip.
    RowShape shape;
    const StreamOptions *options = nullptr;
    uint32_t firstRow = 0, contextRows = 0, count = 0;
    const uint8_t *context = nullptr, *rows = nullptr;
    bool last = false;
    const StripChoice *only = nullptr;
    FilterChoice contextFilters = FilterChoice::None;
    TaskPool *pool = nullptr;

    // Its filtered bytes and dictionaries, by FilterChoice.
    size_t n = 0;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> filteredBytes[7], dictBytes[7];
    bool haveFiltered[7] = {}, haveDict[7] = {};
    size_t dictSize[7] = {};
    bool haveSingle = false;
    FilterChoice single = FilterChoice::None;

    // The trials so far (trials[0, used)), stage by stage.
    std::vector<Trial> trials;
    size_t used = 0;
    int stage = 0;
    std::atomic<size_t> pending{0};
    // The choices the stages make for the next.
    struct Guess {
        FilterChoice f;
        Estimate e;
    };
    std::vector<Guess> guesses;
    const Guess *h = nullptr;      // the filters of the fewest bits
    const Guess *m[2] = {};        // the two the matches leave fewest
    double cover = 0;
    bool named[6] = {};
    size_t levelOne[2] = {SIZE_MAX, SIZE_MAX}, huffmanTrial = SIZE_MAX, cheapEnd = 0;

    // What it came to.
    bool ok = true;
    std::vector<uint8_t> out;
    uint32_t adler = 1;
    StripChoice choice;
    // Until this is set the other fields belong to the task, afterwards to the encoder's thread.
    std::atomic<bool> done{false};

    void begin(const RowShape &s, const StreamOptions *o, uint32_t first, const uint8_t *ctx,
               uint32_t ctxRows, const uint8_t *r, uint32_t c, bool isLast,
               const StripChoice *onlyThis, FilterChoice ctxFilters, TaskPool *p) {
        shape = s, options = o, firstRow = first, context = ctx, contextRows = ctxRows;
        rows = r, count = c, last = isLast, only = onlyThis, contextFilters = ctxFilters;
        pool = p;
        n = size_t(count) * (shape.rowBytes + 1);
        if (scratch.size() < 4 * (shape.rowBytes + 1)) scratch.resize(4 * (shape.rowBytes + 1));
        for (int k = 0; k < 7; k++) haveFiltered[k] = haveDict[k] = false;
        haveSingle = false;
        used = 0;
        stage = 0;
        guesses.clear();
        h = m[0] = m[1] = nullptr;
        cover = 0;
        for (bool &b : named) b = false;
        levelOne[0] = levelOne[1] = huffmanTrial = SIZE_MAX;
        cheapEnd = 0;
        ok = true;
        out.clear();
        adler = 1;
        choice = StripChoice{};
        done = false;
    }

    const uint8_t *filtered(FilterChoice f) {
        f = resolve(f);
        const int k = int(f);
        if (!haveFiltered[k]) {
            if (filteredBytes[k].size() < n) filteredBytes[k].resize(n);
            const uint8_t *prev =
                contextRows ? context + size_t(contextRows - 1) * shape.rowBytes : nullptr;
            filterRows(shape, f, prev, rows, count, filteredBytes[k].data(), scratch.data());
            haveFiltered[k] = true;
        }
        return filteredBytes[k].data();
    }

    // The filter the per-row choice takes most often.
    FilterChoice resolve(FilterChoice f) {
        if (f != FilterChoice::Single) return f;
        if (!haveSingle) {
            const uint8_t *a = filtered(FilterChoice::Adaptive);
            const size_t frb = shape.rowBytes + 1;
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
    }

    // The dictionary: the context rows filtered as `f`, the first of which
    // is only the row above the next unless the context begins the picture.
    const uint8_t *dictionary(FilterChoice f, size_t *size) {
        const int k = int(f);
        if (!haveDict[k]) {
            dictSize[k] = 0;
            if (contextRows) {
                const size_t rb = shape.rowBytes;
                bool fromTop = firstRow == contextRows;
                uint32_t rowsIn = fromTop ? contextRows : contextRows - 1;
                const uint8_t *first = fromTop ? context : context + rb;
                dictSize[k] = size_t(rowsIn) * (rb + 1);
                if (dictBytes[k].size() < dictSize[k]) dictBytes[k].resize(dictSize[k]);
                filterRows(shape, f, fromTop ? nullptr : context, first, rowsIn,
                           dictBytes[k].data(), scratch.data());
            }
            haveDict[k] = true;
        }
        *size = dictSize[k];
        return dictBytes[k].data();
    }

    // A trial for this stage; its bytes and dictionary made now, before
    // any trial runs.
    Trial &add(Setting s, FilterChoice f, int level, FilterChoice dictFilters, bool keep) {
        if (trials.size() <= used) trials.emplace_back();
        Trial &t = trials[used++];
        t.setting = s;
        t.filters = resolve(f);
        t.level = level;
        t.dictFilters = resolve(dictFilters);
        t.keep = keep;
        t.from = 0;
        t.to = n;
        t.bits = 0;
        t.ok = false;
        t.primed = false;
        filtered(t.filters);
        size_t size;
        if (matches(s.strategy)) dictionary(t.dictFilters, &size);
        return t;
    }

    void run(Trial &t) {
        const uint8_t *data = filteredBytes[int(t.filters)].data();
        size_t dsize = 0;
        const uint8_t *dict = nullptr;
        if (matches(t.setting.strategy)) {
            dsize = dictSize[int(t.dictFilters)];
            dict = dictBytes[int(t.dictFilters)].data();
        }
        t.primed = dsize > 0;
#ifdef RAS_HAVE_ZOPFLI
        if (t.setting.strategy == Strategy::Strongest) {
            t.ok = strongest(t, data, dict, dsize);
            return;
        }
#endif
        const bool ladder = options->ladder || t.level > kLadder;
        t.ok = deflateInto(data, n, dict, dsize, t.level > kLadder ? t.level - kLadder : t.level,
                           t.setting.strategy, last, ladder, &t.out);
        t.bits = uint64_t(t.out.size()) * 8;
    }

#ifdef RAS_HAVE_ZOPFLI
    // libzopfli's deflate of the part [from, to) after up to 32 KiB of
    // what comes before it (the dictionary, then the strip's bytes): blocks
    // of its own choosing, the last one final where the part ends the
    // stream.
    bool strongest(Trial &t, const uint8_t *data, const uint8_t *dict, size_t dsize) {
        const size_t fromData = std::min(t.from, kWindow);
        const size_t fromDict = std::min(dsize, kWindow - fromData);
        std::vector<uint8_t> in(fromDict + fromData + (t.to - t.from));
        if (fromDict) memcpy(in.data(), dict + dsize - fromDict, fromDict);
        memcpy(in.data() + fromDict, data + t.from - fromData, fromData + (t.to - t.from));
        ZopfliOptions o;
        ZopfliInitOptions(&o);
        // Two rounds of its optimal parsing: on the pictures tried, 5 (what
        // its makers advise for large inputs) saved under 0.5 % more, at
        // twice the time.
        o.numiterations = 2;
        unsigned char bp = 0, *z = nullptr;
        size_t size = 0;
        const size_t start = fromDict + fromData;
        ZopfliDeflatePart(&o, 2, last && t.to == n ? 1 : 0, in.data(), start, in.size(), &bp,
                          &z, &size);
        if (!z) return t.to == t.from;
        t.out.assign(z, z + size);
        free(z);
        t.bits = bp == 0 ? uint64_t(size) * 8 : uint64_t(size - 1) * 8 + bp;
        return true;
    }
#endif

    // The trials of the next stage; false when there are none (the strip
    // is done).
    bool plan();
    // The smallest trial that may be kept (the first of equal ones).
    void finish();
};

namespace {

// Runs the strip's stages until one has trials on the pool (the last of
// them to end runs the next stage) or there are no more.
void advance(StripWork *w) {
    for (;;) {
        const size_t from = w->used;
        for (size_t i = 0; i < from && w->ok; i++) w->ok = w->trials[i].ok;
        if (!w->ok || !w->plan()) {
            w->finish();
            w->done = true;  // the strip's owner may take it from here on
            return;
        }
        const size_t to = w->used;
        if (!w->pool || to - from == 1) {
            for (size_t i = from; i < to; i++) w->run(w->trials[i]);
            continue;
        }
        // All but the first on the pool; the first here.
        w->pending = to - from;
        for (size_t i = from + 1; i < to; i++)
            w->pool->submitPart([w, i]() {
                w->run(w->trials[i]);
                if (w->pending.fetch_sub(1) == 1) advance(w);
            });
        w->run(w->trials[from]);
        if (w->pending.fetch_sub(1) != 1) return;
    }
}

}  // namespace

bool StripWork::plan() {
    const bool stored =
        !options->candidates.empty() && options->candidates[0].strategy == Strategy::Stored;
    switch (stage++) {
    case 0:
        if (only) {
            add(only->setting, only->filters, only->level, contextFilters, true);
            stage = 4;
            return true;
        }
        if (stored) {
            add(options->candidates[0], FilterChoice::None, 0, FilterChoice::None, true);
            stage = 4;
            return true;
        }
        {
            // The filter choices in the order they are first named, each
            // estimated: the bits of its bytes' entropy and the share of
            // them that matches cover.
            std::vector<FilterChoice> filters;
            for (const Setting &c : options->candidates) {
                FilterChoice f = resolve(c.filters);
                if (std::find(filters.begin(), filters.end(), f) == filters.end())
                    filters.push_back(f);
                named[int(c.strategy)] = true;
            }
            // The per-row choice first: where its matches cover under 1 %
            // (a photograph: the per-row choice is made for those), the
            // others are not tried.
            const bool adaptiveFirst = filters.size() > 1 && filters[0] == FilterChoice::Adaptive;
            for (FilterChoice f : filters) {
                guesses.push_back({f, estimate(filtered(f), n)});
                if (adaptiveFirst && guesses[0].e.cover < 0.01) break;
            }
        }
        {
            auto cheapest = [&](auto cost) {
                const Guess *g = &guesses[0];
                for (const Guess &x : guesses)
                    if (cost(x) < cost(*g)) g = &x;
                return g;
            };
            // Huffman codes alone: the filters of the fewest bits; runs and
            // matches: the filters whose bytes they leave fewest.  The
            // estimate is rough: level 1 decides between the two filter
            // choices whose bytes matches would leave fewest.
            h = cheapest([](const Guess &g) { return g.e.bits; });
            const Guess *r = cheapest([](const Guess &g) { return g.e.bits * (1 - g.e.runs); });
            auto matchCost = [](const Guess &g) {
                return g.e.bits * std::max(0.0, 1 - g.e.cover);
            };
            m[0] = cheapest(matchCost);
            for (const Guess &g : guesses)
                if (&g != m[0] && (!m[1] || matchCost(g) < matchCost(*m[1]))) m[1] = &g;
            const bool anyMatches = named[int(Strategy::Matches)] || named[int(Strategy::Default)];
            cover = std::max(m[0]->e.cover, m[1] ? m[1]->e.cover : 0.0);
            if (!anyMatches || cover < 0.05) {
                // Matches cannot pay (photographs): Huffman codes alone, and
                // runs where they cover much.
                if (named[int(Strategy::Huffman)]) add({Strategy::Huffman, h->f}, h->f, 1, h->f, true);
                if (named[int(Strategy::Runs)] && r->e.runs > 0.05)
                    add({Strategy::Runs, r->f}, r->f, 1, r->f, true);
                stage = 2;
                return used > 0 || plan();
            }
            // Runs where they are much of the matches; Huffman codes alone
            // unless matches cover most; and level 1 with both filter
            // choices.
            if (named[int(Strategy::Runs)] && (cover > 0.6 || r->e.runs > 0.5 * cover))
                add({Strategy::Runs, r->f}, r->f, 1, r->f, true);
            if (named[int(Strategy::Huffman)] && cover <= 0.6) {
                huffmanTrial = used;
                add({Strategy::Huffman, h->f}, h->f, 1, h->f, true);
            }
            cheapEnd = used;
            for (int k = 0; k < 2; k++)
                if (m[k]) {
                    levelOne[k] = used;
                    add({Strategy::Default, m[k]->f}, m[k]->f, 1, m[k]->f, options->level == 1);
                }
            return true;
        }
    case 1: {
        // Matching at the level where matches cover most or level 1 comes
        // within 5 % of the cheap strategies (it finds much less than the
        // level does), with the filters that did better at level 1.  Under
        // auto the level follows from what the matches promise; 8 and 9
        // search chains of 1024 and 4096 strings at every byte, two to
        // eight times the cost of 7 for a few percent at most:
        //   - matches cover most (flat pictures, text, drawings): 7, long
        //     matches found early in the chains; 8 where they cover just
        //     over 60 %, where 7 misses more;
        //   - less, but level 1 saves a fifth over Huffman codes alone
        //     (grain, scans: short matches with long ones among them):
        //     the ladder's greedy search, smaller than zlib's lazy 6 there,
        //     at level 4 (chains of 64, two thirds of zlib's 6's time) where
        //     matches cover under 45 %, else at 6 (chains of 256);
        //   - else zlib's 6 (photographs with flat parts).
        const size_t before = used;
        size_t cheap = SIZE_MAX, l1 = SIZE_MAX;
        for (size_t i = 0; i < cheapEnd; i++) cheap = std::min(cheap, trials[i].out.size());
        FilterChoice mf = m[0]->f;
        for (int k = 0; k < 2; k++)
            if (levelOne[k] != SIZE_MAX && trials[levelOne[k]].out.size() < l1) {
                l1 = trials[levelOne[k]].out.size();
                mf = m[k]->f;
            }
        const size_t huffman = huffmanTrial != SIZE_MAX ? trials[huffmanTrial].out.size() : SIZE_MAX;
        // A picture under a megapixel (a strip or two): both matching
        // strategies at level 7, a few milliseconds each (9 can take ten
        // times as long on such a picture for 3 % less).
        const bool small = uint64_t(shape.width) * shape.height < 1000000;
        const int matchLevel = options->level != kAutoLevel                  ? options->level
                               : small || cover >= 0.65                        ? 7
                               : cover > 0.6                                   ? 8
                               : huffman != SIZE_MAX && l1 * 10 > huffman * 8 ? 6
                               : cover > 0.45                                  ? kLadder + 6
                                                                               : kLadder + 4;
        const bool both = options->level == 9 || (small && options->level == kAutoLevel);
        // Under auto, not where the cheap strategies beat level 1 by half
        // again: levels up to 8 do not close such a gap (flat pictures,
        // where runs win).
        const bool far = options->level == kAutoLevel && cheap != SIZE_MAX && l1 * 2 > cheap * 3;
        if (options->level != 1 && !far &&
            (cover > 0.6 || cheap == SIZE_MAX || l1 * 100 < cheap * 105)) {
            if (named[int(Strategy::Default)])
                add({Strategy::Default, mf}, mf, matchLevel, mf, true);
            if (named[int(Strategy::Matches)] && both)
                add({Strategy::Matches, mf}, mf, matchLevel, mf, true);
        }
        return used > before || plan();
    }
    case 2: {
        // Every candidate left out: the cheapest.
        for (size_t i = 0; i < used; i++)
            if (trials[i].keep) return plan();
        add({Strategy::Huffman, h->f}, h->f, 1, h->f, true);
        return true;
    }
    case 3: {
        // The strongest deflate where matches can pay, with the winner's
        // filters, in parts side by side: a part of the strip for each
        // 64 KiB the winner made, up to four (the strongest deflate ends
        // its blocks at the end of a part, so a strip that compresses
        // well is one part).
        if (!options->exhaustive || !haveStrongest() || cover < 0.05) return false;
        size_t best = SIZE_MAX;
        FilterChoice f = FilterChoice::None;
        for (size_t i = 0; i < used; i++)
            if (trials[i].keep && trials[i].out.size() < best)
                best = trials[i].out.size(), f = trials[i].filters;
        const size_t parts = std::clamp<size_t>(best / kStrongestPart, 1, kStrongestParts);
        const size_t part = (n + parts - 1) / parts;
        for (size_t from = 0; from < n; from += part) {
            Trial &t = add({Strategy::Strongest, f}, f, 9, f, true);
            t.from = from;
            t.to = std::min(n, from + part);
        }
        return true;
    }
    default:
        return false;
    }
}

void StripWork::finish() {
    if (!ok) return;
    // The strongest deflate's parts join into one trial, the first, ended
    // on a byte boundary unless it ends the stream.
    size_t firstPart = SIZE_MAX;
    for (size_t i = 0; i < used; i++)
        if (trials[i].setting.strategy == Strategy::Strongest) {
            firstPart = i;
            break;
        }
    if (firstPart != SIZE_MAX) {
        std::vector<uint8_t> joined;
        BitJoin j(&joined);
        for (size_t i = firstPart; i < used; i++) {
            j.append(trials[i].out.data(), trials[i].bits);
            if (i > firstPart) trials[i].keep = false;
        }
        if (!last) j.syncBlock();
        trials[firstPart].out.swap(joined);
        trials[firstPart].bits = uint64_t(trials[firstPart].out.size()) * 8;
    }
    size_t best = SIZE_MAX;
    for (size_t i = 0; i < used; i++)
        if (trials[i].keep && (best == SIZE_MAX || trials[i].out.size() < trials[best].out.size()))
            best = i;
    if (best == SIZE_MAX) {
        ok = false;
        return;
    }
    Trial &t = trials[best];
    choice.setting = t.setting;
    choice.filters = t.filters;
    choice.level = t.level;
    choice.primed = t.primed;
    out.swap(t.out);
    adler = uint32_t(adler32_z(1, filteredBytes[int(t.filters)].data(), n));
}

bool compressStrip(const RowShape &shape, const StreamOptions &options, uint32_t firstRow,
                   const uint8_t *context, uint32_t contextRows, const uint8_t *rows,
                   uint32_t count, bool last, std::vector<uint8_t> *out, uint32_t *adler,
                   uint64_t *size, StripChoice *choice, const StripChoice *only,
                   FilterChoice contextFilters) {
    thread_local StripWork w;
    w.begin(shape, &options, firstRow, context, contextRows, rows, count, last, only,
            contextFilters, nullptr);
    advance(&w);
    if (!w.ok) return false;
    *size = w.n;
    *adler = w.adler;
    out->insert(out->end(), w.out.begin(), w.out.end());
    if (choice) *choice = w.choice;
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
    bool ok = true;  // false once its compression failed
    // Trials: its trials run; Again: its winner is compressed again, with
    // the context as the strip before filtered it; Ready: to be written.
    enum class Phase { Trials, Again, Ready } phase = Phase::Trials;
    FilterChoice before = FilterChoice::None;  // the strip before's filters, when Again
    StripChoice again;
    bool primedRight = true;  // primed with the context filtered as its own filters
    // Its trials, while they run (none for a repeat).
    std::unique_ptr<StripWork> work;
    bool finished() const { return !work || work->done.load(); }
};

StripEncoder::StripEncoder(const RowShape &shape, const StreamOptions &options, TaskPool *pool,
                           Output out, size_t inFlight)
    : shape_(shape), options_(options), pool_(pool), out_(std::move(out)) {
    stripRows_ = stripRows(shape);
    contextMax_ = dictionaryRows(shape) + 1;
    maxInFlight_ = inFlight ? inFlight : pool ? 2 * pool->workers() + 2 : 1;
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
                if (!s->finished()) return false;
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
        p->phase = Strip::Phase::Ready;
    } else {
        p->work.reset(work());
        StripWork *w = p->work.get();
        const uint8_t *base = p->rows.get();
        w->begin(shape_, &options_, p->firstRow, base, p->contextRows,
                 base + size_t(p->contextRows) * shape_.rowBytes, p->count, p->last, nullptr,
                 FilterChoice::None, pool_);
        if (pool_) pool_->submitPart([w]() { advance(w); });
        else advance(w);
    }
    if (!drain(maxInFlight_ - 1)) failed_ = true;
}

StripWork *StripEncoder::work() {
    if (spareWork_.empty()) return new StripWork;
    StripWork *w = spareWork_.back().release();
    spareWork_.pop_back();
    return w;
}

void StripEncoder::lookAhead() {
    // The filters of the strip before, as far as they are known: a strip
    // whose trials ended and whose winner was primed with the context
    // filtered otherwise than the strip before filtered it is compressed
    // again at once, on the pool, while the strips before it are still
    // being written.  A repeat keeps the choice of the strip before it.
    FilterChoice before = lastFilters_;
    for (auto &sp : flight_) {
        Strip &s = *sp;
        if (s.repeat) continue;
        if (s.phase == Strip::Phase::Again && !s.finished()) {
            before = s.again.filters;
            continue;
        }
        if (!s.finished()) break;
        if (s.work) {
            // The trials' (or the second compression's) result; their
            // memory goes to a strip to come.
            StripWork &w = *s.work;
            s.ok = w.ok;
            s.out.swap(w.out);
            s.adler = w.adler;
            s.size = w.n;
            s.choice = w.choice;
            spareWork_.push_back(std::move(s.work));
            if (!s.ok) break;
            if (s.phase == Strip::Phase::Trials &&
                s.choice.primed && s.choice.filters != before) {
                s.phase = Strip::Phase::Again;
                s.again = s.choice;
                s.before = before;
                s.work.reset(work());
                StripWork *w2 = s.work.get();
                const uint8_t *base = s.rows.get();
                w2->begin(shape_, &options_, s.firstRow, base, s.contextRows,
                          base + size_t(s.contextRows) * shape_.rowBytes, s.count, s.last,
                          &s.again, before, pool_);
                if (pool_) pool_->submitPart([w2]() { advance(w2); });
                else advance(w2);
                before = s.again.filters;  // its result is taken on a later round
                continue;
            }
            s.primedRight = s.phase == Strip::Phase::Trials || !s.choice.primed ||
                            s.choice.filters == s.before;
            s.phase = Strip::Phase::Ready;
        }
        if (!s.ok) break;
        before = s.choice.filters;
    }
}

bool StripEncoder::drain(size_t inFlight) {
    for (;;) {
        lookAhead();
        if (flight_.empty()) return true;
        Strip &front = *flight_.front();
        if (front.ok && front.phase != Strip::Phase::Ready) {
            if (flight_.size() <= inFlight) return true;
            if (!front.finished()) pool_->helpUntil([&]() { return front.finished(); });
            continue;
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
        } else if (front.repeat) {
            // A repeat of a strip whose bytes cannot be taken (primed with
            // its context filtered otherwise than its own filters): that
            // strip's winner again, with the bytes the stream holds.
            StripChoice c = lastChoice_;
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
            lastPrimedRight_ = front.primedRight;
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
