// The core of the host layer that drives a stream: the handle over bytes
// and its knobs, the recorder's registry and the trace formatter.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support.h"

namespace {

using namespace rastest;

// One cap and one failure flag apply to each read, in order. The ten bytes come out as 2, 0, 8 and
// 0, since the request and the bytes left limit a read as well as its cap does.
TEST(MemFile, CapsFailuresAndCountsAsConfigured) {
    ras::MemFile f(hex("00 01 02 03 04 05 06 07 08 09"));
    f.readCaps = {3, 0, 100};
    f.readFails = {0, 0, 1};
    uint8_t buf[16];
    // Starts at a value no read delivers, so the first check also proves that the count was
    // written.
    int32_t got = -5;
    HostFile *h = f.handle();
    EXPECT_EQ(h->ops->read(h, buf, 2, &got), 0);
    EXPECT_EQ(got, 2);  // never above the request
    EXPECT_EQ(h->ops->read(h, buf, 8, &got), 0);
    EXPECT_EQ(got, 0);  // a cap of 0
    EXPECT_EQ(h->ops->read(h, buf, 16, &got), -1);
    EXPECT_EQ(got, 8);  // failed but delivered
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(h->ops->read(h, buf, 16, &got), 0);
    EXPECT_EQ(got, 0);  // end of data
    EXPECT_EQ(f.reads, 4u);
    EXPECT_EQ(f.bytesDelivered, 10u);
    ASSERT_EQ(f.readLog.size(), 4u);
    EXPECT_EQ(f.readLog[2].position, 2u);
    EXPECT_EQ(f.readLog[2].status, -1);

    int32_t pos = -1;
    EXPECT_EQ(h->ops->seek(h, 0, 4), 0);
    EXPECT_EQ(h->ops->tell(h, &pos), 0);
    EXPECT_EQ(pos, 4);
    // A failing seek must leave the position at 4, and a failing tell must not write its output,
    // which 77 would reveal. Failed calls still count, so there are two of each.
    f.failSeek = f.failTell = true;
    pos = 77;
    EXPECT_NE(h->ops->seek(h, 0, 1), 0);
    EXPECT_NE(h->ops->tell(h, &pos), 0);
    EXPECT_EQ(pos, 77);
    EXPECT_EQ(f.pos, 4u);
    EXPECT_EQ(f.seeks, 2u);
    EXPECT_EQ(f.tells, 2u);
}

TEST(Recorder, KeysMapToTheirRecordersOnEveryThread) {
    // The stray count is shared by all recorders and other tests raise it, so only its change can
    // be checked.
    size_t straysBefore = ras::Recorder::strayCalls();
    std::vector<std::thread> threads;
    // Each thread writes its own int without a lock. A vector<bool> packs its elements into shared
    // words, and the same writes would race.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &ok] {
            // The line is filled with the thread's own number, so a line that reached another
            // thread's recorder would fail the comparison below.
            Bytes line(6, uint8_t(t));
            ras::MemFile file(rasFile(lineHeader(6, 1), line));
            ras::Recorder rec;
            auto r = ras::runStream(rtns(), file.handle(), rec);
            auto got = ras::lines(r.trace);
            ok[size_t(t)] = r.ended && got.size() == 1 && got[0] == line &&
                            r.trace.front().user1 == rec.key();
        });
    }
    // The results are complete only after every join, and the threads hold a reference to ok until
    // then.
    for (auto &th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[size_t(t)], 1) << "thread " << t;
    EXPECT_EQ(ras::Recorder::strayCalls(), straysBefore);
}

TEST(Recorder, UnknownUserValueIsCountedAsStray) {
    size_t before = ras::Recorder::strayCalls();
    // The user value 0 belongs to no recorder here: both calls just raise the count, and the break
    // is still answered with 0.
    EXPECT_EQ(ras::Recorder::onBreak(BreakScanLine, 0, 0, 0), 0);
    ras::Recorder::onScanLine(nullptr, 1, 0);
    EXPECT_EQ(ras::Recorder::strayCalls(), before + 2);
}

TEST(Formatter, OneLinePerEvent) {
    Header h = lineHeader(2, 2);
    // Three map bytes make one palette entry, and ff prints as -1 because routine arguments are
    // signed. The data 80 01 07 is a run that unpacks to 07 07.
    h.mapLength = 3;
    ras::MemFile file(rasFile(h, hex("80 01 07"), hex("ff 00 7f")));
    ras::Recorder rec;
    ras::RunOptions o;
    o.user2 = 9;
    auto r = ras::runStream(rtns(), file.handle(), rec, o);
    std::ostringstream out;
    ras::printTrace(out, r.trace);
    char key[16];
    // The key is known only at run time, so the expected text is built around it.
    std::snprintf(key, sizeof key, "0x%08x", rec.key());
    std::string u = std::string(" user ") + key + " 0x00000009\n";
    std::string want = "section: RtnSectionType(4, 0, 0)" + u +
                       "section: RtnImageInfo(52, 0x20, 2, 1, 2, 1, 8, 1, 0, 0)" + u +
                       "section: RtnPaletteBegin()" + u +
                       "section: RtnPaletteEntry(-1, 0, 127)" + u +
                       "section: RtnPaletteEnd()" + u +
                       "read 1: RtnScanLine(2 bytes, fnv1a 0x9a6f20b3)" + u +
                       "read 1: RtnBreak(BreakScanLine, 0) -> 0" + u +
                       "read 1: RtnBreak(BreakSectionEnd, 0)" + u +
                       "read 1: RtnBreak(BreakFileEnd, 0)" + u;
    EXPECT_EQ(out.str(), want);
}

// The published FNV-1a 32-bit values, and the line of the trace above (the
// bytes 07 07).
TEST(Formatter, Fnv1aKnownValues) {
    struct Case { std::string bytes; uint32_t hash; };
    for (const Case &c : {Case{"", 0x811c9dc5u}, Case{"a", 0xe40c292cu},
                          Case{"foobar", 0xbf9cf968u}, Case{"\x07\x07", 0x9a6f20b3u}}) {
        const auto *data = reinterpret_cast<const uint8_t *>(c.bytes.data());
        // The empty case passes null with size 0: the hash must return its start value without
        // reading.
        EXPECT_EQ(ras::fnv1a32(c.bytes.empty() ? nullptr : data, c.bytes.size()), c.hash)
            << '"' << c.bytes << '"';
    }
}

}  // namespace
