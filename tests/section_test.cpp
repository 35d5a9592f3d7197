// Opening a stream, the header and colour map, the section description and
// closing: VwStreamOpen, VwStreamSection, VwStreamClose.

#include <cstring>

#include "tests/support.h"

namespace {

using namespace rastest;

// Copies the whole record, routines and user fields included, so that two snapshots compare byte
// for byte.
std::vector<uint8_t> recordBytes(const RasProc *p) {
    auto *b = reinterpret_cast<const uint8_t *>(p);
    return {b, b + sizeof(RasProc)};
}

// ---- VwStreamOpen ---------------------------------------------------------------

class RefusedOpen : public testing::TestWithParam<int> {};

// Fills the record and the FileInfo with known bytes and moves the file off 0, so that a write, a
// seek or a read made before the file id is refused would show.
TEST_P(RefusedOpen, LeavesEverythingAsItWas) {
    ras::MemFile file(rasFile(lineHeader(4, 1), hex("01020304")));
    file.pos = 9;
    ras::Recorder rec;
    ras::Stream s(rtns(), file.handle(), rec);
    ASSERT_TRUE(s.alloc(0x77));
    auto *bytes = reinterpret_cast<uint8_t *>(s.proc());
    // Neighbouring bytes differ, so a shifted copy would show as well as a cleared field. The
    // routines and what follows them keep the values that alloc gave them.
    for (size_t i = 0; i < offsetof(RasProc, routines); ++i) bytes[i] = uint8_t(0xB0 + i);
    auto before = recordBytes(s.proc());
    FileInfo info;
    std::memset(&info, 0xEE, sizeof info);

    EXPECT_EQ(rtns().StreamOpen(file.handle(), uint16_t(GetParam()), 0, &info, s.proc()), RAS_OPEN_REFUSED);
    EXPECT_EQ(recordBytes(s.proc()), before);
    for (size_t i = 0; i < sizeof info; ++i)
        ASSERT_EQ(reinterpret_cast<uint8_t *>(&info)[i], 0xEE) << i;
    EXPECT_EQ(file.pos, 9u);
    EXPECT_EQ(file.reads + file.seeks + file.tells, 0u);
    EXPECT_TRUE(rec.events.empty());
}

// 1558 and 1560 are the neighbours of 1559, and 0x8617 is 1559 with its top bit set, which a
// comparison of the low 15 bits would let through.
INSTANTIATE_TEST_SUITE_P(FileIds, RefusedOpen, testing::Values(0, 1, 1558, 1560, 0x8617, 0xFFFF));

TEST(StreamOpen, ClearsTheStreamStateFillsFileInfoAndSeeksToZero) {
    ras::MemFile file(rasFile(lineHeader(4, 1), hex("01020304")));
    file.pos = 21;
    ras::Recorder rec;
    ras::Stream s(rtns(), file.handle(), rec);
    ASSERT_TRUE(s.alloc(0x1234));
    auto *bytes = reinterpret_cast<uint8_t *>(s.proc());
    // Dirties the part of the record that the open must clear; without this, fields that were
    // already zero would pass unnoticed.
    std::memset(bytes, 0xA7, offsetof(RasProc, routines));
    s.proc()->readBuf = nullptr;  // nothing for the Stream to release
    s.proc()->lineBuf = nullptr;
    // Taken before the open, to show below that the routines the host put in survive it.
    std::vector<RasRoutine> slots(std::begin(s.proc()->routines), std::end(s.proc()->routines));

    FileInfo info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(rtns().StreamOpen(file.handle(), RAS_FILE_ID, 12345, &info, s.proc()), RAS_OPEN_ACCEPTED);

    // Only the bytes before routines are set and compared. All of them must be zero except the
    // file handle and the file id, and that includes the two buffer pointers.
    RasProc want;
    std::memset(&want, 0, offsetof(RasProc, routines));
    want.fileHandle = file.handle();
    want.fileId = RAS_FILE_ID;
    EXPECT_EQ(std::memcmp(bytes, &want, offsetof(RasProc, routines)), 0);
    EXPECT_EQ(std::vector<RasRoutine>(std::begin(s.proc()->routines), std::end(s.proc()->routines)),
              slots);
    EXPECT_EQ(s.proc()->user1, rec.key());
    EXPECT_EQ(s.proc()->user2, 0x1234u);

    // Exactly 25 bytes of FileInfo.
    const uint8_t fileInfo[25] = {4, 0, 0, 0, 0x00, 0x01, 0x03, 0x00, 'S', 'u', 'n', 'R', 'a',
                                  's', 't', 'e', 'r', ' ', 'F', 'o', 'r', 'm', 'a', 't', 0};
    auto *raw = reinterpret_cast<const uint8_t *>(&info);
    EXPECT_EQ(std::memcmp(raw, fileInfo, 25), 0);
    // The rest of FileInfo belongs to the caller: bytes from 25 on must still hold the 0xEE fill.
    for (size_t i = 25; i < sizeof info; ++i) ASSERT_EQ(raw[i], 0xEE) << i;

    // Opening makes a single seek, to offset 0 from origin 0, and reads nothing. The header is
    // first read by the section call.
    EXPECT_EQ(file.seeks, 1u);
    EXPECT_EQ(file.lastSeekOrigin, 0u);
    EXPECT_EQ(file.lastSeekOffset, 0);
    EXPECT_EQ(file.pos, 0u);
    EXPECT_EQ(file.reads, 0u);
}

TEST(StreamOpen, NullFileInfoStillOpens) {
    ras::MemFile file(rasFile(lineHeader(4, 1), hex("01020304")));
    ras::Recorder rec;
    ras::Stream s(rtns(), file.handle(), rec);
    ASSERT_TRUE(s.alloc());
    EXPECT_EQ(s.open(RAS_FILE_ID, false), RAS_OPEN_ACCEPTED);
    // The stream is carried through to its end, to show that an open without FileInfo leaves it
    // fully usable and not merely accepted.
    s.section();
    s.readToEnd(10);
    EXPECT_EQ(readTrace(rec.events, s.readCalls()), "L01020304 B S F");
}

TEST(StreamClose, AfterOpenWithoutSectionReleasesNothing) {
    ras::MemFile file(rasFile(lineHeader(4, 1), {}));
    ras::Recorder rec;
    ras::Stream s(rtns(), file.handle(), rec);
    ASSERT_TRUE(s.alloc());
    ASSERT_EQ(s.open(), RAS_OPEN_ACCEPTED);
    // The open allocates neither buffer, so a close straight after it has to cope with two null
    // pointers.
    EXPECT_EQ(s.proc()->readBuf, nullptr);
    EXPECT_EQ(s.proc()->lineBuf, nullptr);
    s.close();
}

// ---- The description -----------------------------------------------------------

struct Description {
    const char *name;
    Header header;
    std::vector<int32_t> info;  // the ten 32-bit fields of ImageInfo
    // lineSize is the decoded row rounded up to 2 bytes, lineBufSize that value rounded up to 4. A
    // row of 641 bytes gives 642 and 644.
    uint16_t lineSize, lineBufSize;
};

// GoogleTest finds this overload by argument type and prints the case name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Description &d, std::ostream *os) { *os << d.name; }

class SectionDescription : public testing::TestWithParam<Description> {};

TEST_P(SectionDescription, ImageInfoBytesAndLineSizes) {
    const Description &d = GetParam();
    // A negative mapLength would turn into a huge size_t, so it is raised to 0 before the
    // conversion.
    Bytes map(size_t(std::max(d.header.mapLength, 0)), 0x10);
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(rasFile(d.header, {}, map)));
    // The names are bound to the members of setup and copy nothing, so a later change through rec
    // or file acts on the open stream itself.
    auto &[file, rec, s, sectionResult] = setup;
    EXPECT_EQ(sectionResult, 0);
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].id, RtnSectionType);
    EXPECT_EQ(rec.events[0].args, (std::vector<uint32_t>{4, 0, 0}));
    ASSERT_EQ(rec.events[1].id, RtnImageInfo);
    // The expected bytes are built low byte first, independent of the host's own layout: 640
    // becomes 80 02 00 00. Ten fields make 40 bytes, and the resize adds 12 zeros.
    Bytes want;
    for (int32_t v : d.info)
        for (int k = 0; k < 4; ++k) want.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    want.resize(52, 0);  // the 12 reserved bytes
    EXPECT_EQ(toHex(rec.events[1].bytes), toHex(want));
    EXPECT_EQ(s.proc()->lineSize, d.lineSize);
    EXPECT_EQ(s.proc()->lineBufSize, d.lineBufSize);
    EXPECT_EQ(s.proc()->width, d.header.width);
    EXPECT_EQ(s.proc()->depth, d.header.depth);
    EXPECT_EQ(int64_t(uint32_t(s.proc()->magic)), int64_t(d.header.magic));
}

