/*
 * Finds the distinct pixel values of a picture and rewrites its lines with smaller samples. A
 * PixelCensus is fed every line first; its values, in ascending order, are the common index for
 * everything after: their counts, their neighbour table, the colours given to planReduction and
 * the samples it returns. inNeighbourOrder may then renumber the palette, and a Repacker built
 * from the same values and the final Reduction converts the lines. The census and the Repacker
 * both use an open-addressed table of pixel values for 24 and 32 bits, and direct tables for 8
 * bits and fewer. grayOfColour skips the values and has the Repacker copy bytes out of each pixel.
 */
#include "reduce.h"

#include <algorithm>
#include <cstring>

namespace ras::png {

namespace {

// Must stay a power of two, as probing wraps with a mask. At most 256 slots fill up in the census,
// so a probe always meets an empty one and ends.
constexpr size_t kSlots = 1024;  // for up to 257 values: a quarter full

// The product wraps at 32 bits and its top 10 bits are the slot: v = 1 gives 632. The shift of 22
// belongs to 1024 slots and has to change with kSlots.
inline size_t slotOf(uint32_t v) { return size_t((v * 2654435761u) >> 22) & (kSlots - 1); }

inline uint32_t pixelAt(const uint8_t *p, int bits) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    // The fourth byte is read only at 32 bits; at 24 bits it belongs to the next pixel or lies
    // past the line.
    if (bits == 32) v |= uint32_t(p[3]) << 24;
    return v;
}

// Pixel x of a line of 1, 4 or 8 bits a pixel, most significant first.
inline uint32_t smallPixel(const uint8_t *line, uint32_t x, int bits) {
    if (bits == 8) return line[x];
    unsigned per = 8 / unsigned(bits);
    // At 4 bits, pixel 2 has shift 4 and pixel 3 shift 0: the high and the low half of byte 1.
    unsigned shift = 8 - unsigned(bits) * (x % per + 1);
    return (line[x / per] >> shift) & ((1u << bits) - 1);
}

}  // namespace

uint32_t pixelValue(const uint8_t *row, uint32_t x, int bits) {
    return bits > 8 ? pixelAt(row + size_t(x) * size_t(bits / 8), bits) : smallPixel(row, x, bits);
}

// Above 8 bits values go into the hash table, with a 256 by 256 table of pairs. Below 8 bits
// seenPixel_ has one mark for each possible value; at 8 bits whole bytes are enough and it stays
// empty.
PixelCensus::PixelCensus(int bits, uint32_t mask) : bits_(bits), mask_(mask) {
    if (bits > 8) {
        slots_.assign(kSlots, 0);
        filled_.assign(kSlots, 0);
        pixels_.assign(kSlots, 0);
        ordinal_.assign(kSlots, 0);
        pairs_.assign(256 * 256, 0);
    } else if (bits < 8) seenPixel_.assign(size_t(1) << bits, 0);
}

// Pairs are indexed by ordinal, the order in which values were first met, because slot numbers
// would need a table of 1024 by 1024. The row is the previous value, the column the new one.
void PixelCensus::countPair(size_t slot) {
    uint32_t &n = pairs_[size_t(ordinal_[lastSlot_]) * 256 + ordinal_[slot]];
    // The counter stops at its maximum instead of wrapping to 0.
    n += n != UINT32_MAX;
    lastSlot_ = slot;
}

// Finds the slot of v or takes a free one with a pixel count of 0, which the caller raises. The
// 257th distinct value gets no slot: it sets overflow_ and returns kSlots, which is not a valid
// index, so callers must test for it.
size_t PixelCensus::slotFor(uint32_t v) {
    size_t i = slotOf(v);
    while (filled_[i]) {
        if (slots_[i] == v) return i;
        i = (i + 1) & (kSlots - 1);
    }
    if (++count_ > 256) {
        overflow_ = true;
        return kSlots;
    }
    slots_[i] = v;
    filled_[i] = 1;
    pixels_[i] = 0;
    // count_ is 1 to 256 here, so the ordinal is 0 to 255 and fits a byte.
    ordinal_[i] = uint8_t(count_ - 1);
    return i;
}

bool PixelCensus::insert(uint32_t v) {
    size_t i = slotFor(v);
    if (i == kSlots) return false;
    pixels_[i]++;
    countPair(i);
    return true;
}

