// What the tests share: the loaded filter, Sun raster files built in memory,
// a small encoder, and traces written as short strings.
#ifndef RAS_TESTS_SUPPORT_H
#define RAS_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/core/driver.h"
#include "host/system/files.h"
#include "host/system/loader.h"
#include "host/core/recorder.h"
#include "zavov_ras.h"

namespace rastest {

using Bytes = std::vector<uint8_t>;

// The library under test, loaded once per process.
inline const ras::Filter &lib() {
    static ras::Filter *filter = [] {
        auto *f = new ras::Filter;
#ifdef RAS_FILTER_PATH
        std::string path = ras::filterPath(RAS_FILTER_PATH);
#else
        std::string path = ras::filterPath("");
#endif
        if (!f->load(path)) {
            std::fprintf(stderr, "%s\n", f->status().message().detail[0].c_str());
            std::exit(1);
        }
        return f;
    }();
    return *filter;
}
inline const FilterRtns &rtns() { return lib().rtns(); }
inline const ras::Exports &exports() { return lib().exports(); }

// "01 02 80" -> bytes.
inline Bytes hex(const std::string &text) {
    Bytes out;
    int nibbles = 0;
    unsigned v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) continue;
        v = v * 16 + unsigned(d);
        if (++nibbles == 2) {
            out.push_back(uint8_t(v));
            nibbles = 0;
            v = 0;
        }
    }
    return out;
}

inline std::string toHex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

inline void put32be(Bytes &out, uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(w >> s));
}

struct Header {
    uint32_t magic = 0x59a66a95u;
    int32_t width = 4;
    int32_t height = 1;
    int32_t depth = 8;
    int32_t length = 0;
    int32_t type = 1;
    int32_t mapType = 0;
    int32_t mapLength = 0;
};

inline Bytes headerBytes(const Header &h) {
    Bytes out;
    for (uint32_t w : {h.magic, uint32_t(h.width), uint32_t(h.height),
                       uint32_t(h.depth), uint32_t(h.length), uint32_t(h.type),
                       uint32_t(h.mapType), uint32_t(h.mapLength)})
        put32be(out, w);
    return out;
}

// Header, colour map, image data.
inline Bytes rasFile(const Header &h, const Bytes &data, const Bytes &map = {}) {
    Bytes out = headerBytes(h);
    out.insert(out.end(), map.begin(), map.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// An 8-bit image of lineSize bytes per line (lineSize even).
inline Header lineHeader(int32_t lineSize, int32_t type) {
    Header h;
    h.width = lineSize;
    h.depth = 8;
    h.type = type;
    return h;
}

// The byte encoding as an encoder writes it: runs of minRun or more (2 or
// more of 0x80) as 80 n v, a lone 0x80 as 80 00, other bytes as they are.
// The stream ignores line boundaries.
inline Bytes encodeRle(const Bytes &data, size_t minRun = 3) {
    Bytes out;
    size_t i = 0;
    while (i < data.size()) {
        uint8_t v = data[i];
        size_t run = 1;
        while (i + run < data.size() && data[i + run] == v && run < 256) ++run;
        if (run >= minRun || (v == 0x80 && run >= 2)) {
            out.insert(out.end(), {0x80, uint8_t(run - 1), v});
        } else if (v == 0x80) {
            out.insert(out.end(), {0x80, 0x00});
            run = 1;
        } else {
            out.push_back(v);
            run = 1;
        }
        i += run;
    }
    return out;
}

// A trace as a short string, one group per VwStreamRead separated by " / "
// (calls counts the reads; a read that sent nothing shows as "-"); the
// VwStreamSection part is left out.
//   L<hex>  RtnScanLine with the line's bytes
//   B       RtnBreak(BreakScanLine)      S  RtnBreak(BreakSectionEnd)
//   F       RtnBreak(BreakFileEnd)       ?  anything else
inline std::string readTrace(const std::vector<ras::Event> &events,
                             size_t calls) {
    std::vector<std::string> groups(calls);
    for (const ras::Event &e : events) {
        if (e.call == 0) continue;
        if (e.call > groups.size()) groups.resize(e.call);
        std::string &g = groups[e.call - 1];
        if (!g.empty()) g += " ";
        if (e.id == RtnScanLine) {
            g += 'L';
            g += toHex(e.bytes);
        }
        else if (e.isBreak(BreakScanLine)) g += "B";
        else if (e.isBreak(BreakSectionEnd)) g += "S";
        else if (e.isBreak(BreakFileEnd)) g += "F";
        else g += "?";
    }
    std::string s;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i) s += " / ";
        s += groups[i].empty() ? "-" : groups[i];
    }
    return s;
}