// Builds a header whose type, map type and length are odd values on purpose: a section call that
// depended on one of them would fail these cases. Tests that go on to decode by type set it
// themselves.
Header H(int32_t width, int32_t height, int32_t depth, int32_t mapLength = 0,
         uint32_t magic = 0x59a66a95u) {
    Header h;
    h.width = width;
    h.height = height;
    h.depth = depth;
    h.mapLength = mapLength;
    h.type = 7;       // consulted by the decoder only
    h.mapType = 9;    // never consulted
    h.length = 12345; // never consulted
    h.magic = magic;
    return h;
}

// Dimensions are sent with their low 16 bits, so 70000 arrives as 4464 and a height of -1 as
// 65535. The line size still comes from the full width: 70000 bits are 8750 bytes, where 4464
// would give 558. The second field is 0x44 only for depth 1 without a colour map; with a map, or
// at another depth, it is 0x20. A wrong magic number is stored and otherwise ignored.
INSTANTIATE_TEST_SUITE_P(
    Headers, SectionDescription,
    testing::Values(
        Description{"w640d8", H(640, 480, 8), {52, 0x20, 640, 480, 640, 1, 8, 1, 0, 0}, 640, 640},
        Description{"w641d8", H(641, 3, 8), {52, 0x20, 641, 3, 641, 1, 8, 1, 0, 0}, 642, 644},
        Description{"w17d1", H(17, 2, 1), {52, 0x44, 17, 2, 17, 1, 1, 1, 0, 0}, 4, 4},
        Description{"w17d1map", H(17, 2, 1, 6), {52, 0x20, 17, 2, 17, 1, 1, 1, 0, 0}, 4, 4},
        Description{"w101d24", H(101, 1, 24), {52, 0x20, 101, 1, 101, 1, 24, 1, 0, 0}, 304, 304},
        Description{"w70000d1", H(70000, 70001, 1), {52, 0x44, 4464, 4465, 4464, 1, 1, 1, 0, 0},
                    8750, 8752},
        Description{"w3d4", H(3, 1, 4), {52, 0x20, 3, 1, 3, 1, 4, 1, 0, 0}, 2, 4},
        Description{"w65532d8", H(65532, 1, 8), {52, 0x20, 65532, 1, 65532, 1, 8, 1, 0, 0},
                    65532, 65532},
        Description{"negativeHeight", H(5, -1, 8), {52, 0x20, 5, 65535, 5, 1, 8, 1, 0, 0}, 6, 8},
        Description{"badMagic", H(2, 1, 8, 0, 0x12345678u), {52, 0x20, 2, 1, 2, 1, 8, 1, 0, 0},
                    2, 4}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Colour maps ------------------------------------------------------------------

struct MapCase {
    const char *name;
    // The length the header claims. It may exceed what the file holds, which is how the truncated
    // cases are made.
    int32_t mapLength;
    size_t mapBytesInFile;  // colour-map bytes actually present
    std::string section;    // sectionTrace of the call
    std::vector<uint32_t> asked;  // counts of the reads of the call
    int32_t dataPos;        // after the call
};

void PrintTo(const MapCase &c, std::ostream *os) { *os << c.name; }

class ColourMap : public testing::TestWithParam<MapCase> {};

// Checks the size of each read, what reaches the host and the saved position, then works out each
// palette entry again from the map bytes.
TEST_P(ColourMap, ReadsSendsAndPositions) {
    const MapCase &c = GetParam();
    Header h = H(4, 1, 8, c.mapLength);
    Bytes map(c.mapBytesInFile);
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint8_t(i * 5 + 3);
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(rasFile(h, {}, map)));
    auto &[file, rec, s, sectionResult] = setup;
    EXPECT_EQ(sectionResult, 0);
    EXPECT_EQ(sectionTrace(rec.events), c.section);
    std::vector<uint32_t> asked;
    for (const ras::ReadCall &r : file.readLog) asked.push_back(r.asked);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(s.save().dataPos, c.dataPos);

    // The entries: each component the colour-map byte sign-extended, and 0
    // where the file ended inside the blue array.
    auto entries = ras::only(rec.events, RtnPaletteEntry);
    // The entry count is taken from what was sent. Cases that end with F send no entries, so the
    // loop below has nothing to check for them.
    size_t n = entries.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < 3; ++k) {
            // The map holds all reds, then all greens, then all blues. With 256 entries, the green
            // of entry 2 is byte 258.
            size_t at = k * n + i;
            int32_t want = at < map.size() ? int32_t(int8_t(map[at])) : 0;
            ASSERT_EQ(int32_t(entries[i].args[k]), want) << "entry " << i << " component " << k;
        }
    }
}

