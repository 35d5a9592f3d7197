// The filter interface outside the reading of a file: the instance record and
// its routine slots, the save area, information queries, the entry table and
// the exported names.

#include <cstring>
#include <regex>
#include <set>

#include "tests/support.h"

namespace {

using rastest::exports;
using rastest::rtns;

// Distinct routine addresses to store in slots.
void markerA() {}
// The same empty body as markerA, but a separate function: the tests compare the addresses and
// never call either. Were the two addresses equal, a replaced slot could not be told from an
// unchanged one.
void markerB() {}
const RasRoutine kMarkerA = &markerA;
const RasRoutine kMarkerB = &markerB;

// Owns one instance record for the length of a test. The destructor frees it even when a failed
// ASSERT returns early. It must not be copied, since each copy would free the same p.
struct Proc {
    RasProc *p = rtns().AllocProc();
    ~Proc() { rtns().FreeProc(p); }
};

// ---- Layout -------------------------------------------------------------------

// The 32-bit layout itself is pinned by the header's static assertions; what
// the library reports must match the header of this build.
TEST(Layout, SizesReportedMatchThisBuild) {
    uint16_t save = 0, slots = 0;
    ASSERT_EQ(rtns().GetInfo(&save, InfoSaveSize), 1);
    ASSERT_EQ(rtns().GetInfo(&slots, InfoRoutinesOffset), 1);
    EXPECT_EQ(save, sizeof(RasSave));
    EXPECT_EQ(slots, offsetof(RasProc, routines));
}

// ---- Routine slots ------------------------------------------------------------

// The slot of each id, from the rows of the slot table.
int expectedSlot(int id) {
    // Each row maps a run of consecutive ids to consecutive slots. Id 33 falls in the row {35, 31,
    // 35}, so its slot is 35 + 33 - 31 = 37. The rows cover ids 1 to 118 and slots 0 to 117 once
    // each, though not in the same order.
    struct Row { int firstSlot, firstId, lastId; };
    static const Row rows[] = {
        {0, 1, 30},    {30, 113, 113}, {31, 109, 112}, {35, 31, 35},
        {40, 104, 104}, {41, 36, 75},  {81, 114, 114}, {82, 76, 103},
        {110, 105, 108}, {114, 115, 118}};
    for (const Row &r : rows)
        if (id >= r.firstId && id <= r.lastId) return r.firstSlot + id - r.firstId;
    // No row holds this id. A slot index is never negative, so -1 cannot match a slot that was
    // found.
    return -1;
}

TEST(RoutineSlots, EveryIdHasItsOwnSlot) {
    Proc proc;
    uint32_t local = 0;
    std::set<int> slots;
    for (int id = 1; id <= RAS_ROUTINE_SLOTS; ++id) {
        // Resets the slots on every pass. Without it the markers of earlier ids would still be
        // there, and the checks for SODummy and for a count of 1 would fail from the second id on.
        rtns().LocalUp(0, &local, proc.p);
        rtns().SetSoRtn(int16_t(id), kMarkerA, proc.p);
        int found = -1, count = 0;
        for (int k = 0; k < RAS_ROUTINE_SLOTS; ++k) {
            if (proc.p->routines[k] == kMarkerA) {
                found = k;
                count++;
            } else {
                ASSERT_EQ(proc.p->routines[k], exports().SODummy) << "id " << id;
            }
        }
        // Checked before found is used: with no marker found is -1, and with several it is just
        // the last of them.
        ASSERT_EQ(count, 1) << "id " << id;
        EXPECT_EQ(found, expectedSlot(id)) << "id " << id;
        slots.insert(found);
    }
    // Two ids sharing a slot would leave the set smaller than the number of ids.
    EXPECT_EQ(slots.size(), size_t(RAS_ROUTINE_SLOTS));
}

class IgnoredId : public testing::TestWithParam<int> {};

TEST_P(IgnoredId, ChangesNothing) {
    Proc proc;
    uint32_t local = 0;
    rtns().LocalUp(0, &local, proc.p);
    rtns().SetUser(7, 8, proc.p);
    // A copy of the whole record, not just the slots, so that a stray write before or after the
    // array, or over the user values, is noticed as well.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(proc.p),
                                reinterpret_cast<uint8_t *>(proc.p) + sizeof(RasProc));
    rtns().SetSoRtn(int16_t(GetParam()), kMarkerA, proc.p);
    EXPECT_EQ(std::memcmp(before.data(), proc.p, sizeof(RasProc)), 0);
}

// 0 and 119 lie just outside the valid ids 1 to 118; 32767 and -32768 are the limits of int16_t.
INSTANTIATE_TEST_SUITE_P(Ids, IgnoredId, testing::Values(0, -1, 119, 32767, -32768),
                         [](const auto &info) {
                             // A gtest name may not contain a minus sign, so -1 becomes "minus1".
                             // The parameter is an int, so negating -32768 does not overflow.
                             return info.param < 0 ? "minus" + std::to_string(-info.param)
                                                   : std::to_string(info.param);
                         });

