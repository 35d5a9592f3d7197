// Scan-line decoding and delivery: VwStreamRead over plain and byte-encoded
// data, stops at the host's request and resumes, the end of the data.
//
// The golden cases are written as hex bytes with the lines and breaks every
// VwStreamRead must send (see readTrace in support.h), and each is replayed
// with the host's reads capped at several odd sizes: where the reads split
// the data must never change what is delivered.

#include <cstring>

#include "tests/support.h"

namespace {

using namespace rastest;

struct Golden {
    const char *name;
    int32_t lineSize;
    int32_t type;              // 2: byte-encoded
    const char *data;          // hex
    std::vector<int32_t> answers;  // to BreakScanLine, cycled; empty: 0
    std::string want;          // readTrace of all calls
};

void PrintTo(const Golden &g, std::ostream *os) { *os << g.name; }

// Runs the case with the image-data reads capped at cap bytes (0: none).
std::string run(const Golden &g, uint32_t cap, size_t maxCalls = 1000) {
    rastest::OpenStream setup;
    if (!setup.start(rasFile(lineHeader(g.lineSize, g.type), hex(g.data)), g.answers))
        return "no stream";
    auto &[file, rec, s, sectionResult] = setup;
    if (s.proc()->lineSize != g.lineSize) return "lineSize " + std::to_string(s.proc()->lineSize);
    if (cap) file.readCaps = {cap};
    s.readToEnd(maxCalls);
    for (const ras::Event &e : rec.events) {
        if (e.user1 != rec.key()) return "user1 wrong";
        if (e.id == RtnScanLine && e.address != uintptr_t(s.proc()->lineBuf))
            return "line outside lineBuf";
    }
    return readTrace(rec.events, s.readCalls());
}

class GoldenDecode : public testing::TestWithParam<Golden> {};

TEST_P(GoldenDecode, WholeReads) { EXPECT_EQ(run(GetParam(), 0), GetParam().want); }

TEST_P(GoldenDecode, ShortReads) {
    for (uint32_t cap : {1u, 2u, 3u, 5u, 7u, 127u, 128u})
        EXPECT_EQ(run(GetParam(), cap), GetParam().want) << "reads of at most " << cap;
}

const std::string k256AA = [] {
    std::string s = "L";
    for (int i = 0; i < 256; ++i) s += "aa";
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, GoldenDecode,
    testing::Values(
        // The codes.
        Golden{"escapeZeroIsOne80", 2, 2, "80 00 41", {}, "L8041 B S F"},
        Golden{"countOneIsTwoCopies", 2, 2, "80 01 07", {}, "L0707 B S F"},
        Golden{"countFFIs256Copies", 256, 2, "80 ff aa", {}, k256AA + " B S F"},
        Golden{"mixedCodesOneCall", 4, 2, "01 02 80 00 03 80 02 09 05", {},
               "L01028003 B L09090905 B S F"},
        // Runs across lines and stops inside runs.
        Golden{"runCrossesLine", 2, 2, "80 02 07 01", {}, "L0707 B L0701 B S F"},
        Golden{"stopInsideRun", 2, 2, "80 02 07 01", {1, 0}, "L0707 B / L0701 B S F"},
        Golden{"stopAfterRunsLastCopy", 2, 2, "80 01 07 03 04", {1, 0}, "L0707 B / L0304 B S F"},
        Golden{"stopEveryLineInLongRun", 2, 2, "80 04 07", {1},
               "L0707 B / L0707 B / L0707 S F"},
        Golden{"stopAfterEscapedByte", 2, 2, "01 80 00 02 03", {1}, "L0180 B / L0203 B / S F"},
        Golden{"dataEndsAfterValueByte", 4, 2, "01 02 03 04 80 03 09", {},
               "L01020304 B L09090909 B S F"},
        Golden{"dataEndsAfterValueByteStops", 4, 2, "01 02 03 04 80 03 09", {1},
               "L01020304 B / L09090909 B / S F"},
        // Codes cut short by the end of the data.
        Golden{"cutAfterEscape", 4, 2, "01 02 80", {}, "L01020000 S F"},
        Golden{"cutAfterCount", 4, 2, "01 02 80 05", {}, "L01020000 S F"},
        Golden{"cutAfterEscapeSecondLine", 2, 2, "01 02 03 80", {}, "L0102 B L0302 S F"},
        // Incomplete last lines keep the bytes of the line before.
        Golden{"rawIncompleteLastLine", 4, 1, "01 02 03 04 05 06 07", {},
               "L01020304 B L05060704 S F"},
        Golden{"encodedIncompleteLastLine", 4, 2, "01 02 03 04 80 01 09", {},
               "L01020304 B L09090304 S F"},
        // No image data.
        Golden{"rawNoData", 4, 1, "", {}, "S F"},
        Golden{"encodedNoData", 4, 2, "", {}, "S F"},
        // A stop at the last complete line: the next call ends the stream.
        Golden{"rawStopAtLastLine", 4, 1, "01 02 03 04", {1}, "L01020304 B / S F"},
        Golden{"encodedStopAtLastLine", 2, 2, "80 01 05", {1}, "L0505 B / S F"},
        // Every type but 2 is raw: 0x80 is a byte like any other.
        Golden{"type0Raw", 4, 0, "80 01 02 80", {}, "L80010280 B S F"},
        Golden{"type1Raw", 4, 1, "80 01 02 80", {}, "L80010280 B S F"},
        Golden{"type3Raw", 4, 3, "80 01 02 80", {}, "L80010280 B S F"},
        Golden{"typeMinus1Raw", 4, -1, "80 00", {}, "L80000000 S F"},
        // Only the low 16 bits of an answer count, and only 1 stops.
        Golden{"answer2GoesOn", 2, 1, "0102 0304", {2}, "L0102 B L0304 B S F"},
        Golden{"answerMinus1GoesOn", 2, 1, "0102 0304", {-1}, "L0102 B L0304 B S F"},
        Golden{"answer0x10000GoesOn", 2, 1, "0102 0304", {0x10000}, "L0102 B L0304 B S F"},
        Golden{"answer0x10001Stops", 2, 1, "0102 0304", {0x10001}, "L0102 B / L0304 B / S F"},
        // Raw lines shorter than a block, one complete line per pass.
        Golden{"rawStopsResume", 2, 1, "0102 0304 0506", {0, 1}, "L0102 B L0304 B / L0506 B S F"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Longer raw data ---------------------------------------------------------------

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = uint8_t(seed >> 16);
    }
    return b;
}

struct RawCase { const char *name; int32_t lineSize; size_t bytes; };
void PrintTo(const RawCase &c, std::ostream *os) { *os << c.name; }

class RawLines : public testing::TestWithParam<RawCase> {};

TEST_P(RawLines, AreTheFileBytesWhateverTheReadsAndStops) {
    const RawCase &c = GetParam();
    Bytes data = pattern(c.bytes, uint32_t(c.lineSize));
    for (uint32_t cap : {0u, 1u, 7u, 100u, 127u}) {
        for (int32_t answer : {0, 1}) {
            rastest::OpenStream setup;
            ASSERT_TRUE(setup.start(rasFile(lineHeader(c.lineSize, 1), data), {answer}));
            auto &[file, rec, s, sectionResult] = setup;
            if (cap) file.readCaps = {cap};
            s.readToEnd(100000);
            ASSERT_TRUE(s.fileEnded());
            auto got = ras::lines(rec.events);
            size_t full = c.bytes / size_t(c.lineSize);
            size_t rest = c.bytes % size_t(c.lineSize);
            ASSERT_EQ(got.size(), full + (rest ? 1 : 0)) << "cap " << cap;
            for (size_t i = 0; i < full; ++i)
                ASSERT_EQ(got[i], Bytes(data.begin() + long(i * c.lineSize),
                                        data.begin() + long((i + 1) * c.lineSize)))
                    << "line " << i << " cap " << cap;
            if (answer == 1) {
                EXPECT_EQ(s.readCalls(), full + 1);
            }
            if (!cap) {
                // Every refill asks for 128 bytes; the last delivers none.
                for (size_t k = 1; k < file.readLog.size(); ++k)
                    ASSERT_EQ(file.readLog[k].asked, 128u);
                EXPECT_EQ(file.readLog.back().delivered, 0u);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RawLines,
    testing::Values(RawCase{"longerThanABlock", 300, 900}, RawCase{"exactBlock", 128, 512},
                    RawCase{"twoPerBlock", 64, 256}, RawCase{"manyPerBlock", 6, 300},
                    RawCase{"incompleteLast", 130, 300}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RawLines, ThreeHundredBytesComeInBlocksOf128_128_44) {
    ras::MemFile file(rasFile(lineHeader(100, 1), pattern(300, 1)));
    auto r = ras::runStream(rtns(), file.handle());
    ASSERT_TRUE(r.ended);
    std::vector<uint32_t> delivered;
    for (const ras::ReadCall &c : file.readLog) delivered.push_back(c.delivered);
    EXPECT_EQ(delivered, (std::vector<uint32_t>{32, 128, 128, 44, 0}));
    EXPECT_EQ(ras::lines(r.trace).size(), 3u);
}

TEST(RawLines, LineEndingAtTheBlocksLastByteComesBeforeTheNextRefill) {
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(rasFile(lineHeader(64, 1), pattern(256, 2)), {0, 1}));
    auto &[file, rec, s, sectionResult] = setup;
    s.read();
    // Two lines from the first block, and no second block read yet.
    EXPECT_EQ(ras::lines(rec.events).size(), 2u);
    EXPECT_EQ(file.reads, 2u);
    EXPECT_EQ(s.save().dataPos, 32 + 128);
    EXPECT_EQ(s.save().bufCount, 0);
}

// ---- Resuming --------------------------------------------------------------------------

TEST(Resume, SaveAreaBetweenCallsLocatesTheUnreadBytes) {
    // lineSize 2, encoded; stop after every line.
    Bytes data = hex("01 02 03 04 80 05 09 0a 0b");
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(rasFile(lineHeader(2, 2), data), {1}));
    auto &[file, rec, s, sectionResult] = setup;
    s.read();
    RasSave a = s.save();
    EXPECT_EQ(a.dataPos, 32 + 9);  // after the block last read
    EXPECT_EQ(a.bufPos, 2);
    EXPECT_EQ(a.bufCount, 7);
    EXPECT_EQ(a.rleState, RleLiteral);
    s.read();
    s.read();  // 09 09: the run of 6 owes 4 more copies
    RasSave b = s.save();
    EXPECT_EQ(b.rleState, RleRun);
    EXPECT_EQ(b.runValue, 0x09);
    EXPECT_EQ(b.runCount, 3);
    s.readToEnd(100);
    EXPECT_EQ(readTrace(rec.events, s.readCalls()),
              "L0102 B / L0304 B / L0909 B / L0909 B / L0909 B / L0a0b B / S F");
}

TEST(Resume, SaveAreaSetBackReplaysFromThere) {
    // One block holds all the data, so readBuf still holds what a save area
    // taken in the middle refers to.
    Bytes data = hex("01 02 03 04 80 05 09 0a 0b");
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(rasFile(lineHeader(2, 2), data), {1}));
    auto &[file, rec, s, sectionResult] = setup;
    s.read();
    s.read();
    s.read();
    RasSave mid = s.save();  // inside the run, with bytes left in readBuf
    ASSERT_EQ(mid.rleState, RleRun);
    ASSERT_GT(mid.bufCount, 0);
    size_t calls = s.readCalls();
    s.readToEnd(100);
    std::vector<ras::Event> rest;
    for (const ras::Event &e : rec.events)
        if (e.call > calls) rest.push_back(e);
    rec.clear();
    s.restore(mid);
    s.readToEnd(100);
    EXPECT_EQ(ras::lines(rec.events), ras::lines(rest));
    EXPECT_EQ(toHex(ras::lines(rest).front()), "0909");
}

// ---- SODummy in the break slot ------------------------------------------------------------

TEST(SODummy, InEverySlotOneReadDecodesToTheEnd) {
    Bytes data = pattern(1000, 3);
    ras::MemFile file(rasFile(lineHeader(10, 1), data));
    RasProc *p = rtns().AllocProc();
    ASSERT_NE(p, nullptr);
    uint32_t local = 0;
    rtns().LocalUp(0, &local, p);
    rtns().SetUser(1, 2, p);
    ASSERT_EQ(rtns().StreamOpen(file.handle(), RAS_FILE_ID, 0, nullptr, p), RAS_OPEN_ACCEPTED);
    EXPECT_EQ(rtns().StreamSection(file.handle(), p), 0);
    EXPECT_EQ(rtns().StreamRead(file.handle(), p), 0);
    EXPECT_EQ(p->endOfData, 1);
    EXPECT_EQ(file.bytesDelivered, file.data.size());
    EXPECT_EQ(file.readLog.back().delivered, 0u);
    rtns().StreamClose(file.handle(), p);
    rtns().FreeProc(p);
}

TEST(SODummy, AsTheBreakRoutineCountsAsGoOn) {
    ras::MemFile file(rasFile(lineHeader(2, 2), hex("01 02 80 03 05 06 07")));
    ras::Recorder rec;
    ras::Stream s(rtns(), file.handle(), rec);
    ASSERT_TRUE(s.alloc());
    // Explicitly registered, and as a null routine: both are SODummy.
    for (RasRoutine r : {exports().SODummy, RasRoutine(nullptr)}) {
        rtns().SetSoRtn(RtnBreak, r, s.proc());
        ASSERT_EQ(s.proc()->routines[RAS_SLOT_RtnBreak], exports().SODummy);
    }
    ASSERT_EQ(s.open(), RAS_OPEN_ACCEPTED);
    s.section();
    s.read();
    EXPECT_EQ(readTrace(rec.events, 1), "L0102 L0505 L0505 L0607");
}

TEST(Routines, OnlyTheSevenAreCalledAndARoutineRegisteredBetweenCallsServes) {
    size_t straysBefore = ras::Recorder::strayCalls();
    ras::MemFile file(rasFile(lineHeader(2, 1), hex("0102 0304 0506"), {}));
    ras::Recorder rec;
    rec.answerPattern({1});
    ras::Stream s(rtns(), file.handle(), rec);
    ASSERT_TRUE(s.alloc(0, true));
    rtns().SetSoRtn(RtnScanLine, nullptr, s.proc());
    ASSERT_EQ(s.open(), RAS_OPEN_ACCEPTED);
    s.section();
    s.read();  // no line routine yet
    rtns().SetSoRtn(RtnScanLine, reinterpret_cast<RasRoutine>(&ras::Recorder::onScanLine),
                    s.proc());
    s.readToEnd(10);
    EXPECT_EQ(readTrace(rec.events, s.readCalls()), "B / L0304 B / L0506 B / S F");
    for (int id = 1; id <= RAS_ROUTINE_SLOTS; ++id)
        EXPECT_EQ(ras::Recorder::unexpectedCalls(id), 0u) << "id " << id;
    EXPECT_EQ(ras::Recorder::strayCalls(), straysBefore);
}

TEST(Routines, UserValuesReachEveryCall) {
    Header h = lineHeader(2, 2);
    h.mapLength = 3;
    ras::MemFile file(rasFile(h, hex("80 02 07 01"), hex("01 02 03")));
    ras::Recorder rec;
    ras::RunOptions o;
    o.user2 = 0xFEDCBA98u;
    auto r = ras::runStream(rtns(), file.handle(), rec, o);
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(r.trace.size(), 11u);
    for (const ras::Event &e : r.trace) {
        EXPECT_EQ(e.user1, rec.key());
        EXPECT_EQ(e.user2, 0xFEDCBA98u);
        if (e.id == RtnBreak) {
            EXPECT_EQ(e.args.at(1), 0u);
        }
    }
}

}  // namespace