// The entry count is mapLength / 3, and leftover bytes are not skipped: 770 gives 256 entries and
// a position of 32 + 768 = 800. All three reads are made even when the first finds nothing. A map
// cut inside the blue array is still sent: with 600 bytes, blues 0 to 87 are present and the rest
// are 0. When a read delivers nothing, or the red or green array is cut, the call ends with F
// alone and the position stays 0.
INSTANTIATE_TEST_SUITE_P(
    Maps, ColourMap,
    testing::Values(
        MapCase{"none", 0, 0, "T I", {32}, 32},
        MapCase{"negative", -3, 0, "T I", {32}, 32},
        MapCase{"m768", 768, 768, "T I P256", {32, 256, 256, 256}, 800},
        MapCase{"m770", 770, 770, "T I P256", {32, 256, 256, 256}, 800},
        MapCase{"m3", 3, 3, "T I P1", {32, 1, 1, 1}, 35},
        MapCase{"m1", 1, 1, "F", {32, 0, 0, 0}, 0},
        MapCase{"m2", 2, 2, "F", {32, 0, 0, 0}, 0},
        MapCase{"endsAfterHeader", 768, 0, "F", {32, 256, 256, 256}, 0},
        MapCase{"endsInRed", 768, 100, "F", {32, 256, 256, 256}, 0},
        MapCase{"endsAfterRed", 768, 256, "F", {32, 256, 256, 256}, 0},
        MapCase{"endsInGreen", 768, 300, "F", {32, 256, 256, 256}, 0},
        MapCase{"endsAfterGreen", 768, 512, "F", {32, 256, 256, 256}, 0},
        MapCase{"endsInBlue", 768, 600, "T I P256", {32, 256, 256, 256}, 632},
        MapCase{"m65535x3", 3 * 65535, 3 * 65535, "T I P65535", {32, 65535, 65535, 65535},
                32 + 3 * 65535},
        // 65536 entries: only the low 16 bits of the count are read and sent,
        // so each read asks for 0 bytes, gets none and ends the data.
        MapCase{"m65536x3", 3 * 65536, 3, "F", {32, 0, 0, 0}, 0},
        MapCase{"m65537x3", 3 * 65537, 3, "T I P1", {32, 1, 1, 1}, 35}),
    [](const auto &info) { return std::string(info.param.name); });

