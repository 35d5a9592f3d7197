// For random images, plain and byte-encoded, with random short reads and
// random stops: the lines delivered over all calls equal those of one call
// that never stops, and both equal the pixels the encoder below was given.
//
// RAS_PROPERTY_SEED and RAS_PROPERTY_ITERATIONS change the seed and the
// number of images.

#include <cstdlib>
#include <random>

#include "tests/support.h"

namespace {

using namespace rastest;

// Base 0 lets the value be decimal, 0x hex or, with a leading 0, octal. An unset or empty variable
// gives the fallback.
unsigned long envNumber(const char *name, unsigned long fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 0) : fallback;
}

struct Image {
    Header header;
    Bytes lines;  // height lines of lineSize bytes, as decoded
    uint32_t lineSize = 0;
    Bytes file;
};

// Pixels with stretches of one value (runs), lone and repeated 0x80s, and
// noise; the encoder picks the run threshold.
Image randomImage(std::mt19937 &rng) {
    static const int32_t depths[] = {1, 8, 8, 24, 32};
    Image im;
    Header &h = im.header;
    h.depth = depths[rng() % 5];
    h.width = 1 + int32_t(rng() % (h.depth == 1 ? 3000 : 400));
    h.height = 1 + int32_t(rng() % 30);
    // Half the images get type 2, three eighths type 1 and one eighth type 0. The second draw is
    // made only when the first is even, so the number of draws differs from image to image.
    h.type = (rng() % 2) ? 2 : int32_t(rng() % 4 == 0 ? 0 : 1);
    uint32_t bytes = (uint32_t(h.width * h.depth) + 7) / 8;
    // A row takes whole bytes, then an even number of them: 17 pixels of depth 1 need 3 bytes and
    // get 4.
    im.lineSize = (bytes + 1) / 2 * 2;
    im.lines.resize(size_t(im.lineSize) * size_t(h.height));
    size_t i = 0;
    while (i < im.lines.size()) {
        size_t n = 1 + rng() % 300;
        uint8_t v = uint8_t(rng());
        switch (rng() % 4) {
        // 0x80 is the escape byte of the encoding. Because i walks the whole buffer, a run may
        // cross from one line into the next.
        case 0: v = 0x80; [[fallthrough]];
        case 1:
            for (size_t k = 0; k < n && i < im.lines.size(); ++k) im.lines[i++] = v;
            break;
        default:
            for (size_t k = 0; k < n && i < im.lines.size(); ++k)
                im.lines[i++] = (rng() % 16 == 0) ? 0x80 : uint8_t(rng());
        }
    }
    Bytes data = h.type == 2 ? encodeRle(im.lines, 2 + rng() % 3) : im.lines;
    Bytes map;
    if (rng() % 3 == 0) {
        // A multiple of 3 between 3 and 768, so the map splits evenly into its three component
        // arrays.
        h.mapLength = int32_t(3 * (1 + rng() % 256));
        map.resize(size_t(h.mapLength), 0x42);
    }
    im.file = rasFile(h, data, map);
    return im;
}

struct Outcome {
    std::vector<Bytes> lines;
    size_t calls = 0;
    bool ended = false;
    std::string fault;
};

// Problems are returned in fault, not asserted here, so the caller can test both runs alike; an
// empty fault means the checks held, and a later one overwrites an earlier one.
Outcome decode(const Image &im, const std::vector<uint32_t> &caps,
               const std::vector<int32_t> &answers) {
    Outcome out;
    ras::MemFile file(im.file);
    file.logReads = false;
    ras::Recorder rec;
    rec.answerPattern(answers);
    ras::Stream s(rtns(), file.handle(), rec);
    if (!s.alloc() || s.open() != RAS_OPEN_ACCEPTED) {
        out.fault = "no stream";
        return out;
    }
    s.section();
    if (s.proc()->lineSize != im.lineSize) {
        out.fault = "lineSize " + std::to_string(s.proc()->lineSize);
        return out;
    }
    // Set only after the section call, so the header and the colour map are read without caps and
    // just the pixel reads come up short.
    file.readCaps = caps;
    out.calls = s.readToEnd(10 * im.file.size() + 10);
    out.ended = s.fileEnded();
    size_t lineBreaks = 0;
    for (const ras::Event &e : rec.events) {
        if (e.call == 0) continue;
        if (e.id == RtnScanLine) {
            if (e.address != uintptr_t(s.proc()->lineBuf)) out.fault = "line outside lineBuf";
            out.lines.push_back(e.bytes);
        } else if (e.isBreak(BreakScanLine)) {
            lineBreaks++;
        }
    }
    if (lineBreaks != out.lines.size()) out.fault = "a line without BreakScanLine";
    // The size test comes first because the index size() - 2 would wrap around with fewer than two
    // events.
    if (rec.events.size() < 2 || !rec.events[rec.events.size() - 2].isBreak(BreakSectionEnd) ||
        !rec.events.back().isBreak(BreakFileEnd))
        out.fault = "no BreakSectionEnd, BreakFileEnd at the end";
    return out;
}

TEST(Property, LinesDoNotDependOnReadsOrStops) {
    if (std::string why = decoderVersionMissing(); !why.empty()) GTEST_SKIP() << why;
    const unsigned long seed = envNumber("RAS_PROPERTY_SEED", 20261222);
    const unsigned long iterations = envNumber("RAS_PROPERTY_ITERATIONS", 1000);
    // One generator serves all iterations, so repeating iteration 7 takes the same seed and the
    // seven images before it. Adding or removing a draw changes the images that follow.
    std::mt19937 rng{uint32_t(seed)};
    for (unsigned long it = 0; it < iterations; ++it) {
        Image im = randomImage(rng);
        SCOPED_TRACE("seed " + std::to_string(seed) + " iteration " + std::to_string(it) +
                     " width " + std::to_string(im.header.width) + " depth " +
                     std::to_string(im.header.depth) + " type " +
                     std::to_string(im.header.type));

        std::vector<uint32_t> caps;
        switch (rng() % 4) {
        case 0: break;
        case 1: caps = {1 + uint32_t(rng() % 127)}; break;
        default:
            // The bound is drawn again on each pass: the list holds 1 to 6 caps, and six are rare.
            for (int k = 0; k < 1 + int(rng() % 6); ++k) caps.push_back(1 + uint32_t(rng() % 128));
        }
        std::vector<int32_t> answers;
        switch (rng() % 4) {
        case 0: answers = {1}; break;
        case 1: answers = {0, 1}; break;
        default:
            for (int k = 0; k < 1 + int(rng() % 9); ++k) answers.push_back(int32_t(rng() % 3));
        }

        Outcome once = decode(im, {}, {});
        Outcome stepped = decode(im, caps, answers);
        ASSERT_EQ(once.fault, "");
        ASSERT_EQ(stepped.fault, "");
        ASSERT_TRUE(once.ended);
        ASSERT_TRUE(stepped.ended);
        EXPECT_EQ(once.calls, 1u);
        // The count must match before lines are compared by index. Line y is the slice from y *
        // lineSize up to (y + 1) * lineSize of the source pixels.
        ASSERT_EQ(once.lines.size(), size_t(im.header.height));
        for (size_t y = 0; y < once.lines.size(); ++y)
            ASSERT_EQ(once.lines[y], Bytes(im.lines.begin() + long(y * im.lineSize),
                                           im.lines.begin() + long((y + 1) * im.lineSize)))
                << "line " << y;
        ASSERT_EQ(stepped.lines, once.lines);
    }
}

}  // namespace
