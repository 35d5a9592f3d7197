// Decoding speed of zavov_ras.so, as a host sees it: the library loaded with
// dlopen, the file read through an in-memory HostFile in the filter's own
// 128-byte reads, and output routines that only count.  The figure is bytes
// of delivered lines per second.
//
//   ras_bench [benchmark flags] [FILE.ras...]
//
// Without files it decodes the built-in 4000 x 3000 cases (images.h); with
// files it decodes those instead.  Next to every case, memcpy of the same
// number of line bytes in lines of the same size into one line buffer: the
// limit of a decoder that hands the host one buffer per line.
//
// Before timing, each case is decoded once with a checking host: the lines
// must be the expected bytes (built-in cases) or at least lineSize * height
// bytes in complete lines (files), else the case fails instead of reporting
// a figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/system/files.h"
#include "host/system/loader.h"
#include "images.h"
#include "run.h"

namespace {

using rasbench::Image;

// What the output routines see.  One decode runs at a time.
struct Sink {
    uint64_t lines = 0;
    bool fileEnd = false;
    // Checking only: the expected lines, and the mismatches found.
    const uint8_t *expect = nullptr;
    uint32_t lineSize = 0;
    uint64_t expectLines = 0;
    uint64_t bad = 0;
};
Sink g_sink;

int32_t onBreak(int32_t kind, int32_t, uint32_t, uint32_t) {
    if (kind == BreakFileEnd) g_sink.fileEnd = true;
    return 0;
}

void onLine(const uint8_t *, uint32_t, uint32_t) { ++g_sink.lines; }

void onLineChecked(const uint8_t *line, uint32_t, uint32_t) {
    if (g_sink.expect) {
        if (g_sink.lines >= g_sink.expectLines ||
            std::memcmp(line, g_sink.expect + g_sink.lines * g_sink.lineSize,
                        g_sink.lineSize) != 0)
            ++g_sink.bad;
    }
    ++g_sink.lines;
}

// One whole stream, open to BreakFileEnd, the way a host drives it.  False
// when the stream did not end.
bool decode(const FilterRtns &f, ras::MemFile &mem, RtnScanLineFn lineRtn,
            uint64_t maxReads) {
    mem.resetCounters();
    RasProc *proc = f.AllocProc();
    if (!proc) return false;
    uint32_t local = 0;
    f.LocalUp(0, &local, proc);
    f.SetSoRtn(RtnBreak, reinterpret_cast<RasRoutine>(&onBreak), proc);
    f.SetSoRtn(RtnScanLine, reinterpret_cast<RasRoutine>(lineRtn), proc);
    f.SetUser(0, 0, proc);
    g_sink.lines = 0;
    g_sink.fileEnd = false;
    FileInfo info;
    bool ok = f.StreamOpen(mem.handle(), RAS_FILE_ID, 0, &info, proc) == RAS_OPEN_ACCEPTED;
    if (ok) {
        f.StreamSection(mem.handle(), proc);
        for (uint64_t n = 0; !g_sink.fileEnd && n < maxReads; ++n)
            f.StreamRead(mem.handle(), proc);
        ok = g_sink.fileEnd;
    }
    f.StreamClose(mem.handle(), proc);
    f.FreeProc(proc);
    return ok;
}

struct Case {
    std::string name;
    ras::MemFile file;  // the whole Sun raster file
    std::vector<uint8_t> expect;  // decoded lines, when known
    uint32_t lineSize = 0;
    uint32_t height = 0;
};

uint32_t beWord(const std::vector<uint8_t> &f, size_t at) {
    if (f.size() < at + 4) return 0;
    return uint32_t{f[at]} << 24 | uint32_t{f[at + 1]} << 16 |
           uint32_t{f[at + 2]} << 8 | f[at + 3];
}

const FilterRtns *g_rtns = nullptr;
bool g_failed = false;  // some case's lines were wrong: exit status 1

void BM_decode(benchmark::State &state, Case *c) {
    uint64_t lineBytes = uint64_t{c->lineSize} * c->height;
    // A stream of h lines takes h calls when the host stops after each; this
    // one never stops, so a few calls are plenty.
    const uint64_t maxReads = 4;

    g_sink.expect = c->expect.empty() ? nullptr : c->expect.data();
    g_sink.lineSize = c->lineSize;
    g_sink.expectLines = c->height;
    g_sink.bad = 0;
    bool ok = decode(*g_rtns, c->file, &onLineChecked, maxReads);
    g_sink.expect = nullptr;
    if (!ok) {
        g_failed = true;
        state.SkipWithError("the stream did not reach BreakFileEnd");
        return;
    }
    if (g_sink.bad != 0 || g_sink.lines < c->height) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "%llu lines, %llu wrong",
                      static_cast<unsigned long long>(g_sink.lines),
                      static_cast<unsigned long long>(g_sink.bad));
        g_failed = true;
        state.SkipWithError(msg);
        return;
    }

    for (auto _ : state) {
        decode(*g_rtns, c->file, &onLine, maxReads);
        benchmark::DoNotOptimize(g_sink.lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lineBytes));
    state.counters["line_bytes"] = static_cast<double>(lineBytes);
}