// Two entries are enough to tell separate component arrays from interleaved ones: interleaved,
// entry 0 would be ff 7f 80 and not ff 80 01.
TEST(ColourMap, ComponentsAreSignExtended) {
    Header h = H(2, 1, 8, 6);
    ras::MemFile file(rasFile(h, {}, hex("ff 7f 80 00 01 fe")));
    ras::Recorder rec;
    auto r = ras::runStream(rtns(), file.handle(), rec);
    auto entries = ras::only(r.trace, RtnPaletteEntry);
    ASSERT_EQ(entries.size(), 2u);
    // Red ff 7f, green 80 00, blue 01 fe.
    EXPECT_EQ(entries[0].args, (std::vector<uint32_t>{uint32_t(-1), uint32_t(-128), 1}));
    EXPECT_EQ(entries[1].args, (std::vector<uint32_t>{0x7f, 0, uint32_t(-2)}));
}

// ---- Short and empty files ----------------------------------------------------------

TEST(Section, EmptyFileEndsWithOnlyFileEnd) {
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(Bytes{}));
    auto &[file, rec, s, sectionResult] = setup;
    EXPECT_EQ(sectionResult, 0);
    EXPECT_EQ(sectionTrace(rec.events), "F");
    EXPECT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].args, (std::vector<uint32_t>{BreakFileEnd, 0}));
    const RasProc *p = s.proc();
    // The OR is zero only if each of the eight header fields is zero, so one comparison covers
    // them all.
    EXPECT_EQ(p->magic | p->width | p->height | p->depth | p->length | p->type | p->mapType |
                  p->mapLength,
              0);
    EXPECT_EQ(p->lineSize, 0);
    EXPECT_EQ(p->lineBufSize, 0);
    EXPECT_NE(p->readBuf, nullptr);  // held until VwStreamClose
    EXPECT_EQ(p->dataPos, 0);
    // This flag is what makes a later section call on the same stream report the end again without
    // looking at the file.
    EXPECT_EQ(p->endOfData, 1);
}