// The section part: "T" RtnSectionType, "I" RtnImageInfo, "P<n>" a palette
// of n entries, "F" BreakFileEnd, "?" anything else.
inline std::string sectionTrace(const std::vector<ras::Event> &events) {
    std::string s;
    size_t entries = 0;
    for (const ras::Event &e : events) {
        if (e.call != 0) continue;
        std::string item;
        if (e.id == RtnSectionType) item = "T";
        else if (e.id == RtnImageInfo) item = "I";
        else if (e.id == RtnPaletteBegin) entries = 0;
        else if (e.id == RtnPaletteEntry) entries++;
        else if (e.id == RtnPaletteEnd) item = "P" + std::to_string(entries);
        else if (e.isBreak(BreakFileEnd)) item = "F";
        else item = "?";
        if (item.empty()) continue;
        if (!s.empty()) s += " ";
        s += item;
    }
    return s;
}

// One stream over a file in memory, allocated, opened and through
// VwStreamSection: where most tests of one stream start.
//
//     rastest::OpenStream setup;
//     ASSERT_TRUE(setup.start(rasFile(...), {1}));
//     auto &[file, rec, s, sectionResult] = setup;
struct OpenStream {
    ras::MemFile file;
    ras::Recorder rec;
    ras::Stream s{rtns(), file.handle(), rec};
    int32_t sectionResult = 0;  // what VwStreamSection returned

    // The file holds bytes; answers answer BreakScanLine, cycled
    // (Recorder::answerPattern; empty: 0).
    testing::AssertionResult start(Bytes bytes, std::vector<int32_t> answers = {}) {
        file.data = std::move(bytes);
        rec.answerPattern(std::move(answers));
        if (!s.alloc()) return testing::AssertionFailure() << "VwAllocProc gave null";
        if (int32_t r = s.open(); r != RAS_OPEN_ACCEPTED)
            return testing::AssertionFailure() << "VwStreamOpen returned " << r;
        sectionResult = s.section();
        return testing::AssertionSuccess();
    }
};

// Heap bytes in use, from the C library's allocator; 0 where it cannot tell
// (under a sanitizer's allocator), so that comparisons then hold trivially.
// Freed small blocks held in the allocator's caches count as in use.
size_t heapInUse();
// Bytes of the blocks the allocator took straight from the system (mmap).
size_t heapMapped();

// Run over a copy of the library with one decoder version fixed
// ($RAS_DECODER_VERSION: plain, sse2, avx2), a test can run only on a
// processor with that version's instructions.  Empty when it can, else what
// the processor lacks.
inline std::string decoderVersionMissing() {
    const char *v = std::getenv("RAS_DECODER_VERSION");
    std::string version = v ? v : "";
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    if (version == "sse2" && !__builtin_cpu_supports("sse2")) return "no SSE2";
    if (version == "avx2" && !__builtin_cpu_supports("avx2")) return "no AVX2";
#endif
    return "";
}

}  // namespace rastest

#include <malloc.h>

inline size_t rastest::heapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
#else
    return 0;
#endif
}

inline size_t rastest::heapMapped() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return mallinfo2().hblkhd;
#else
    return 0;
#endif
}

#endif