// Merges the values and pixel counts of another census, but not its pairs. This census's mask is
// applied to the other's values, so two that differ only in masked bits become one and their
// counts add up.
void PixelCensus::addValues(const PixelCensus &other) {
    if (bits_ <= 8 || other.bits_ <= 8) return;
    for (size_t k = 0; k < kSlots && !overflow_; k++) {
        if (!other.filled_[k]) continue;
        size_t i = slotFor(other.slots_[k] & mask_);
        if (i != kSlots) pixels_[i] += other.pixels_[k];
    }
}

void PixelCensus::add(const uint8_t *line, uint32_t width) {
    if (bits_ == 32 && overflow_) {
        // Past 256 values only whether the picture is gray is left to find.
        if ((grayDiff_ & 0x00FFFF00u) && (grayDiff_ & 0x0000FFFFu)) return;
        uint32_t diff = grayDiff_;
        for (uint32_t x = 0; x < width; x++) {
            uint32_t v = pixelAt(line + size_t(x) * 4, 32);
            // XORs each byte with the one above it. 0x00404040 leaves the low 16 bits zero, so
            // bytes 0 to 2 are equal; 0x40404000 leaves the middle 16 bits zero, so bytes 1 to 3
            // are. Once both have been broken, the picture cannot be gray in either layout.
            diff |= v ^ (v >> 8);
        }
        grayDiff_ = diff;
        return;
    }
    if (overflow_) return;
    if (bits_ > 8) {
        const size_t step = size_t(bits_ / 8);
        uint64_t run = 0;  // pixels like the last one, not yet counted
        for (uint32_t x = 0; x < width; x++) {
            uint32_t v = pixelAt(line + x * step, bits_) & mask_;
            if (haveLast_ && v == last_) {  // flat pictures: mostly so
                run++;
                continue;
            }
            // The waiting run belongs to the previous value, so it is added before insert moves
            // lastSlot_. For A A A B, A is counted once by insert and twice here, then B is
            // inserted.
            pixels_[lastSlot_] += run;
            run = 0;
            // Done before insert, so that the value that overflows the table is still part of the
            // gray test.
            grayDiff_ |= v ^ (v >> 8);
            last_ = v;
            haveLast_ = true;
            // On overflow the rest of the line goes through add again, which now takes one of the
            // overflow paths at the top.
            if (!insert(v)) return add(line + size_t(x + 1) * step, width - x - 1);
        }
        // run is local to one line while lastSlot_ lives on, so what is left must be added now.
        pixels_[lastSlot_] += run;
        return;
    }
    // Whole bytes are marked as they are; the pixels of a last byte that
    // is partly padding one by one.
    unsigned per = 8 / unsigned(bits_);
    // Ten pixels of 1 bit make one whole byte, and pixels 8 and 9 are left for the second loop. At
    // 8 bits nothing is left over.
    uint32_t whole = width / per;
    for (uint32_t i = 0; i < whole; i++) seenByte_[line[i]] = 1;
    for (uint32_t x = whole * per; x < width; x++) seenPixel_[smallPixel(line, x, bits_)] = 1;
}

std::vector<uint32_t> PixelCensus::values() const {
    std::vector<uint32_t> out;
    if (bits_ > 8) {
        for (size_t i = 0; i < kSlots; i++)
            if (filled_[i]) out.push_back(slots_[i]);
    } else {
        std::array<uint8_t, 256> seen{};
        unsigned per = 8 / unsigned(bits_);
        for (unsigned b = 0; b < 256; b++) {
            // Each byte value that occurred is taken apart once into its pixels, however often it
            // was seen.
            if (!seenByte_[b]) continue;
            uint8_t byte = uint8_t(b);
            for (unsigned k = 0; k < per; k++) seen[smallPixel(&byte, k, bits_)] = 1;
        }
        for (size_t v = 0; v < seenPixel_.size(); v++)
            if (seenPixel_[v]) seen[v] = 1;
        for (unsigned v = 0; v < 256; v++)
            if (seen[v]) out.push_back(v);
    }
    // The sorted order is what counts() and neighbours() also use, so that index i means the same
    // value in all three.
    std::sort(out.begin(), out.end());
    return out;
}

