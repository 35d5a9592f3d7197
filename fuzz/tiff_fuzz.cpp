// libFuzzer target of rashost's TIFF writer: rows of every kind, width,
// palette and compression from the input, written through OutFile into a
// temporary file and read back by libtiff, which must give the same
// samples, the same colour map (v x 257) and no error.
//
// Input: kind, bits, width - 1, height - 1, compression, palette entries
// - 1, then the palette (3 bytes an entry) and the rows' bytes, repeated
// as long as the rows need them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <tiffio.h>

#include "rashost/output.h"

using rashost::PixelKind;

namespace {

// The process id keeps fuzzers running side by side in one folder from writing over each other's
// file. Within one process the name is the same for every input. An empty TMPDIR counts as unset.
std::string tempName() {
    const char *dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/tiff_fuzz." + std::to_string(getpid()) +
           ".tif";
}

// Aborts rather than returning, so that libFuzzer takes a mismatch for a crash and keeps the input
// that caused it.
void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "tiff_fuzz: %s\n", what);
        abort();
    }
}

// The result 1 tells libtiff that the message has been dealt with, so its global handler prints
// nothing. Failures show in the return values and the compared data instead.
int silent(TIFF *, void *, const char *, const char *, va_list) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The six bytes are the parameters. The test also keeps size from being zero in the % size
    // below.
    if (size < 6) return 0;
    static const PixelKind kinds[] = {PixelKind::Bit, PixelKind::Gray, PixelKind::Rgb,
                                      PixelKind::Rgba, PixelKind::Index};
    rashost::RowFormat rows;
    rows.kind = kinds[data[0] % 5];
    static const int bits[] = {1, 2, 4, 8};
    // Only indices vary in depth here. One-bit rows keep 8 in this field too, and inBits below
    // holds their real width.
    rows.bits = rows.kind == PixelKind::Index ? bits[data[1] % 4] : 8;
    const uint32_t width = 1 + data[2] % 80, height = 1 + data[3] % 24;
    const auto compression = rashost::TiffCompression(data[4] % 3);
    size_t at = 6;
    if (rows.kind == PixelKind::Index) {
        // With 2-bit indices this gives 1 to 4 entries, so pixels may hold indices that the
        // palette does not reach.
        size_t entries = 1 + data[5] % (size_t(1) << rows.bits);
        for (size_t i = 0; i < entries; i++, at += 3)
            rows.palette.push_back({data[at % size], data[(at + 1) % size], data[(at + 2) % size]});
    }
    const size_t samples = rows.kind == PixelKind::Rgba ? 4 : rows.kind == PixelKind::Rgb ? 3 : 1;
    const int inBits = rows.kind == PixelKind::Bit ? 1 : rows.kind == PixelKind::Index ? rows.bits : 8;
    // Rounds up to whole bytes: 5 pixels of 2 bits are 10 bits, (10 + 7) / 8 = 2 bytes. The 6 bits
    // left over also get input bytes but are not compared.
    const size_t rowBytes = (size_t(width) * samples * size_t(inBits) + 7) / 8;
    std::vector<std::vector<uint8_t>> written(height, std::vector<uint8_t>(rowBytes));
    for (auto &row : written)
        for (uint8_t &b : row) b = data[at++ % size];

    const std::string name = tempName();
    {
        // Declared before the writer, which holds its address, so the writer is destroyed first.
        // Both are gone before the file is read back.
        rashost::OutFile out;
        check(out.open(name), "cannot open the output");
        auto writer = rashost::makeWriter(rashost::Format::Tiff, &out, {}, compression);
        check(writer && writer->begin(width, height, rows), "begin failed");
        for (const auto &row : written) {
            uint8_t *room = writer->nextRow();
            check(room, "no room for a row");
            memcpy(room, row.data(), rowBytes);
            check(writer->putRow(), "a row failed");
        }
        // The order matters: commit is reached only when finish has succeeded.
        check(writer->finish() && out.commit(), "finish failed");
    }

    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, silent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, silent, nullptr);
    TIFF *tif = TIFFOpenExt(name.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    check(tif, "libtiff cannot open what was written");
    // The zeros stay if a field is missing, and no picture here has a side of zero, so a missing
    // size fails the check.
    uint32_t w = 0, h = 0;
    uint16_t bps = 0, spp = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    check(w == width && h == height && spp == samples, "other size or samples");
    // One-bit and two-bit indices are read back as nibbles.
    const bool widened = rows.kind == PixelKind::Index && rows.bits < 4;
    check(bps == (widened ? 4 : inBits), "other bits per sample");
    if (rows.kind == PixelKind::Index) {
        uint16_t *r, *g, *b;
        check(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b), "no colour map");
        // The map has an entry for every value of bps bits: 16 for a 2-bit palette widened to
        // nibbles. Those past the palette must be black.
        for (size_t i = 0; i < (size_t(1) << bps); i++) {
            ras::Rgb8 want = i < rows.palette.size() ? rows.palette[i] : ras::Rgb8{0, 0, 0};
            check(r[i] == want.r * 257 && g[i] == want.g * 257 && b[i] == want.b * 257,
                  "other colour map");
        }
    }
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < height; y++) {
        check(TIFFReadScanline(tif, line.data(), y, 0) == 1, "a row cannot be read");
        const std::vector<uint8_t> &row = written[y];
        for (uint32_t x = 0; x < width * samples; x++) {
            unsigned want, got;
            if (inBits >= 8) {
                want = row[x];
                got = line[x];
            } else {
                // Samples are packed from the high bit down. With 2 bits and x = 5, bit is 10:
                // byte 1, shift 8 - 2 - 2 = 4, mask 3. As 1, 2 and 4 divide 8, no sample crosses a
                // byte.
                const size_t bit = size_t(x) * size_t(inBits);
                want = (row[bit >> 3] >> (8 - inBits - bit % 8)) & ((1u << inBits) - 1);
                // The same sample sits elsewhere once widened: with bps 4 and x = 5, gotBit is 20,
                // which is byte 2, shift 0.
                const size_t gotBit = size_t(x) * bps;
                got = (line[gotBit >> 3] >> (8 - bps - gotBit % 8)) & ((1u << bps) - 1);
            }
            check(want == got, "other samples");
        }
    }
    TIFFClose(tif);
    unlink(name.c_str());
    return 0;
}