class ShortFile : public testing::TestWithParam<int> {};

TEST_P(ShortFile, HeaderBytesBeyondTheEndAreZero) {
    // 16 to 28 bytes: the header read delivers them and does not see the end.
    Header h = H(9, 5, 8, 0x300);
    h.type = 1;
    Bytes bytes = headerBytes(h);
    bytes.resize(size_t(GetParam()));
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(bytes));
    auto &[file, rec, s, sectionResult] = setup;
    const RasProc *p = s.proc();
    EXPECT_EQ(p->endOfData, 0);
    // The header built above says 0x300 in its last four bytes, which all these sizes cut off. A
    // nonzero value here would mean that stale or made-up bytes were used.
    EXPECT_EQ(p->mapLength, 0);  // beyond the end: no colour map
    // The type occupies bytes 20 to 23 and the map type bytes 24 to 27, so they appear only from
    // 24 and 28 bytes on.
    EXPECT_EQ(p->type, GetParam() >= 24 ? 1 : 0);
    EXPECT_EQ(p->mapType, GetParam() >= 28 ? 9 : 0);
    EXPECT_EQ(sectionTrace(rec.events), "T I");
    ImageInfo info;
    std::memcpy(&info, rec.events.at(1).bytes.data(), sizeof info);
    EXPECT_EQ(info.imageWidth, 9);
    EXPECT_EQ(info.imageHeight, 5);
    EXPECT_EQ(s.save().dataPos, GetParam());
    s.readToEnd(10);
    // No pixel data follows, so the read call delivers no line, only the end of the section and of
    // the file.
    EXPECT_EQ(readTrace(rec.events, s.readCalls()), "S F");
}

// 16 is the smallest size that holds width, height and depth. Each further step of 4 adds one more
// whole header field.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortFile, testing::Values(16, 20, 24, 28));

// ---- The save area after the section ---------------------------------------------------

class SaveAfterSection : public testing::TestWithParam<int32_t> {};

TEST_P(SaveAfterSection, HoldsDataPosReadBufAndZeros) {
    Header h = H(4, 2, 8, GetParam());
    h.type = 2;
    rastest::OpenStream setup;
    // 80 03 09 stands for four bytes of 09, so the run crosses the line boundary: the first line
    // is 01 09 09 09 and the second starts with 09 02. A restart therefore has to reset the run
    // state as well as the file position.
    ASSERT_TRUE(setup.start(rasFile(h, hex("01 80 03 09 02"), Bytes(size_t(GetParam()), 0x44))));
    auto &[file, rec, s, sectionResult] = setup;
    RasSave save = s.save();
    // The division drops an incomplete last entry: a mapLength of 770 counts as 768, giving 800.
    EXPECT_EQ(save.dataPos, 32 + GetParam() / 3 * 3);
    EXPECT_EQ(save.readBuf, s.proc()->readBuf);
    EXPECT_NE(save.readBuf, nullptr);
    // With its two known fields cleared, the copy must be zero throughout, which shows that no
    // line or run is in progress right after the section.
    RasSave rest = save;
    rest.dataPos = 0;
    rest.readBuf = nullptr;
    const auto *b = reinterpret_cast<const uint8_t *>(&rest);
    for (size_t i = 0; i < sizeof rest; ++i) ASSERT_EQ(b[i], 0) << i;

    // Set back after the end, it restarts the image at its first line.
    s.readToEnd(10);
    ASSERT_TRUE(s.fileEnded());
    auto first = ras::lines(rec.events);
    ASSERT_EQ(first.size(), 2u);
    // Drops the events of the first pass, so that the comparison below sees only the lines decoded
    // after the restore.
    rec.events.clear();
    s.restore(save);
    s.read();
    EXPECT_EQ(ras::lines(rec.events), first);
}

// 770 is not a multiple of 3, so here the position differs from 32 + mapLength.
INSTANTIATE_TEST_SUITE_P(MapLengths, SaveAfterSection, testing::Values(0, 768, 770));

// ---- Handles, positions and failing host operations --------------------------------------