// The values are distinct, so sorting the pairs orders them by value alone. Up to 8 bits no counts
// are kept and the result is empty.
std::vector<uint64_t> PixelCensus::counts() const {
    std::vector<std::pair<uint32_t, uint64_t>> seen;
    if (bits_ > 8)
        for (size_t i = 0; i < kSlots; i++)
            if (filled_[i]) seen.push_back({slots_[i], pixels_[i]});
    std::sort(seen.begin(), seen.end());
    std::vector<uint64_t> out;
    for (const auto &s : seen) out.push_back(s.second);
    return out;
}

// Entry i * n + j is how often value j came directly after value i, both numbered in ascending
// order. Repeats inside a run are not counted.
std::vector<uint32_t> PixelCensus::neighbours() const {
    std::vector<std::pair<uint32_t, uint8_t>> seen;
    if (bits_ > 8)
        for (size_t i = 0; i < kSlots; i++)
            if (filled_[i]) seen.push_back({slots_[i], ordinal_[i]});
    std::sort(seen.begin(), seen.end());
    const size_t n = seen.size();
    std::vector<uint32_t> out(n * n);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++)
            out[i * n + j] = pairs_[size_t(seen[i].second) * 256 + seen[j].second];
    return out;
}

// Writes the values as consecutive pixels of a line, in the layout pixelValue reads. Three values
// of 4 bits take 2 bytes, and four zero bytes follow them.
std::vector<uint8_t> PixelCensus::lineOf(int bits, const std::vector<uint32_t> &values) {
    size_t n = values.size();
    std::vector<uint8_t> line((n * size_t(bits) + 7) / 8 + 4, 0);
    for (size_t i = 0; i < n; i++) {
        uint32_t v = values[i];
        if (bits >= 24) {
            for (int k = 0; k < bits / 8; k++) line[i * size_t(bits / 8) + size_t(k)] = uint8_t(v >> (8 * k));
        } else {
            unsigned per = 8 / unsigned(bits);
            unsigned shift = 8 - unsigned(bits) * (unsigned(i % per) + 1);
            line[i / per] |= uint8_t(v << shift);
        }
    }
    return line;
}

// colours and alpha run parallel to values, and samples[i] of the result stands for values[i]. An
// empty alpha means all opaque; otherwise it must be as long as colours. At most 256 values are
// expected, since samples are bytes.
Reduction planReduction(const std::vector<uint32_t> &values, const std::vector<Rgb8> &colours,
                        const std::vector<uint8_t> &alpha) {
    Reduction r;
    if (std::any_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a != 255; })) {
        // A palette of colour and alpha, the translucent entries first.
        std::vector<std::pair<Rgb8, uint8_t>> entries;
        std::vector<size_t> of(colours.size());
        // Two passes, translucent first: a PNG palette's alpha list covers its leading entries and
        // those beyond it are opaque, so only the translucent ones need storing.
        for (int translucent = 1; translucent >= 0; translucent--)
            for (size_t i = 0; i < colours.size(); i++) {
                if ((alpha[i] != 255) != bool(translucent)) continue;
                std::pair<Rgb8, uint8_t> e{colours[i], alpha[i]};
                auto it = std::find(entries.begin(), entries.end(), e);
                // Taken before the push: for a new entry the distance to the end is the index it
                // is about to get.
                of[i] = size_t(it - entries.begin());
                if (it == entries.end()) entries.push_back(e);
            }
        for (const auto &e : entries) {
            r.palette.push_back(e.first);
            if (e.second != 255) r.alpha.push_back(e.second);
        }
        const size_t n = entries.size();
        r.depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
        r.samples.resize(values.size());
        for (size_t i = 0; i < colours.size(); i++) r.samples[i] = uint8_t(of[i]);
        return r;
    }
    // The distinct colours, in the order of the values.
    std::vector<uint8_t> index(values.size());
    for (size_t i = 0; i < colours.size(); i++) {
        auto it = std::find(r.palette.begin(), r.palette.end(), colours[i]);
        index[i] = uint8_t(it - r.palette.begin());
        if (it == r.palette.end()) r.palette.push_back(colours[i]);
    }
    const size_t n = r.palette.size();
    int paletteDepth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    bool gray = std::all_of(r.palette.begin(), r.palette.end(),
                            [](const Rgb8 &c) { return c.r == c.g && c.g == c.b; });
    if (gray) {
        // The fewest bits whose levels (multiples of 255 / (2^d - 1)) hold
        // every gray level exactly.
        int depth = 8;
        for (int d : {1, 2, 4}) {
            // For d = 2 the step is 85. Grays 0 and 170 fail at 1 bit, as 170 is no multiple of
            // 255, and pass at 2 bits as samples 0 and 2.
            unsigned step = 255u / ((1u << d) - 1);
            if (std::all_of(r.palette.begin(), r.palette.end(),
                            [&](const Rgb8 &c) { return c.r % step == 0; })) {
                depth = d;
                break;
            }
        }
        // Gray wins a tie because it needs no palette. Levels 0 and 1 would need 8 bits as gray
        // but 1 bit as a palette, so they stay a palette.
        if (depth <= paletteDepth) {
            unsigned step = 255u / ((1u << depth) - 1);
            r.gray = true;
            r.depth = depth;
            r.samples.resize(values.size());
            for (size_t i = 0; i < colours.size(); i++) r.samples[i] = uint8_t(colours[i].r / step);
            r.palette.clear();
            return r;
        }
    }
    r.depth = paletteDepth;
    r.samples = index;
    return r;
}

