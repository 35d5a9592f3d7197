#include "strategy.h"

#include <algorithm>
#include <cstdint>

namespace ras::png {

namespace {
constexpr size_t kSampleBytes = size_t(64) << 10;
constexpr uint32_t kRuns = 8;
constexpr int kTrialLevel = 6;
}  // namespace

std::vector<SampleRun> samplePlan(uint32_t height, size_t rowBytes) {
    std::vector<SampleRun> plan;
    const uint32_t h = height;
    if (h == 0) return plan;
    uint32_t perRun = uint32_t(std::max<size_t>(1, kSampleBytes / kRuns / (rowBytes + 1)));
    if (uint64_t(perRun + 1) * kRuns >= h) {
        // A small picture: all of its rows, up to the sample's size.
        uint32_t n = uint32_t(std::min<uint64_t>(h, uint64_t(perRun) * kRuns));
        plan.push_back({0, n});
        return plan;
    }
    for (uint32_t i = 0; i < kRuns; i++) {
        // Centred in each eighth of the picture; first >= 1, so each run has
        // the row above it.
        uint64_t mid = (uint64_t(2 * i + 1) * h) / (2 * kRuns);
        uint32_t first = uint32_t(std::max<uint64_t>(1, mid - std::min<uint64_t>(mid, perRun / 2)));
        if (!plan.empty() && first < plan.back().first + plan.back().count + 1) continue;
        plan.push_back({first, std::min(perRun, h - first)});
    }
    return plan;
}

bool inSample(const std::vector<SampleRun> &plan, uint32_t y) {
    for (const SampleRun &run : plan)
        if (y + (run.first ? 1 : 0) >= run.first && y < run.first + run.count) return true;
    return false;
}

StreamOptions chooseStream(const RowShape &shape, int level, bool tryUnfiltered,
                           const std::vector<SampleRun> &plan, const std::vector<uint8_t> &rows) {
    const size_t rb = shape.rowBytes;
    std::vector<StreamOptions> candidates;
    for (FilterChoice f : {FilterChoice::None, FilterChoice::Adaptive}) {
        if (f == FilterChoice::None && !tryUnfiltered) continue;
        for (Strategy s : {Strategy::Huffman, Strategy::Runs, Strategy::Matches})
            candidates.push_back({s, level, f});
    }
    StreamOptions best = candidates.back();
    size_t bestSize = SIZE_MAX;
    std::vector<uint8_t> out;
    for (const StreamOptions &candidate : candidates) {
        // Matches are tried at no more than level 6: the levels above it
        // search longer for a little less, which ranks the strategies the
        // same at a fraction of the time.
        StreamOptions c = candidate;
        c.level = std::min(c.level, kTrialLevel);
        size_t at = 0, total = 0;
        // Each run compressed as a strip whose context is the row above.
        for (const SampleRun &run : plan) {
            uint32_t above = run.first ? 1 : 0;
            if (at + size_t(above + run.count) * rb > rows.size()) break;
            const uint8_t *base = rows.data() + at;
            uint32_t adler;
            uint64_t size;
            out.clear();
            if (!compressStrip(shape, c, run.first, base, above, base + above * rb, run.count, true,
                               &out, &adler, &size))
                return best;  // out of memory: any choice will do
            total += out.size();
            at += size_t(above + run.count) * rb;
        }
        if (total < bestSize) {
            bestSize = total;
            best = candidate;
        }
    }
    return best;
}

}  // namespace ras::png