TEST(Section, ReadsGoThroughTheOpenHandleSeeksAndTellsThroughTheCallsOwn) {
    Bytes bytes = rasFile(lineHeader(4, 1), hex("01020304 05060708"));
    // Both files hold the same bytes, so only the counters and positions can tell which handle an
    // operation used.
    ras::MemFile opened(bytes), other(bytes);
    ras::Recorder rec;
    ras::Stream s(rtns(), opened.handle(), rec);
    ASSERT_TRUE(s.alloc());
    ASSERT_EQ(s.open(), RAS_OPEN_ACCEPTED);
    other.pos = 36;  // what the other handle reports becomes dataPos
    s.setFile(other.handle());
    s.section();
    EXPECT_EQ(opened.reads, 1u);
    EXPECT_EQ(other.reads, 0u);
    EXPECT_EQ(other.tells, 2u);
    EXPECT_EQ(s.save().dataPos, 36);
    // The read seeks the other handle to 36, but reads the opened one, which
    // stands after the header.
    s.read();
    EXPECT_EQ(other.lastSeekOffset, 36);
    EXPECT_EQ(toHex(ras::lines(rec.events).at(0)), "01020304");
    s.setFile(opened.handle());
}

TEST(Section, FailedPositionQueryLeavesMinusOne) {
    ras::MemFile file(rasFile(lineHeader(4, 1), hex("01020304")));
    ras::Recorder rec;
    ras::Stream s(rtns(), file.handle(), rec);
    ASSERT_TRUE(s.alloc());
    ASSERT_EQ(s.open(), RAS_OPEN_ACCEPTED);
    // Set only after the open, so that the section call is the one that meets the failure. The
    // header has been read by then, and the trace is that of a normal section.
    file.failTell = true;
    s.section();
    EXPECT_EQ(sectionTrace(rec.events), "T I");
    EXPECT_EQ(s.save().dataPos, -1);
}

TEST(Section, FailedReadThatDeliversIsUsedFailedSeekIsIgnored) {
    ras::MemFile file(rasFile(lineHeader(4, 1), hex("01020304 0506")));
    // The byte count decides, not the reported result. Ignoring the failed seek works here because
    // the file already stands at the first pixel when the reading starts.
    file.readFails = {1};  // every read reports failure
    file.failSeek = true;
    ras::Recorder rec;
    auto r = ras::runStream(rtns(), file.handle(), rec);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(sectionTrace(r.trace), "T I");
    // The second line has only 05 06 in the file; its last two bytes, 03 04, are left in the line
    // buffer from the line before. This partial line is delivered without a line break after it.
    EXPECT_EQ(readTrace(r.trace, r.readCalls), "L01020304 B L05060304 S F");
}

TEST(Section, SecondSectionReadsTheNext32BytesWithoutSeekingBack) {
    Header first = H(2, 1, 8), second = H(6, 1, 8, 3);
    first.type = second.type = 1;
    // A complete second file follows the first header directly, in the place where the pixels of
    // the first image would be.
    Bytes bytes = headerBytes(first);
    Bytes more = rasFile(second, hex("0a0b0c0d0e0f"), hex("ff 01 02"));
    bytes.insert(bytes.end(), more.begin(), more.end());
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(bytes));
    auto &[file, rec, s, sectionResult] = setup;
    EXPECT_EQ(s.proc()->lineSize, 2);
    size_t seeks = file.seeks;
    rec.events.clear();
    s.section();
    EXPECT_EQ(file.seeks, seeks);
    EXPECT_EQ(sectionTrace(rec.events), "T I P1");
    EXPECT_EQ(s.proc()->width, 6);
    EXPECT_EQ(s.proc()->lineSize, 6);
    // Two headers of 32 bytes and a map of 3 put the pixels at 67. The position counts from the
    // start of the file, not from the second header.
    EXPECT_EQ(s.save().dataPos, 67);
    s.readToEnd(10);
    EXPECT_EQ(readTrace(rec.events, s.readCalls()), "L0a0b0c0d0e0f B S F");
}

TEST(Section, SecondSectionAfterTheEndTakesTheEndOfFilePath) {
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(rasFile(lineHeader(2, 1), hex("0102"))));
    auto &[file, rec, s, sectionResult] = setup;
    s.readToEnd(10);
    ASSERT_TRUE(s.fileEnded());
    rec.events.clear();
    // endOfData stays set: only BreakFileEnd, however the next bytes look.
    file.data = rasFile(lineHeader(2, 1), hex("0102"));
    file.pos = 0;
    s.section();
    EXPECT_EQ(sectionTrace(rec.events), "F");
}

}  // namespace
