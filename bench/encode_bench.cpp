// Writing speed of the host layer's Sun raster encoder (host/core/encoder.h): a
// 4000 x 3000 picture's rows encoded into one output buffer, as rashost
// hands them to its output file.  Figures are bytes of rows in per second.
//
//   ras_encode_bench [benchmark flags]
//
// Cases: 24-bit colour rows written plain (what a PPM becomes), 8-bit
// palette rows with flat areas byte-encoded (both passes: count, then
// write), and next to them memcpy of the same row bytes, the limit of any
// writer that touches each byte once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/encoder.h"
#include "run.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

// Rows of `bytes` bytes: a gradient with some noise (colour), or bands of
// one index 37 pixels wide with a change every few rows (palette).
std::vector<uint8_t> rows(size_t bytes, bool flat) {
    std::vector<uint8_t> out(bytes * kHeight);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < kHeight; y++)
        for (size_t x = 0; x < bytes; x++) {
            seed = seed * 1103515245u + 12345u;
            out[y * bytes + x] = flat ? uint8_t((x / 37 + y / 5) % 200)
                                      : uint8_t(x * 7 + y + (seed >> 29));
        }
    return out;
}

void encode(benchmark::State &state, ras::SourceKind kind, ras::Encoding encoding) {
    ras::SourceImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.kind = kind;
    if (kind == ras::SourceKind::Index)
        for (int i = 0; i < 256; i++) image.palette.push_back({uint8_t(i), uint8_t(255 - i), 9});
    const size_t rowBytes = ras::sourceRowBytes(image);
    const std::vector<uint8_t> in = rows(rowBytes, kind == ras::SourceKind::Index);
    std::vector<uint8_t> out;
    uint64_t fileBytes = 0;
    for (auto _ : state) {
        ras::SunEncoder enc;
        const ras::Status planned = enc.init(image, {encoding, false});
        if (!planned.ok()) {
            state.SkipWithError(ras::text(planned).c_str());
            return;
        }
        if (enc.needsCount())
            for (uint32_t y = 0; y < kHeight; y++) enc.count(in.data() + y * rowBytes);
        (void)enc.choose();
        out.resize(enc.fileBytes() + enc.maxRowBytes());
        size_t at = enc.headerBytes();
        enc.header(out.data());
        for (uint32_t y = 0; y < kHeight; y++) at += enc.putRow(in.data() + y * rowBytes, out.data() + at);
        at += enc.finish(out.data() + at);
        benchmark::DoNotOptimize(out.data());
        fileBytes = at;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["file_bytes"] = double(fileBytes);
}

void copyRows(benchmark::State &state, size_t rowBytes) {
    const std::vector<uint8_t> in = rows(rowBytes, false);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        for (uint32_t y = 0; y < kHeight; y++)
            std::memcpy(out.data() + y * rowBytes, in.data() + y * rowBytes, rowBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

BENCHMARK_CAPTURE(encode, rgb24_raw, ras::SourceKind::Rgb, ras::Encoding::Portable)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyRows, rgb24, size_t(kWidth) * 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode, palette_rle, ras::SourceKind::Index, ras::Encoding::Rle)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyRows, palette, size_t(kWidth))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    rasbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
