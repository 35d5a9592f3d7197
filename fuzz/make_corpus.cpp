// Writes the seed corpus of the fuzz targets: small Sun raster files of
// every depth and encoding, valid and broken, each wrapped in the host
// patterns and save-area records that the targets read (layout in
// input.h), and rows of every kind for the writer's target.
//
//   make_corpus DIR          writes DIR/stream/*, DIR/save/*, DIR/encode/* and DIR/tiff/*
//   make_corpus --check DIR  exits 1 unless DIR holds exactly those files
//
// The output is fixed: the committed corpus is this program's output, and a
// test keeps the two in step.

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- Sun raster files ---------------------------------------------------------

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

struct Header {
    int32_t width, height, depth;
    int32_t type = 1;
    int32_t mapType = 0;
    int32_t mapLength = 0;
};

Bytes header(const Header &h, int32_t length = -1) {
    Bytes b;
    put32(b, 0x59a66a95u);
    put32(b, uint32_t(h.width));
    put32(b, uint32_t(h.height));
    put32(b, uint32_t(h.depth));
    put32(b, uint32_t(length));
    put32(b, uint32_t(h.type));
    put32(b, uint32_t(h.mapType));
    put32(b, uint32_t(h.mapLength));
    return b;
}

// Bytes per line in the file: the bits brought up to bytes, then to an even
// number.
uint32_t lineBytes(const Header &h) {
    uint32_t bytes = (uint32_t(h.width) * uint32_t(h.depth) + 7) / 8;
    return (bytes + 1) / 2 * 2;
}

// A colour map of n entries: red ramp, green ramp, blue with 0x80 and 0xFF.
Bytes colourMap(uint32_t n) {
    Bytes m;
    for (uint32_t i = 0; i < n; ++i) m.push_back(uint8_t(i));
    for (uint32_t i = 0; i < n; ++i) m.push_back(uint8_t(255 - i));
    for (uint32_t i = 0; i < n; ++i) m.push_back(uint8_t(i * 37 + 0x80));
    return m;
}

// Plain image data: stretches of equal bytes, escape bytes and ramps, so
// that the encoder below meets every kind of code.
Bytes pixels(const Header &h) {
    uint32_t per = lineBytes(h);
    Bytes d;
    for (int32_t y = 0; y < h.height; ++y)
        for (uint32_t x = 0; x < per; ++x) {
            uint32_t k = (x + 3 * uint32_t(y)) % 23;
            uint8_t v;
            if (k < 6) v = uint8_t(0x11 * (y % 5));  // runs, across lines
            else if (k == 6 || k == 14) v = 0x80;     // escape bytes
            else v = uint8_t(x * 7 + uint32_t(y) * 13);
            d.push_back(v);
        }
    return d;
}

// The byte encoding: runs of three or more (and any 0x80) as 80 n v, a
// single 0x80 as 80 00, every other byte as itself.  Runs may cross lines.
Bytes encode(const Bytes &d) {
    Bytes e;
    for (size_t i = 0; i < d.size();) {
        size_t j = i;
        while (j < d.size() && d[j] == d[i] && j - i < 256) ++j;
        size_t run = j - i;
        if (run >= 3 || (d[i] == 0x80 && run >= 2)) {
            e.insert(e.end(), {0x80, uint8_t(run - 1), d[i]});
        } else if (d[i] == 0x80) {
            e.insert(e.end(), {0x80, 0x00});
            run = 1;
        } else {
            e.push_back(d[i]);
            run = 1;
        }
        i += run;
    }
    return e;
}

Bytes image(const Header &h) {
    Bytes f = header(h);
    if (h.mapLength > 0) {
        Bytes m = colourMap(uint32_t(h.mapLength) / 3);
        m.resize(uint32_t(h.mapLength), 0x5A);  // bytes left over
        f.insert(f.end(), m.begin(), m.end());
    }
    Bytes d = pixels(h);
    if (h.type == 2) d = encode(d);
    f.insert(f.end(), d.begin(), d.end());
    return f;
}