Reduction inNeighbourOrder(const Reduction &r, const std::vector<uint64_t> &counts,
                           const std::vector<uint32_t> &neighbours) {
    Reduction out = r;
    const size_t n = r.palette.size(), translucent = r.alpha.size(), m = r.samples.size();
    // Gray samples are levels, not indexes, and must not be renumbered. The size test also turns
    // away the empty table a census of 8 bits or fewer gives.
    if (r.gray || r.fromColour || n < 2 || neighbours.size() != m * m) return out;
    std::vector<uint64_t> pixels(n, 0), near(n * n, 0);
    // Several pixel values can share one palette entry, so their counts are added up.
    for (size_t i = 0; i < m && i < counts.size(); i++) pixels[r.samples[i]] += counts[i];
    for (size_t i = 0; i < m; i++)
        for (size_t j = 0; j < m; j++) {
            size_t a = r.samples[i], b = r.samples[j];
            if (a == b) continue;
            // Counted in both directions, so near is symmetric and it does not matter which of the
            // two came first.
            near[a * n + b] += neighbours[i * m + j];
            near[b * n + a] += neighbours[i * m + j];
        }
    // Each entry's score: how often it is beside the entry placed last,
    // plus half its score before.  The first entry is the most frequent;
    // the chain goes on from the translucent entries into the opaque ones.
    std::vector<size_t> order;
    std::vector<bool> placed(n, false);
    std::vector<uint64_t> score(n, 0);
    for (size_t k = 0; k < n; k++) {
        // The first places are filled from translucent entries only, so that the alpha list still
        // matches the front of the palette.
        const size_t lo = k < translucent ? 0 : translucent, hi = k < translucent ? translucent : n;
        size_t best = n;
        for (size_t i = lo; i < hi; i++) {
            if (placed[i]) continue;
            // The comparisons are strict, so on a full tie the entry with the lower old index is
            // taken and the result is repeatable.
            if (best == n || (k == 0 ? pixels[i] > pixels[best]
                                    : score[i] > score[best] ||
                                          (score[i] == score[best] && pixels[i] > pixels[best])))
                best = i;
        }
        order.push_back(best);
        placed[best] = true;
        // A score of 10 and 3 meetings with the entry just placed give 8, so older neighbours fade
        // but still count.
        for (size_t i = 0; i < n; i++)
            if (!placed[i]) score[i] = score[i] / 2 + near[best * n + i];
    }
    // order gives the old index for each new place; index is its inverse, which the samples need.
    std::vector<uint8_t> index(n);
    for (size_t k = 0; k < n; k++) {
        index[order[k]] = uint8_t(k);
        out.palette[k] = r.palette[order[k]];
        if (k < translucent) out.alpha[k] = r.alpha[order[k]];
    }
    for (uint8_t &s : out.samples) s = index[s];
    return out;
}

Reduction grayOfColour(bool alpha) {
    Reduction r;
    r.gray = true;
    r.depth = 8;
    r.fromColour = true;
    r.grayAlpha = alpha;
    return r;
}

