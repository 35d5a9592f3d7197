// Several threads decode different files at once, each through an instance
// record of its own, and get the same routine calls as when the files are
// decoded one at a time.  Under the tsan preset ThreadSanitizer watches the
// library's and the host layer's memory while they do.

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "host/core/driver.h"
#include "host/system/files.h"
#include "host/system/loader.h"
#include "host/core/recorder.h"

namespace {

void put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A Sun raster file with pixels that differ from file to file (seed), so
// that a line decoded into the wrong instance's buffer shows.
std::vector<uint8_t> makeFile(int32_t width, int32_t height, int32_t depth,
                              bool encoded, uint32_t mapEntries,
                              uint32_t seed) {
    std::vector<uint8_t> f;
    put32(f, 0x59a66a95u);
    put32(f, uint32_t(width));
    put32(f, uint32_t(height));
    put32(f, uint32_t(depth));
    put32(f, 0);
    put32(f, encoded ? 2 : 1);
    put32(f, mapEntries ? 1 : 0);
    put32(f, 3 * mapEntries);
    for (uint32_t i = 0; i < 3 * mapEntries; ++i) f.push_back(uint8_t(i * seed));
    uint32_t per = ((uint32_t(width * depth) + 7) / 8 + 1) / 2 * 2;
    uint32_t x = seed;
    for (int32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < per;) {
            x = x * 1103515245u + 12345u;
            uint8_t v = uint8_t(x >> 16);
            if (!encoded) {
                f.push_back(v);
                ++i;
            } else if ((x >> 8) % 4 == 0 && per - i >= 3) {
                uint8_t n = uint8_t(2 + (x >> 24) % 20);  // a run of n + 1
                if (n + 1u > per - i) n = uint8_t(per - i - 1);
                f.insert(f.end(), {0x80, n, v});
                i += n + 1u;
            } else if (v == 0x80) {
                f.insert(f.end(), {0x80, 0x00});
                ++i;
            } else {
                f.push_back(v);
                ++i;
            }
        }
    }
    return f;
}

struct Case {
    std::vector<uint8_t> file;
    int32_t stopEvery;  // answer 1 to every n-th BreakScanLine; 0: never
};

std::vector<Case> cases() {
    return {
        {makeFile(640, 60, 8, true, 256, 3), 0},
        {makeFile(333, 50, 24, false, 0, 5), 1},
        {makeFile(1000, 40, 1, false, 2, 7), 3},
        {makeFile(97, 120, 8, true, 0, 11), 2},
        {makeFile(64, 64, 32, true, 0, 13), 0},
        {makeFile(513, 30, 8, false, 16, 17), 5},
    };
}

// The trace without what differs from one recorder to another: user1 (the
// recorder's key) and the addresses of the buffers.
std::string signature(const std::vector<ras::Event> &trace) {
    std::string s;
    for (const ras::Event &e : trace) {
        s += std::to_string(e.id) + "(";
        for (uint32_t a : e.args) s += std::to_string(a) + ",";
        s += ')';
        s += std::to_string(e.user2) + ":" + std::to_string(e.answer) + ":" +
             std::to_string(e.call) + ":";
        s.append(e.bytes.begin(), e.bytes.end());
        s += "\n";
    }
    return s;
}

std::string decode(const FilterRtns &rtns, const Case &c, uint32_t user2) {
    ras::MemFile file(c.file);
    file.logReads = false;
    // Short reads, so that every thread goes through many refills.
    file.readCaps = {128, 37, 128, 5, 100};
    auto answer = [every = c.stopEvery](size_t i) -> int32_t {
        return every && (i + 1) % size_t(every) == 0 ? 1 : 0;
    };
    ras::RunResult r = ras::runStream(rtns, file.handle(), {.user2 = user2},
                                      answer);
    if (!r.ended) return "did not end";
    return signature(r.trace);
}

TEST(Threads, DistinctInstancesDecodeAsOneAtATime) {
    ras::Filter filter;
    ASSERT_TRUE(filter.load(ras::filterPath(RAS_FILTER_PATH))) << filter.status().message().detail[0];
    const FilterRtns &rtns = filter.rtns();
    const std::vector<Case> all = cases();

    std::vector<std::string> alone;
    for (size_t i = 0; i < all.size(); ++i) {
        alone.push_back(decode(rtns, all[i], uint32_t(i)));
        ASSERT_NE(alone.back(), "did not end") << "file " << i;
    }

    // Twice as many threads as files, every file decoded by two threads at
    // once, each several times over, all starting together.
    constexpr int kRounds = 4;
    const size_t threads = 2 * all.size();
    std::vector<std::vector<std::string>> got(threads);
    std::latch start{ptrdiff_t(threads)};
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            size_t i = t % all.size();
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round)
                got[t].push_back(decode(rtns, all[i], uint32_t(i)));
        });
    for (std::thread &th : pool) th.join();

    for (size_t t = 0; t < threads; ++t)
        for (int round = 0; round < kRounds; ++round)
            EXPECT_TRUE(got[t][round] == alone[t % all.size()])
                << "thread " << t << " round " << round << " file "
                << t % all.size();
    EXPECT_EQ(ras::Recorder::strayCalls(), 0u);
}

// The entry points without an instance run on any thread while streams are
// being decoded.
TEST(Threads, InstanceFreeEntryPointsDuringDecoding) {
    ras::Filter filter;
    ASSERT_TRUE(filter.load(ras::filterPath(RAS_FILTER_PATH))) << filter.status().message().detail[0];
    const FilterRtns &rtns = filter.rtns();
    const Case c = cases()[0];
    const std::string want = decode(rtns, c, 0);

    uint16_t expected[8] = {};
    for (uint16_t id = InfoFirst; id <= InfoFileIds; ++id) rtns.GetInfo(&expected[id], id);

    std::latch start(3);
    std::string decoded;
    int infoMismatches = 0;
    int tableMismatches = 0;
    std::thread decoder([&] {
        start.arrive_and_wait();
        decoded = decode(rtns, c, 0);
    });
    std::thread info([&] {
        start.arrive_and_wait();
        for (int k = 0; k < 2000; ++k) {
            uint16_t id = uint16_t(1 + k % 7), a = 0;
            rtns.GetInfo(&a, id);
            infoMismatches += a != expected[id];
        }
    });
    std::thread table([&] {
        start.arrive_and_wait();
        for (int k = 0; k < 2000; ++k) {
            FilterRtns t{};
            filter.exports().VwGetRtns(&t, RAS_RTNS_VERSION);
            tableMismatches += t.StreamRead != rtns.StreamRead ||
                               t.GetInfo != rtns.GetInfo;
        }
    });
    decoder.join();
    info.join();
    table.join();
    EXPECT_TRUE(decoded == want);
    EXPECT_EQ(infoMismatches, 0);
    EXPECT_EQ(tableMismatches, 0);
}

}  // namespace