Bytes withData(const Header &h, const Bytes &data) {
    Bytes f = header(h);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes cut(Bytes f, size_t n) {
    if (f.size() > n) f.resize(n);
    return f;
}

// ---- Fuzz inputs ------------------------------------------------------------------

// Host patterns (see input.h): none, stop after every line, and a mix of
// stops and odd answers, short reads, failed reads that deliver, failed
// seeks and failed position queries.
const Bytes kStopEvery = {0x01};
const Bytes kMixed = {0x81, 0x05, 0xC9, 0x18, 0xE2, 0x37, 0x9B};
const Bytes kShortReads = {0x80, 0x00, 0xA0, 0x1F, 0x84, 0x7E};

Bytes input(uint8_t flags, const Bytes &pattern, const Bytes &file) {
    Bytes in;
    in.reserve(1 + pattern.size() + file.size());
    in.push_back(uint8_t(flags | pattern.size()));
    in.insert(in.end(), pattern.begin(), pattern.end());
    in.insert(in.end(), file.begin(), file.end());
    return in;
}

struct Record {
    uint8_t op, delay;
    int32_t dataPos = 0;
    int32_t bufPos = 0, bufCount = 0;
    uint8_t state = 0, value = 0;
    uint16_t count = 0;
};
enum : uint8_t { Restart = 0, Hostile = 1, StateOnly = 2, RoundTrip = 3 };

void putLe(Bytes &b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes saveInput(const Bytes &pattern, const std::vector<Record> &recs,
                const Bytes &file) {
    Bytes in{uint8_t(pattern.size())};
    in.insert(in.end(), pattern.begin(), pattern.end());
    in.push_back(uint8_t(recs.size()));
    for (const Record &r : recs) {
        in.push_back(r.op);
        in.push_back(r.delay);
        putLe(in, uint32_t(r.dataPos), 4);
        putLe(in, 0, 2);  // resetWord
        putLe(in, 0, 2);  // reserved
        putLe(in, uint32_t(r.bufPos), 4);
        putLe(in, uint32_t(r.bufCount), 4);
        in.push_back(r.state);
        in.push_back(r.value);
        putLe(in, r.count, 2);
    }
    in.insert(in.end(), file.begin(), file.end());
    return in;
}

std::map<std::string, Bytes> corpus() {
    std::map<std::string, Bytes> out;
    std::map<std::string, Bytes> valid, broken;

    // Valid images of every depth and encoding.
    valid["d1-raw-nomap"] = image({17, 5, 1});
    valid["d1-raw-map2"] = image({17, 5, 1, 1, 1, 6});
    valid["d1-rle-wide"] = image({3000, 3, 1, 2});
    valid["d4-raw-odd"] = image({9, 3, 4});
    valid["d8-old-oddwidth"] = image({15, 6, 8, 0});
    valid["d8-raw-map256"] = image({16, 8, 8, 1, 1, 768});
    valid["d8-raw-map770"] = image({16, 4, 8, 1, 1, 770});
    valid["d8-rle-map256"] = image({16, 8, 8, 2, 1, 768});
    valid["d8-rle-longlines"] = image({200, 4, 8, 2});
    {
        // Byte-encoded lines of long literal stretches: no escape byte and
        // no run for a hundred bytes and more.
        Bytes d;
        for (int i = 0; i < 4 * 300; ++i) d.push_back(uint8_t((i * 5) % 0x7F));
        valid["d8-rle-long-literals"] = withData({300, 4, 8, 2}, encode(d));
    }
    valid["d8-raw-longlines"] = image({300, 3, 8, 1});
    valid["d24-raw"] = image({10, 4, 24, 1});
    valid["d24-rgb-odd"] = image({11, 3, 24, 3});
    valid["d24-rle"] = image({12, 4, 24, 2});
    valid["d32-raw"] = image({8, 4, 32, 1});
    valid["d32-rle"] = image({8, 4, 32, 2});
    valid["type-ffffffff-raw"] = image({8, 2, 8, -1});
    // Codes from the format's definition.
    valid["rle-codes-4"] = withData({4, 2, 8, 2},
                                    {1, 2, 0x80, 0, 3, 0x80, 2, 9, 5});
    valid["rle-run-across-lines"] = withData({2, 2, 8, 2}, {0x80, 2, 7, 1});
    valid["rle-run-ends-line"] = withData({2, 2, 8, 2}, {0x80, 1, 7, 3, 4});
    valid["rle-ends-after-value"] =
        withData({4, 2, 8, 2}, {1, 2, 3, 4, 0x80, 3, 9});
    valid["rle-256-copies"] = withData({256, 1, 8, 2}, {0x80, 0xFF, 0xAA});
    valid["raw-80-is-plain"] = withData({4, 2, 8, 1}, {0x80, 0, 0x80, 1, 2, 3});
    {
        // Escape codes across the 128-byte blocks: 0x80 as the last byte of
        // a block, its count as the first of the next, the value after.
        for (int at : {125, 126, 127}) {
            Bytes d(size_t(at), 0x41);
            d.insert(d.end(), {0x80, 0x09, 0x42, 0x80, 0x00, 0x43});
            d.resize(300, 0x44);
            valid["rle-escape-at-" + std::to_string(at)] =
                withData({16, 20, 8, 2}, d);
        }
    }
    // More lines than the height, and a raw line ending a block exactly.
    valid["raw-beyond-height"] = withData({4, 1, 8, 1}, Bytes(20, 0x33));
    valid["raw-line-ends-block"] = withData({64, 3, 8, 1}, Bytes(192, 0x21));

    // Broken files: cut short at every part.
    Bytes rle = image({16, 8, 8, 2, 1, 768});
    broken["empty"] = {};
    broken["cut-in-header-10"] = cut(rle, 10);
    broken["cut-in-header-20"] = cut(image({16, 2, 8, 1}), 20);
    broken["cut-in-header-28"] = cut(rle, 28);
    broken["header-only"] = cut(image({16, 2, 8, 1}), 32);
    broken["cut-before-red"] = cut(rle, 32);
    broken["cut-in-red"] = cut(rle, 32 + 100);
    broken["cut-in-green"] = cut(rle, 32 + 300);
    broken["cut-in-blue"] = cut(rle, 32 + 600);
    broken["cut-after-map"] = cut(rle, 800);
    broken["cut-in-rle-data"] = cut(rle, 830);
    broken["cut-raw-midline"] = withData({4, 3, 8, 1}, {1, 2, 3, 4, 5, 6, 7});
    broken["cut-after-escape"] = withData({4, 2, 8, 2}, {1, 2, 0x80});
    broken["cut-after-count"] = withData({4, 2, 8, 2}, {1, 2, 0x80, 5});
    broken["map-length-1"] = withData({4, 2, 8, 1, 1, 1}, Bytes(12, 7));
    broken["map-length-2"] = withData({4, 2, 8, 1, 1, 2}, Bytes(12, 7));
    broken["map-length-negative"] = withData({4, 2, 8, 1, 1, -768}, Bytes(8, 7));
    broken["map-length-huge"] =
        withData({4, 2, 8, 1, 1, 0x7FFFFFFF}, colourMap(40));
    broken["map-length-3x65536"] =
        withData({4, 2, 8, 1, 1, 3 * 65536}, colourMap(40));
    broken["map-length-3x65537"] =
        withData({4, 2, 8, 1, 1, 3 * 65537}, colourMap(40));
    // Line sizes the 16-bit fields cannot hold.
    Bytes some(64, 0x5C);
    broken["width-0"] = withData({0, 4, 8, 1}, some);
    broken["depth-0"] = withData({16, 4, 0, 1}, some);
    broken["width-negative"] = withData({-16, 4, 8, 2}, some);
    broken["depth-negative"] = withData({16, 4, -8, 1}, some);
    broken["width-depth-wrap-0"] = withData({0x10000, 2, 0x10000, 1}, some);
    broken["width-depth-wrap-small"] = withData({0x20000001, 2, 8, 2}, some);
    broken["width-max-int"] = withData({0x7FFFFFFF, 2, 1, 1}, some);
    broken["line-65532"] = withData({65532, 1, 8, 1}, some);
    broken["line-65533"] = withData({65533, 1, 8, 2}, some);
    broken["line-65536"] = withData({65536, 1, 8, 1}, some);
    broken["bits-overflow-24"] = withData({0x0AAAAAAB, 1, 24, 2}, some);
    broken["rle-garbage"] = withData({7, 9, 8, 2}, {0x80, 0x80, 0x80, 0x80,
                                                    0x00, 0x80, 0xFF, 0x80,
                                                    0x80, 0x01});

    for (const auto &[name, file] : valid) {
        out["stream/" + name] = input(0, {}, file);
        out["stream/" + name + ".stop-every"] = input(0, kStopEvery, file);
        out["stream/" + name + ".mixed"] = input(0, kMixed, file);
    }
    for (const auto &[name, file] : broken) {
        out["stream/" + name] = input(0, {}, file);
        out["stream/" + name + ".mixed"] = input(0, kMixed, file);
    }
    // Routines left at SODummy, routines registered after VwStreamOpen, and
    // a second VwStreamSection on the stream.
    out["stream/d8-rle-map256.quiet"] = input(0x20, kMixed, valid["d8-rle-map256"]);
    out["stream/d8-raw-map256.late"] = input(0x40, kShortReads, valid["d8-raw-map256"]);
    {
        Bytes two = valid["rle-codes-4"];
        Bytes second = valid["d8-raw-map770"];
        two.insert(two.end(), second.begin(), second.end());
        out["stream/two-sections"] = input(0x80, kStopEvery, two);
        out["stream/two-sections.empty-second"] =
            input(0x80, {}, broken["header-only"]);
    }
    out["stream/d24-rle.short-reads"] = input(0, kShortReads, valid["d24-rle"]);
    // One more VwStreamRead after BreakFileEnd: after a refused header, after
    // the end of the data, and after a code cut short.
    out["stream/width-0.read-after-end"] = input(0x10, {}, broken["width-0"]);
    out["stream/d8-rle-map256.read-after-end"] =
        input(0x10, kStopEvery, valid["d8-rle-map256"]);
    out["stream/cut-after-count.read-after-end"] =
        input(0x10, kMixed, broken["cut-after-count"]);

    // Save areas set from outside.
    const Bytes &r8 = valid["d8-rle-map256"];
    const Bytes &raw8 = valid["d8-raw-map256"];
    out["save/restart-after-2"] = saveInput(kStopEvery, {{Restart, 2}}, r8);
    out["save/restart-twice"] =
        saveInput(kMixed, {{Restart, 1}, {Restart, 3}}, valid["d24-rle"]);
    out["save/round-trips"] =
        saveInput(kStopEvery, {{RoundTrip, 1}, {RoundTrip, 1}, {RoundTrip, 2}},
                  r8);
    out["save/bufpos-beyond-buffer"] = saveInput(
        kStopEvery, {{Hostile, 1, 800, 200, 50, 0, 0, 0}, {Restart, 2}}, r8);
    out["save/bufcount-beyond-buffer"] = saveInput(
        kStopEvery, {{Hostile, 1, 800, 100, 100, 0, 0, 0}}, r8);
    out["save/bufpos-negative"] = saveInput(
        kStopEvery, {{Hostile, 1, 800, -4, 8, 0, 0, 0}}, raw8);
    out["save/bufcount-negative"] = saveInput(
        kStopEvery, {{Hostile, 1, 800, 0, -1, 0, 0, 0}}, raw8);
    out["save/stale-full-buffer"] = saveInput(
        kStopEvery, {{Hostile, 2, 800, 0, 128, 0, 0, 0}}, r8);
    out["save/state-7"] =
        saveInput(kStopEvery, {{StateOnly, 1, 0, 0, 0, 7, 0, 0}}, r8);
    out["save/state-255-raw"] =
        saveInput(kStopEvery, {{StateOnly, 1, 0, 0, 0, 255, 0, 0}}, raw8);
    out["save/escape-fails"] = saveInput(
        kStopEvery, {{Hostile, 1, 800, 5, 100, 1, 0, 0}, {Restart, 4}}, r8);
    out["save/escape-fails-to-end"] =
        saveInput(kStopEvery, {{Hostile, 2, 800, 5, 120, 1, 0, 0}}, r8);
    out["save/escape-on-refill"] =
        saveInput({}, {{Hostile, 0, 800, 0, 0, 1, 0, 0}}, r8);
    out["save/run-owed-65536"] =
        saveInput(kMixed, {{StateOnly, 1, 0, 0, 0, 4, 0x55, 0xFFFF}}, r8);
    out["save/run-owed-stop-every"] =
        saveInput(kStopEvery, {{StateOnly, 0, 0, 0, 0, 4, 0x66, 300}}, r8);
    out["save/count-and-value-states"] = saveInput(
        kStopEvery,
        {{StateOnly, 1, 0, 0, 0, 2, 0, 0}, {StateOnly, 1, 0, 0, 0, 3, 0, 9}},
        r8);
    out["save/datapos-minus-1"] =
        saveInput(kStopEvery, {{Hostile, 1, -1, 0, 0, 0, 0, 0}}, r8);
    out["save/datapos-beyond-end"] =
        saveInput(kStopEvery, {{Hostile, 1, 1 << 30, 0, 0, 0, 0, 0}}, r8);
    out["save/datapos-into-header"] =
        saveInput(kStopEvery, {{Hostile, 1, 0, 0, 0, 0, 0, 0}, {Restart, 3}},
                  r8);
    out["save/hostile-then-restart-raw"] = saveInput(
        kMixed, {{Hostile, 0, 17, 3, 90, 4, 1, 77}, {Restart, 2}},
        valid["d8-raw-longlines"]);
    out["save/on-file-cut-short"] = saveInput(
        kStopEvery, {{Restart, 1}, {StateOnly, 1, 0, 0, 0, 3, 0, 200}},
        broken["cut-after-count"]);

    // The writer's target (encode_fuzz.cpp): kind, index bits, palette size
    // - 1, width (little-endian), height, encoding and alpha, then the
    // palette, its alpha and the rows' bytes.
    out["encode/bilevel-9"] = {0, 0, 0, 8, 0, 2, 0, 0x55, 0x80, 0xaa};
    out["encode/gray-0x80-rle"] = {1, 0, 0, 9, 1, 3, 1, 0x80, 0x80, 0x80, 0x07};
    out["encode/gray-alpha-kept"] = {2, 0, 0, 16, 0, 4, 4, 1, 2, 3, 4, 5, 0, 255};
    out["encode/palette-4bit"] = {3, 2, 15, 17, 0, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                  10, 11, 12, 13, 14, 15, 16, 0x12, 0x34, 0x80};
    out["encode/rgb-3x2"] = {4, 0, 0, 2, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    out["encode/rgba-alpha-rle"] = {5, 0, 0, 254, 0, 3, 5, 0x80, 0x80, 1, 255};
    out["encode/gray-long-runs"] = {1, 0, 0, 0xe8, 3, 6, 0, 9};
    out["encode/gray-odd-portable"] = {1, 0, 0, 16, 0, 3, 0, 1, 1, 1, 1, 2};
    out["encode/palette-2-raw"] = {3, 0, 1, 6, 0, 4, 2, 0, 0, 0, 255, 255, 255, 0, 255, 0xa5};
    out["encode/palette-256-alpha"] = {3, 3, 255, 30, 0, 2, 4, 7, 8, 9, 0x80, 0xff};
    out["encode/rgb-rle-runs"] = {4, 0, 0, 100, 0, 4, 1, 3, 3, 3, 3, 3, 3, 0x80};
    out["encode/bilevel-alpha"] = {0, 0, 0, 12, 0, 2, 4, 0xf0, 0x0f};

    // rashost's TIFF writer (tiff_fuzz.cpp): kind, bits, width - 1, height
    // - 1, compression, palette entries - 1, then the palette and the rows.
    out["tiff/bilevel-lzw"] = {0, 0, 12, 3, 1, 0, 0x55, 0x80, 0xaa, 0x0f};
    out["tiff/gray-deflate"] = {1, 0, 30, 7, 2, 0, 1, 2, 3, 0x80, 0x80, 0x80, 9};
    out["tiff/rgb-none"] = {2, 0, 4, 1, 0, 0, 10, 20, 30, 40, 50, 60};
    out["tiff/rgba-lzw"] = {3, 0, 9, 2, 1, 0, 255, 0, 128, 7};
    out["tiff/palette-1bit"] = {4, 0, 16, 4, 0, 1, 200, 30, 10, 10, 90, 250, 0xa5, 0x3c};
    out["tiff/palette-2bit-short"] = {4, 1, 6, 2, 2, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xe4};
    out["tiff/palette-8bit"] = {4, 3, 40, 5, 1, 255, 7, 8, 9, 0x80, 0xff};
    return out;
}

Bytes readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char **argv) {
    bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        fprintf(stderr, "usage: make_corpus [--check] DIR\n");
        return 2;
    }
    fs::path dir = argv[argc - 1];
    std::map<std::string, Bytes> want = corpus();

    if (!check) {
        for (const auto &[name, bytes] : want) {
            fs::path p = dir / name;
            fs::create_directories(p.parent_path());
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(bytes.data()),
                      std::streamsize(bytes.size()));
            if (!out) {
                fprintf(stderr, "%s: cannot write\n", p.c_str());
                return 1;
            }
        }
        printf("make_corpus: %zu inputs in %s\n", want.size(), dir.c_str());
        return 0;
    }

    int bad = 0;
    std::error_code ec;
    for (const char *target : {"stream", "save", "encode", "tiff"}) {
        for (const auto &e : fs::directory_iterator(dir / target, ec)) {
            std::string name = std::string(target) + "/" +
                               e.path().filename().string();
            if (!want.count(name)) {
                fprintf(stderr, "%s: not made by make_corpus\n",
                        e.path().c_str());
                ++bad;
            }
        }
    }
    for (const auto &[name, bytes] : want) {
        fs::path p = dir / name;
        if (!fs::exists(p)) {
            fprintf(stderr, "%s: missing; run make_corpus %s\n", p.c_str(),
                    dir.c_str());
            ++bad;
        } else if (readFile(p) != bytes) {
            fprintf(stderr, "%s: differs from what make_corpus makes\n",
                    p.c_str());
            ++bad;
        }
    }
    if (bad) return 1;
    printf("make_corpus: %s holds the %zu seed inputs\n", dir.c_str(),
           want.size());
    return 0;
}