// memcpy of the same line bytes, line by line, into one line buffer.
void BM_memcpy(benchmark::State &state, Case *c) {
    uint64_t lineBytes = uint64_t{c->lineSize} * c->height;
    std::vector<uint8_t> src(c->expect);
    if (src.size() < lineBytes) src.resize(lineBytes, 0x55);
    std::vector<uint8_t> line(c->lineSize);
    for (auto _ : state) {
        const uint8_t *p = src.data();
        for (uint32_t y = 0; y < c->height; ++y, p += c->lineSize) {
            std::memcpy(line.data(), p, c->lineSize);
            benchmark::DoNotOptimize(line.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lineBytes));
    state.counters["line_bytes"] = static_cast<double>(lineBytes);
}

// The file read through the host in 128-byte reads into one 128-byte
// buffer, and nothing else: what any decoder that takes its input in the
// filter's reads pays before it decodes a byte.  Reported, like the others,
// per byte of delivered lines.
void BM_hostRead(benchmark::State &state, Case *c) {
    uint64_t lineBytes = uint64_t{c->lineSize} * c->height;
    uint8_t block[128];
    HostFile *h = c->file.handle();
    for (auto _ : state) {
        c->file.resetCounters();
        int32_t got = 0;
        do {
            h->ops->read(h, block, sizeof block, &got);
            benchmark::DoNotOptimize(block);
        } while (got > 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lineBytes));
    state.counters["line_bytes"] = static_cast<double>(lineBytes);
}

std::string baseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    if (b.size() > 4 && b.compare(b.size() - 4, 4, ".ras") == 0)
        b.resize(b.size() - 4);
    return b;
}

// Reads a file named on the command line.  False, with a one-line reason,
// when it cannot be read.
bool loadFile(const std::string &path, Case &c, std::string &error) {
    std::vector<uint8_t> bytes;
    ras::Status read = ras::readFileBytes(path, bytes);
    if (!read.ok()) {
        error = read.message().detail[0];
        return false;
    }
    c.name = baseName(path);
    uint32_t width = beWord(bytes, 4), height = beWord(bytes, 8),
             depth = beWord(bytes, 12), type = beWord(bytes, 20),
             mapLength = beWord(bytes, 28);
    uint64_t lineBytes = (uint64_t{width} * depth + 7) / 8;
    c.lineSize = static_cast<uint32_t>((lineBytes + 1) / 2 * 2);
    c.height = height;
    // For plain data the expected lines are the file's own bytes.
    size_t data = 32;
    if (static_cast<int32_t>(mapLength) > 0) data += mapLength / 3 * 3;
    uint64_t need = uint64_t{c.lineSize} * c.height;
    if (type != 2 && data <= bytes.size() && bytes.size() - data >= need)
        c.expect.assign(bytes.begin() + static_cast<ptrdiff_t>(data),
                        bytes.begin() + static_cast<ptrdiff_t>(data + need));
    c.file.data = std::move(bytes);
    c.file.logReads = false;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);

    ras::Filter filter;
    std::string libPath = ras::filterPath(RAS_LIBRARY_PATH);
    if (!filter.load(libPath)) {
        std::fprintf(stderr, "ras_bench: %s\n", filter.status().message().detail[0].c_str());
        return 1;
    }
    g_rtns = &filter.rtns();

    std::vector<std::unique_ptr<Case>> cases;
    for (int i = 1; i < argc; ++i) {
        auto c = std::make_unique<Case>();
        std::string error;
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "ras_bench: %s: unknown option\n", argv[i]);
            return 2;
        }
        if (!loadFile(argv[i], *c, error)) {
            std::fprintf(stderr, "ras_bench: %s\n", error.c_str());
            return 1;
        }
        cases.push_back(std::move(c));
    }
    if (cases.empty()) {
        for (const std::string &name : rasbench::imageNames()) {
            rasbench::Image img = rasbench::makeImage(name);
            auto c = std::make_unique<Case>();
            c->name = img.name;
            c->file.data = std::move(img.file);
            c->file.logReads = false;
            c->expect = std::move(img.lines);
            c->lineSize = img.lineSize;
            c->height = static_cast<uint32_t>(img.height);
            cases.push_back(std::move(c));
        }
    }

    for (const auto &c : cases)
        benchmark::RegisterBenchmark(("decode/" + c->name).c_str(), BM_decode,
                                     c.get())
            ->Unit(benchmark::kMillisecond);
    for (const auto &c : cases)
        benchmark::RegisterBenchmark(("memcpy/" + c->name).c_str(), BM_memcpy,
                                     c.get())
            ->Unit(benchmark::kMillisecond);
    for (const auto &c : cases)
        benchmark::RegisterBenchmark(("hostread/" + c->name).c_str(),
                                     BM_hostRead, c.get())
            ->Unit(benchmark::kMillisecond);

    rasbench::runBenchmarks();
    benchmark::Shutdown();
    if (g_failed) {
        std::fprintf(stderr, "ras_bench: some cases delivered wrong lines\n");
        return 1;
    }
    return 0;
}