TEST(RoutineSlots, NullPutsSODummyBackAndLaterCallsReplace) {
    Proc proc;
    uint32_t local = 0;
    rtns().LocalUp(0, &local, proc.p);
    rtns().SetSoRtn(RtnScanLine, kMarkerA, proc.p);
    // No reset in between: the second call has to overwrite a slot already in use.
    rtns().SetSoRtn(RtnScanLine, kMarkerB, proc.p);
    EXPECT_EQ(proc.p->routines[RAS_SLOT_RtnScanLine], kMarkerB);
    rtns().SetSoRtn(RtnScanLine, nullptr, proc.p);
    EXPECT_EQ(proc.p->routines[RAS_SLOT_RtnScanLine], exports().SODummy);
}

TEST(RoutineSlots, LocalUpStoresTheValueAndResetsEverySlot) {
    Proc proc;
    uint32_t local = 0;
    rtns().LocalUp(0, &local, proc.p);
    rtns().SetSoRtn(RtnBreak, kMarkerA, proc.p);
    // Id 118 goes to slot 117, the last one, so a reset that stops short of the end is caught.
    rtns().SetSoRtn(118, kMarkerA, proc.p);
    rtns().SetUser(0x11111111, 0x22222222, proc.p);
    rtns().LocalUp(0xCAFEF00D, &local, proc.p);
    EXPECT_EQ(local, 0xCAFEF00Du);
    for (RasRoutine r : proc.p->routines) EXPECT_EQ(r, exports().SODummy);
    // LocalUp must leave the user values alone, so a host may call SetUser before it.
    EXPECT_EQ(proc.p->user1, 0x11111111u);
    EXPECT_EQ(proc.p->user2, 0x22222222u);

    // A fresh variable and another value, so that what LocalUp stored cannot pass for the work of
    // LocalDown.
    uint32_t other = 0;
    rtns().LocalDown(0xDEADBEEF, &other);
    EXPECT_EQ(other, 0xDEADBEEFu);
}

// ---- Save area ------------------------------------------------------------------

TEST(SaveArea, GetAndSetCopyExactlyTheLeadingBytes) {
    Proc proc;
    auto *bytes = reinterpret_cast<uint8_t *>(proc.p);
    // The step of 7 is odd, so the byte values repeat only after 256 bytes, and a copy from a
    // slightly wrong offset shows. The record holds no usable pointers from here on; only GetData,
    // SetData and, through the destructor, FreeProc may be given it.
    for (size_t i = 0; i < sizeof(RasProc); ++i) bytes[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> record(bytes, bytes + sizeof(RasProc));

    // Must stay larger than RasSave: the bytes beyond it are the guard that shows GetData writing
    // too much.
    uint8_t area[64];
    std::memset(area, 0xCC, sizeof area);
    rtns().GetData(area, proc.p);
    EXPECT_EQ(std::memcmp(area, bytes, sizeof(RasSave)), 0);
    for (size_t i = sizeof(RasSave); i < sizeof area; ++i) ASSERT_EQ(area[i], 0xCC) << i;

    // Back unchanged: the record is as it was.
    rtns().SetData(area, proc.p);
    EXPECT_EQ(std::memcmp(record.data(), bytes, sizeof(RasProc)), 0);

    // A different area lands in the leading bytes only, unchecked.
    std::memset(area, 0xEE, sizeof area);
    rtns().SetData(area, proc.p);
    // The leading sizeof(RasSave) bytes take the new value, and the rest must still equal the copy
    // made at the start.
    for (size_t i = 0; i < sizeof(RasProc); ++i)
        ASSERT_EQ(bytes[i], i < sizeof(RasSave) ? 0xEE : record[i]) << i;
}

TEST(Record, FreeProcOfNullTouchesNoInstance) {
    Proc proc;
    uint32_t local = 0;
    rtns().LocalUp(0, &local, proc.p);
    rtns().SetUser(0x31, 0x32, proc.p);
    rtns().SetSoRtn(RtnScanLine, kMarkerA, proc.p);
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(proc.p),
                                reinterpret_cast<uint8_t *>(proc.p) + sizeof(RasProc));
    rtns().FreeProc(nullptr);
    EXPECT_EQ(std::memcmp(before.data(), proc.p, sizeof(RasProc)), 0);
    // The allocator still hands out instances.
    Proc other;
    EXPECT_NE(other.p, nullptr);
    // proc is still live, so getting its address again would mean that the null call had released
    // it.
    EXPECT_NE(other.p, proc.p);
}

// ---- Information queries ----------------------------------------------------------