// values must be the list the reduction was planned from, as samples are matched by position. They
// have to leave slots free, or the probing here and in sampleOf would not end.
Repacker::Repacker(int bits, uint32_t width, const std::vector<uint32_t> &values,
                   const Reduction &reduction)
    : bits_(bits),
      depth_(reduction.depth),
      fromColour_(reduction.fromColour),
      grayAlpha_(reduction.grayAlpha),
      width_(width) {
    if (fromColour_) return;
    if (bits > 8) {
        keys_.assign(kSlots, 0);
        filled_.assign(kSlots, 0);
        slotSample_.assign(kSlots, 0);
    }
    for (size_t i = 0; i < values.size() && i < reduction.samples.size(); i++) {
        uint32_t v = values[i];
        if (bits <= 8) {
            small_[v & 0xFF] = reduction.samples[i];
            continue;
        }
        size_t s = slotOf(v);
        while (filled_[s] && keys_[s] != v) s = (s + 1) & (kSlots - 1);
        keys_[s] = v;
        filled_[s] = 1;
        slotSample_[s] = reduction.samples[i];
    }
    // With equal depths each input byte becomes one output byte, so all 256 are worked out in
    // advance. If 1-bit samples are swapped, 0xF0 maps to 0x0F.
    if (bits < 8 && bits == depth_) {
        byteWise_ = true;
        const unsigned per = 8 / unsigned(bits);
        for (unsigned b = 0; b < 256; b++) {
            uint8_t in = uint8_t(b), out = 0;
            for (unsigned k = 0; k < per; k++) {
                unsigned shift = 8 - unsigned(bits) * (k + 1);
                out |= uint8_t(small_[smallPixel(&in, k, bits)] << shift);
            }
            byteMap_[b] = out;
        }
    }
}

// A value that is not in the table gives sample 0. The match is on all bits, without a mask.
uint8_t Repacker::sampleOf(uint32_t v) const {
    size_t s = slotOf(v);
    while (filled_[s]) {
        if (keys_[s] == v) return slotSample_[s];
        s = (s + 1) & (kSlots - 1);
    }
    return 0;
}

void Repacker::pack(const uint8_t *line, uint8_t *row) const {
    if (fromColour_) {
        const size_t step = size_t(bits_ / 8);
        // The gray level is byte 0 of the pixel and the alpha byte 3, so grayAlpha_ needs 32-bit
        // pixels and two output bytes for each.
        if (grayAlpha_)
            for (uint32_t x = 0; x < width_; x++) {
                row[2 * size_t(x)] = line[step * x];
                row[2 * size_t(x) + 1] = line[step * x + 3];
            }
        else
            for (uint32_t x = 0; x < width_; x++) row[x] = line[step * x];
        return;
    }
    if (byteWise_) {
        const size_t n = rowBytes();
        for (size_t i = 0; i < n; i++) row[i] = byteMap_[line[i]];
        // The bits past the last pixel are zero.
        unsigned tail = unsigned(size_t(width_) * unsigned(bits_) % 8);
        // Ten pixels of 1 bit leave a tail of 2: 0xFF00 >> 2 ends in 0xC0, which keeps the top two
        // bits of the last byte.
        if (tail) row[n - 1] &= uint8_t(0xFF00u >> tail);
        return;
    }
    const size_t step = size_t(bits_ / 8);
    uint32_t last = 0;
    uint8_t lastSample = 0;
    bool haveLast = false;
    auto sample = [&](uint32_t x) -> uint8_t {
        if (bits_ <= 8) return small_[smallPixel(line, x, bits_)];
        uint32_t v = pixelAt(line + x * step, bits_);
        // A repeated pixel skips the table search. haveLast is needed because a first pixel of 0
        // would equal the initial last.
        if (!haveLast || v != last) {
            last = v;
            lastSample = sampleOf(v);
            haveLast = true;
        }
        return lastSample;
    };
    if (depth_ == 8) {
        if (bits_ == 8)
            for (uint32_t x = 0; x < width_; x++) row[x] = small_[line[x]];
        else
            for (uint32_t x = 0; x < width_; x++) row[x] = sample(x);
        return;
    }
    const unsigned per = 8 / unsigned(depth_);
    // Samples are ORed in below, so old contents would show through; this also leaves the padding
    // bits zero.
    memset(row, 0, rowBytes());
    for (uint32_t x = 0; x < width_; x++) {
        // At depth 2, pixel 5 goes into byte 1 with shift 4, so sample 3 is stored as 0x30.
        unsigned shift = 8 - unsigned(depth_) * (x % per + 1);
        row[x / per] |= uint8_t(sample(x) << shift);
    }
}

}  // namespace ras::png
