// Faults of the plain algorithm that the filter mends: headers whose lines
// the 16-bit sizes cannot describe, huge colour maps in tiny files, buffers
// replaced by a second section, uncleared records, save areas set from
// outside, and the escape test that fails.

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include "tests/support.h"

namespace {

using namespace rastest;

Header H(int32_t width, int32_t depth, int32_t type = 1, int32_t mapLength = 0) {
    Header h;
    h.width = width;
    h.height = 2;
    h.depth = depth;
    h.type = type;
    h.mapLength = mapLength;
    return h;
}

// ---- 1. Lines the sizes cannot describe ------------------------------------------

struct LineCase {
    const char *name;
    int32_t width, depth;
    bool valid;
};
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class LineLimits : public testing::TestWithParam<LineCase> {};

TEST_P(LineLimits, RefusedImagesGetOnlyFileEnd) {
    const LineCase &c = GetParam();
    Bytes data(200, 0x33);
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(rasFile(H(c.width, c.depth, 1, 6), data, hex("010203040506"))));
    auto &[file, rec, s, sectionResult] = setup;
    EXPECT_EQ(sectionResult, 0);
    if (!c.valid) {
        EXPECT_EQ(sectionTrace(rec.events), "F");
        EXPECT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(s.save().dataPos, 0);
        // Where the 16-bit line size says no line fits, a host that reads on
        // all the same gets no line and the end again.
        const RasProc *p = s.proc();
        if (p->lineSize == 0 || p->lineSize > p->lineBufSize) {
            s.read();
            std::string trace = readTrace(rec.events, s.readCalls());
            EXPECT_TRUE(trace == "S F") << trace.substr(0, 200);
        }
    } else {
        EXPECT_EQ(sectionTrace(rec.events), "T I P2");
        int64_t bytes = (int64_t(c.width) * c.depth + 7) / 8;
        EXPECT_EQ(s.proc()->lineSize, (bytes + 1) / 2 * 2);
        EXPECT_EQ(s.proc()->lineBufSize, (bytes + 3) / 4 * 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LineLimits,
    testing::Values(LineCase{"width0", 0, 8, false}, LineCase{"widthMinus1", -1, 8, false},
                    LineCase{"widthMin", INT_MIN, 1, false}, LineCase{"depth0", 8, 0, false},
                    LineCase{"depthMinus8", 8, -8, false},
                    LineCase{"bothNegative", -4, -8, false},
                    // Products whose low 32 bits look harmless.
                    LineCase{"product2pow32", 65536, 65536, false},
                    LineCase{"productWrapsTo8", 0x20000001, 8, false},
                    LineCase{"productWrapsNegative", 0x10000000, 8, false},
                    LineCase{"bytes65533", 65533, 8, false},
                    LineCase{"bits8x65532plus1", 524257, 1, false},
                    LineCase{"bytes65532", 65532, 8, true},
                    LineCase{"bits8x65532", 524256, 1, true},
                    LineCase{"width70000depth1", 70000, 1, true},
                    LineCase{"width1depth1", 1, 1, true},
                    LineCase{"depth32", 100, 32, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LineLimits, Width70000Depth1DecodesLinesOf8750Bytes) {
    Bytes data(8750 * 2 + 10);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251);
    ras::MemFile file(rasFile(H(70000, 1), data));
    auto r = ras::runStream(rtns(), file.handle());
    ASSERT_TRUE(r.ended);
    auto got = ras::lines(r.trace);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Bytes(data.begin(), data.begin() + 8750));
    EXPECT_EQ(got[1], Bytes(data.begin() + 8750, data.begin() + 17500));
    EXPECT_EQ(got[2].size(), 8750u);
}

// The decoder's own guard: a stream whose lineSize or buffers cannot hold a
// line writes nothing and ends.
TEST(DecoderGuard, BadLineSizeOrMissingBuffersEndTheStream) {
    enum Fault { kLineSizeZero, kLineSizeAboveBuffer, kNoReadBuf, kNoLineBuf };
    for (Fault f : {kLineSizeZero, kLineSizeAboveBuffer, kNoReadBuf, kNoLineBuf}) {
        rastest::OpenStream setup;
        ASSERT_TRUE(setup.start(rasFile(H(6, 8, 2), hex("01 02 03 04 05 06"))));
        auto &[file, rec, s, sectionResult] = setup;
        RasProc *p = s.proc();
        RasSave good = s.save();
        uint16_t lineSize = p->lineSize;
        uint8_t *lineBuf = p->lineBuf;
        std::vector<uint8_t> before(lineBuf, lineBuf + p->lineBufSize);
        RasSave bad = good;
        switch (f) {
        case kLineSizeZero: p->lineSize = 0; break;
        case kLineSizeAboveBuffer: p->lineSize = uint16_t(p->lineBufSize + 2); break;
        case kNoReadBuf: bad.readBuf = nullptr; s.restore(bad); break;
        case kNoLineBuf: p->lineBuf = nullptr; break;
        }
        s.read();
        EXPECT_EQ(readTrace(rec.events, s.readCalls()), "S F") << "fault " << f;
        EXPECT_EQ(std::vector<uint8_t>(lineBuf, lineBuf + p->lineBufSize), before);
        // Put the stream back as it was, so that close releases its blocks.
        p->lineSize = lineSize;
        p->lineBuf = lineBuf;
        s.restore(good);
    }
}

// ---- 2. Colour maps larger than one read ------------------------------------------

// A handle that notes the heap in use at every read, while the colour
// arrays are held, and passes the operations on to a MemFile.
struct HeapWatchFile {
    HostFile base;
    ras::MemFile *inner;
    size_t maxHeap;
};
int32_t watchRead(HostFile *f, uint8_t *buf, uint32_t count, int32_t *got) {
    auto *w = reinterpret_cast<HeapWatchFile *>(f);
    w->maxHeap = std::max(w->maxHeap, heapInUse());
    return ras::kMemFileOps.read(w->inner->handle(), buf, count, got);
}
int32_t watchSeek(HostFile *f, uint32_t origin, int32_t offset) {
    return ras::kMemFileOps.seek(reinterpret_cast<HeapWatchFile *>(f)->inner->handle(), origin,
                                 offset);
}
int32_t watchTell(HostFile *f, int32_t *pos) {
    return ras::kMemFileOps.tell(reinterpret_cast<HeapWatchFile *>(f)->inner->handle(), pos);
}
const HostFileOps kWatchOps = {nullptr, watchRead, nullptr, watchSeek, watchTell};

struct HugeMap {
    const char *name;
    int32_t mapLength;
    size_t fileMapBytes;   // colour-map bytes present in the file
    uint32_t asked;        // each colour read asks for this many
    std::string section;
};
void PrintTo(const HugeMap &c, std::ostream *os) { *os << c.name; }

class HugeColourMap : public testing::TestWithParam<HugeMap> {};

TEST_P(HugeColourMap, AllocatesAndReadsOnlyTheLow16BitsOfTheCount) {
    const HugeMap &c = GetParam();
    Bytes map(c.fileMapBytes);
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint8_t(i);
    ras::MemFile file(rasFile(H(4, 8, 1, c.mapLength), hex("01020304"), map));
    HeapWatchFile watch{{&kWatchOps}, &file, 0};
    ras::Recorder rec;
    rec.copyLines = false;
    ras::Stream s(rtns(), &watch.base, rec);
    ASSERT_TRUE(s.alloc());
    ASSERT_EQ(s.open(), RAS_OPEN_ACCEPTED);
    size_t heapBefore = heapInUse();
    s.section();
    EXPECT_EQ(sectionTrace(rec.events), c.section);
    ASSERT_EQ(file.readLog.size(), 4u);
    for (size_t k = 1; k < 4; ++k) EXPECT_EQ(file.readLog[k].asked, c.asked) << "read " << k;
    // At most three arrays of 65535 bytes and the trace, not gigabytes.
    // (Under a sanitizer's allocator both figures are 0.)
    EXPECT_LT(watch.maxHeap - std::min(watch.maxHeap, heapBefore), size_t(16) << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, HugeColourMap,
    testing::Values(
        // n = 715827882, low 16 bits 43690: the red read meets the end.
        HugeMap{"max31TinyFile", 0x7FFFFFFF, 10, 43690, "F"},
        HugeMap{"nearMaxTinyFile", 0x7FFFFFF0, 0, 0xAAA5, "F"},
        // The whole truncated palette is there: it is sent.
        HugeMap{"max31TruncatedPalette", 0x7FFFFFFF, 3 * 43690, 43690, "T I P43690"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- 4. A second section releases the buffers of the first -----------------------

TEST(SecondSection, ReleasesTheFirstBuffers) {
    // Lines of 20000 bytes, and blocks from 8 KiB up taken straight from the
    // system, so that the mapped bytes count exactly the line buffers held
    // (freed small blocks stay counted as in use by the allocator's caches).
    Bytes bytes = headerBytes(H(20000, 8));
    Bytes second = rasFile(H(30000, 8), Bytes(40, 1));
    bytes.insert(bytes.end(), second.begin(), second.end());
    ras::MemFile file(bytes);
    file.logReads = false;
    const FilterRtns &f = rtns();
    mallopt(M_MMAP_THRESHOLD, 8192);
    // Under a sanitizer or valgrind another allocator serves malloc and these
    // figures stay put; LeakSanitizer or memcheck does the check there.
    size_t probe = heapMapped();
    void *block = std::malloc(65536);
    bool tracked = heapMapped() >= probe + 65536;
    std::free(block);
    size_t before = heapMapped();
    RasProc *p = f.AllocProc();
    ASSERT_NE(p, nullptr);
    uint32_t local = 0;
    f.LocalUp(0, &local, p);
    ASSERT_EQ(f.StreamOpen(file.handle(), RAS_FILE_ID, 0, nullptr, p), RAS_OPEN_ACCEPTED);
    f.StreamSection(file.handle(), p);
    size_t oneBuffer = heapMapped() - before;
    f.StreamSection(file.handle(), p);
    EXPECT_EQ(p->lineSize, 30000);
    size_t secondBuffer = heapMapped() - before;
    f.StreamRead(file.handle(), p);
    f.StreamClose(file.handle(), p);
    f.FreeProc(p);
    size_t after = heapMapped();
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (tracked) {
        EXPECT_GE(oneBuffer, 20000u);
        EXPECT_LT(secondBuffer, 20000u + 30000u);  // the first one went
        EXPECT_EQ(after, before);
    }
}

// ---- 5. A new record is cleared ---------------------------------------------------

TEST(AllocProc, RecordIsClearedSoCloseAfterARefusedOpenIsSafe) {
    // Leave garbage where the record is likely to be allocated.
    for (int round = 0; round < 4; ++round) {
        void *junk = std::malloc(sizeof(RasProc));
        std::memset(junk, 0xA5, sizeof(RasProc));
        std::free(junk);
        RasProc *p = rtns().AllocProc();
        ASSERT_NE(p, nullptr);
        const auto *b = reinterpret_cast<const uint8_t *>(p);
        for (size_t i = 0; i < sizeof(RasProc); ++i) ASSERT_EQ(b[i], 0) << i;
        ras::MemFile file(Bytes{});
        EXPECT_EQ(rtns().StreamOpen(file.handle(), 1, 0, nullptr, p), RAS_OPEN_REFUSED);
        rtns().StreamClose(file.handle(), p);
        rtns().FreeProc(p);
    }
}

// ---- 6. Save areas set from outside ------------------------------------------------

struct OutsideSave {
    const char *name;
    int32_t bufPos, bufCount;
    uint8_t state;
};
void PrintTo(const OutsideSave &c, std::ostream *os) { *os << c.name; }

class SaveFromOutside : public testing::TestWithParam<OutsideSave> {};

// Such a buffer counts as empty and such a state as RleLiteral: the image
// decodes from dataPos as if from the start.
TEST_P(SaveFromOutside, NeverReadsOutsideReadBufNorLoops) {
    const OutsideSave &c = GetParam();
    for (int32_t type : {1, 2}) {
        Bytes pixels(300);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / 7 * 13);
        Bytes data = type == 2 ? encodeRle(pixels) : pixels;
        rastest::OpenStream setup;
        ASSERT_TRUE(setup.start(rasFile(H(10, 8, type), data)));
        auto &[file, rec, s, sectionResult] = setup;
        // Junk in readBuf, which a pass that reads it would deliver.
        std::memset(s.proc()->readBuf, 0xEE, 128);
        RasSave save = s.save();
        save.bufPos = c.bufPos;
        save.bufCount = c.bufCount;
        save.rleState = c.state;
        save.runCount = 77;
        s.restore(save);
        s.readToEnd(1000);
        ASSERT_TRUE(s.fileEnded()) << "type " << type;
        auto got = ras::lines(rec.events);
        ASSERT_EQ(got.size(), 30u) << "type " << type;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], Bytes(pixels.begin() + long(10 * i), pixels.begin() + long(10 * i + 10)))
                << "type " << type << " line " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Areas, SaveFromOutside,
    testing::Values(OutsideSave{"posNegative", -1, 5, RleLiteral},
                    OutsideSave{"posMin", INT_MIN, 1, RleLiteral},
                    OutsideSave{"posAtEnd", 128, 1, RleLiteral},
                    OutsideSave{"posFarOut", 100000, 10, RleLiteral},
                    OutsideSave{"countTooBig", 0, 129, RleLiteral},
                    OutsideSave{"countMax", 0, INT_MAX, RleLiteral},
                    OutsideSave{"posPlusCountTooBig", 100, 29, RleLiteral},
                    OutsideSave{"state5", 0, 0, 5},
                    OutsideSave{"state255", 0, 0, 255},
                    OutsideSave{"state5BufferOut", 120, 50, 5}),
    [](const auto &info) { return std::string(info.param.name); });

// After RasErrEscape the failed byte counts as consumed: the calls make
// progress and reach the end.
TEST(EscapeTest, FailingBytesAreConsumedOneCallEach) {
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(rasFile(H(4, 8, 2), hex("01 02 03 80 00 05 06 07 08"))));
    auto &[file, rec, s, sectionResult] = setup;
    RasSave save = s.save();
    save.rleState = RleEscape;
    s.restore(save);
    s.readToEnd(100);
    ASSERT_TRUE(s.fileEnded());
    // 01, 02 and 03 each fail the test in a call of their own, which sends
    // nothing; 80 passes, and 80 00 then stands for 0x80.
    EXPECT_EQ(readTrace(rec.events, s.readCalls()), "- / - / - / L80050607 B L08050607 S F");
}

TEST(EscapeTest, RandomSaveAreasAlwaysReachTheEnd) {
    std::mt19937 rng(12345);
    for (int it = 0; it < 300; ++it) {
        Bytes data(rng() % 300);
        for (auto &b : data) b = (rng() % 4 == 0) ? 0x80 : uint8_t(rng());
        int32_t type = (rng() % 4 == 0) ? 1 : 2;
        ras::MemFile file(rasFile(H(1 + int32_t(rng() % 40), 8, type), data));
        if (rng() % 2) file.readCaps = {32, 1 + uint32_t(rng() % 128)};
        ras::Recorder rec;
        rec.answerPattern({int32_t(rng() % 2)});
        rec.copyLines = false;
        ras::Stream s(rtns(), file.handle(), rec);
        ASSERT_TRUE(s.alloc());
        ASSERT_EQ(s.open(), RAS_OPEN_ACCEPTED);
        s.section();
        RasSave save = s.save();
        save.dataPos = int32_t(rng() % (file.data.size() + 10));
        save.bufPos = int32_t(rng() % 300) - 100;
        save.bufCount = int32_t(rng() % 300) - 100;
        save.rleState = uint8_t(rng() % 8);
        save.runValue = uint8_t(rng());
        save.runCount = uint16_t(rng());
        s.restore(save);
        // Each call but the last consumes at least one byte or delivers at
        // least one line (a run owes at most 65536 bytes).
        s.readToEnd(data.size() + 65536 + 10);
        ASSERT_TRUE(s.fileEnded()) << "iteration " << it;
    }
}

}  // namespace