struct InfoCase {
    uint16_t id;
    // Its length matters as much as its contents: the test expects every byte after it to be
    // untouched.
    std::vector<uint8_t> bytes;  // the answer as written
    // Printed by its id: gtest's fallback prints the raw bytes of the
    // object, padding included, which memcheck reports as uninitialised.
    friend void PrintTo(const InfoCase &c, std::ostream *os) { *os << "id " << c.id; }
};

// Lowest byte first, so 400 (0x0190) becomes 90 01. Answers are compared as bytes in memory, which
// makes the width and the byte order part of the check.
std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

class InfoQuery : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoQuery, WritesExactlyItsAnswer) {
    const InfoCase &c = GetParam();
    uint8_t storage[32];
    std::memset(storage, 0xA5, sizeof storage);
    EXPECT_EQ(exports().VwGetInfo(storage, c.id), 1);
    // Both halves of the promise in one loop: first the expected answer, then the 0xA5 fill up to
    // the end of the buffer.
    for (size_t i = 0; i < sizeof storage; ++i)
        ASSERT_EQ(storage[i], i < c.bytes.size() ? c.bytes[i] : 0xA5) << "byte " << i;
}

// Most answers are two bytes wide. InfoByteOrder and InfoLast take four, the first being
// 0x12345678 stored lowest byte first.
INSTANTIATE_TEST_SUITE_P(
    Ids, InfoQuery,
    testing::Values(InfoCase{InfoSaveSize, le16(sizeof(RasSave))},
                    InfoCase{InfoRoutinesOffset, le16(offsetof(RasProc, routines))},
                    InfoCase{3, le16(4)}, InfoCase{4, le16(400)},
                    InfoCase{5, le16(440)}, InfoCase{6, le16(1)},
                    InfoCase{InfoFileIds, le16(RAS_FILE_ID)}, InfoCase{10, le16(0)},
                    InfoCase{11, le16(0)},
                    InfoCase{InfoByteOrder, {0x78, 0x56, 0x34, 0x12}},
                    InfoCase{InfoLast, le32(0)}),
    [](const auto &info) { return "id" + std::to_string(info.param.id); });

TEST(InfoQuery, BuildDateAndTimeAreFixedTexts) {
    char date[32], time[32];
    // 0x7F is positive whether char is signed or not, so the comparisons with the int 0x7F below
    // hold on either kind of platform.
    std::memset(date, 0x7F, sizeof date);
    std::memset(time, 0x7F, sizeof time);
    ASSERT_EQ(exports().VwGetInfo(date, InfoBuildDate), 1);
    ASSERT_EQ(exports().VwGetInfo(time, InfoBuildTime), 1);
    // The size counts the terminator: it must be the last byte written, and the byte after it must
    // keep the fill.
    EXPECT_EQ(date[RAS_INFO_DATE_SIZE - 1], '\0');
    EXPECT_EQ(date[RAS_INFO_DATE_SIZE], 0x7F);
    EXPECT_EQ(time[RAS_INFO_TIME_SIZE - 1], '\0');
    EXPECT_EQ(time[RAS_INFO_TIME_SIZE], 0x7F);
    // regex_match has to match the whole text. A day below 10 is padded with a space, as __DATE__
    // does it: "Jan  5 2020".
    EXPECT_TRUE(std::regex_match(
        date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         "[ 123][0-9] [0-9]{4}")))
        << date;
    EXPECT_TRUE(std::regex_match(time, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")))
        << time;
    char again[32];
    exports().VwGetInfo(again, InfoBuildDate);
    EXPECT_STREQ(again, date);
}

TEST(InfoQuery, UnknownIdsAnswerZeroAndWriteNothing) {
    // Besides the neighbours of the valid range, 257 (0x0101) and 0x8001 have the low byte 1, so a
    // lookup that dropped the high byte would take them for id 1.
    for (uint16_t id : {InfoFirst - 1, InfoLast + 1, 15, 257, 0x8001, 0xFFFF}) {
        uint8_t storage[16];
        std::memset(storage, 0x5C, sizeof storage);
        EXPECT_EQ(exports().VwGetInfo(storage, id), 0) << id;
        for (uint8_t b : storage) ASSERT_EQ(b, 0x5C) << id;
    }
}

// ---- Entry table ------------------------------------------------------------------

class EntryTable : public testing::TestWithParam<int> {};

TEST_P(EntryTable, WritesTheSlotsOfItsVersion) {
    const uint16_t version = uint16_t(GetParam());
    // Lays an array of words over the table, so that slots can be checked by index, including
    // those a version must leave unwritten.
    union {
        FilterRtns table;
        uintptr_t words[RAS_FILTER_SLOTS];
    } u;
    const uintptr_t marker = uintptr_t(0x5A5A5A5A);
    for (uintptr_t &w : u.words) w = marker;
    const ras::Exports &e = exports();
    EXPECT_EQ(e.VwGetRtns(&u.table, version), &u.table);

    // These 18 slots are written whatever the version, even 0. Slots 15 and 16 must be set to
    // null, not left holding the marker.
    const uintptr_t want[18] = {
        uintptr_t(e.VwStreamOpen), uintptr_t(e.VwStreamSection),
        uintptr_t(e.VwStreamRead), uintptr_t(e.VwStreamTell),
        uintptr_t(e.VwStreamSeek), uintptr_t(e.VwGetInfo),
        uintptr_t(e.VwGetData),    uintptr_t(e.VwSetData),
        uintptr_t(e.VwLocalUp),    uintptr_t(e.VwLocalDown),
        uintptr_t(e.VwAllocProc),  uintptr_t(e.VwFreeProc),
        uintptr_t(e.VwSetUser),    uintptr_t(e.VwSetSoRtn),
        uintptr_t(e.VwStreamClose), 0, 0, uintptr_t(e.VwStreamReadRecord)};
    for (int k = 0; k < 18; ++k) EXPECT_EQ(u.words[k], want[k]) << "slot " << k;
    // The version acts as a count here: 18 leaves slot 18 alone, 19 fills it.
    EXPECT_EQ(u.words[18], version > 18 ? uintptr_t(e.VwDoSpecial) : marker);
    // Slots 19 to 21 are cleared together: version 21 still leaves all three, 22 clears them.
    for (int k = 19; k <= 21; ++k)
        EXPECT_EQ(u.words[k], version > 21 ? 0 : marker) << "slot " << k;
    for (int k = 22; k < RAS_FILTER_SLOTS; ++k)
        EXPECT_EQ(u.words[k], version > 28 ? 0 : marker) << "slot " << k;
}

// 18 and 19, and 21 and 22, stand on either side of a threshold; 0 and 65535 are the limits of
// uint16_t.
INSTANTIATE_TEST_SUITE_P(Versions, EntryTable,
                         testing::Values(0, 18, 19, 21, 22, RAS_RTNS_VERSION - 1, RAS_RTNS_VERSION, 65535),
                         [](const auto &info) { return std::string("v").append(std::to_string(info.param)); });

TEST(EntryTable, EntriesWithoutEffectTouchNothing) {
    rastest::Bytes data = rastest::rasFile(rastest::lineHeader(4, 1), rastest::hex("01020304"));
    rastest::OpenStream setup;
    ASSERT_TRUE(setup.start(data));
    auto &[file, rec, s, sectionResult] = setup;
    // A position in the middle of things, so that a seek or read that moves the file would show in
    // the check below.
    file.pos = 17;
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(s.proc()),
                                reinterpret_cast<uint8_t *>(s.proc()) + sizeof(RasProc));
    // Taken after the start, since opening the stream may use the file itself; only calls made
    // from here on count.
    size_t reads = file.reads, seeks = file.seeks, tells = file.tells;
    EXPECT_EQ(rtns().StreamTell(file.handle(), s.proc()), 0);
    EXPECT_EQ(rtns().StreamSeek(file.handle(), s.proc()), 0);
    // Null arguments must do no harm either, as these entries have nothing to look at.
    EXPECT_EQ(exports().VwStreamTell(nullptr, nullptr), 0);
    EXPECT_EQ(exports().VwStreamSeek(nullptr, nullptr), 0);
    rtns().StreamReadRecord();
    rtns().DoSpecial();
    exports().VwGetSectionDataFunc();
    exports().VwSetSectionDataFunc();
    EXPECT_EQ(std::memcmp(before.data(), s.proc(), sizeof(RasProc)), 0);
    EXPECT_EQ(file.pos, 17u);
    EXPECT_EQ(file.reads, reads);
    EXPECT_EQ(file.seeks, seeks);
    EXPECT_EQ(file.tells, tells);
}

// ---- Exported data --------------------------------------------------------------------

TEST(ExportedData, OverlayRecordAndInitWord) {
    // Read as raw bytes to pin the layout: the id in bytes 0 and 1, a single byte, then the text
    // from byte 3.
    const auto *raw = reinterpret_cast<const uint8_t *>(exports().RasOverlayId);
    uint16_t fileId;
    std::memcpy(&fileId, raw, 2);
    EXPECT_EQ(fileId, 1559);
    EXPECT_EQ(raw[2], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw + 3)), "SunRaster Format");
    // The text has 16 characters, so bytes 19 to 43 must be zero; the first of them is also its
    // terminator.
    for (int i = 3 + 16; i < 44; ++i) EXPECT_EQ(raw[i], 0) << i;
    EXPECT_EQ(*exports().RasInit, 0u);
}

}  // namespace
