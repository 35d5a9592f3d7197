// The pictures that rashost's samples and differential tests are made
// from, written as netpbm files from nothing but their kind, size and a
// seed, so that every run makes the same bytes; and the one file
// transformation that no encoder at hand offers.
//
//   pictures KIND WIDTH HEIGHT [SEED] > picture
//   pictures unmap IN.ras OUT.ras
//   pictures sun32 WIDTH HEIGHT first|last 1|3 CONTENT OUT.ras [rgba] > expected
//   pictures sun4 WIDTH HEIGHT map|nomap|shortmap OUT.ras > expected
//
// KIND is one of
//   bits     PBM: stripes, bytes 0x80, a disc (long runs) and noise
//   gray     PGM: a ramp over all 256 levels, flat bands, a disc and noise
//   palette  PPM with at most 200 colours: bands of a fixed palette, a disc
//   colour   PPM with many colours: gradients, a gray disc and noise
//   alpha    PAM RGB_ALPHA: the colour picture with a varying alpha
// Every picture has flat stretches (runs for the byte encoding), bytes 0x80
// and noisy parts (literals).
//
// unmap turns a plain (type 1) depth-8 Sun raster file with a gray colour
// map into the same picture without a map: each pixel byte becomes the gray
// level of its map entry.  No encoder at hand writes depth 8 without a map,
// so the tests make such files from pnmtorast's gray output this way.
//
// sun32 and sun4 write Sun raster files by hand, of kinds no encoder at hand
// writes, and print on stdout the picture a reader must show, as rashost
// writes it (PPM, PGM, or with rgba a PAM that has alpha where the pad byte
// varies):
//   sun32  depth 32, type 1 (blue, green, red) or 3 (red, green, blue), the
//          pad byte first or last; CONTENT is
//            vary       the colour picture, the pad byte the alpha picture's
//                       alpha (so with the pad last every byte varies)
//            const      the colour picture, the pad byte 0
//            onecolour  one colour, the pad byte 0: no byte varies
//            blacktext  black, the pad byte an alpha mask: only the pad varies
//   sun4   depth 4, type 1, indices in stripes, a disc and noise; with a map
//          of 16 colours, without a map (16 gray levels, 15 white), or with a
//          map of 10 colours (indices 10 to 15 beyond it, black)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A small deterministic generator (xorshift32), the same everywhere.
struct Random {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

bool inDisc(int x, int y, int w, int h) {
    double cx = w / 2.0, cy = h / 2.0, r = (w < h ? w : h) / 3.0;
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
}

void append(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

std::string dims(int w, int h) { return std::to_string(w) + " " + std::to_string(h) + "\n"; }

Bytes bits(int w, int h, Random &rnd) {
    Bytes out;
    append(out, "P4\n" + dims(w, h));
    for (int y = 0; y < h; y++) {
        Bytes row(size_t(w + 7) / 8, 0);
        int band = y * 4 / h;
        for (int x = 0; x < w; x++) {
            bool on = band == 0 ? (x / 3 + y) % 2 == 0
                      : band == 1 ? x % 8 == 0
                      : band == 2 ? inDisc(x, y, w, h)
                                  : rnd.below(2) == 0;
            if (on) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes gray(int w, int h, Random &rnd) {
    Bytes out;
    append(out, "P5\n" + dims(w, h) + "255\n");
    for (int y = 0; y < h; y++) {
        int band = y * 4 / h;
        for (int x = 0; x < w; x++) {
            int v = band == 0 ? x * 256 / w
                    : band == 1 ? (x < w / 2 ? 0x80 : 200)
                    : band == 2 ? (inDisc(x, y, w, h) ? 255 : 0)
                                : int(rnd.below(256));
            out.push_back(uint8_t(v));
        }
    }
    return out;
}

void paletteColour(int i, uint8_t *c) {
    c[0] = uint8_t(i * 37 % 256);
    c[1] = uint8_t((i * 91 + 40) % 256);
    c[2] = uint8_t((i * 53 + 128) % 256);
}

Bytes palette(int w, int h, Random &rnd) {
    Bytes out;
    append(out, "P6\n" + dims(w, h) + "255\n");
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int i = inDisc(x, y, w, h) ? 128
                    : y * 3 / h == 2   ? int(rnd.below(200))
                                       : (x / 5 + y / 4) % 200;
            uint8_t c[3];
            paletteColour(i, c);
            out.insert(out.end(), c, c + 3);
        }
    }
    return out;
}

void colourPixel(int x, int y, int w, int h, Random &rnd, uint8_t *c) {
    if (y * 3 / h == 2) {
        c[0] = uint8_t(rnd.below(256));
        c[1] = uint8_t(rnd.below(256));
        c[2] = uint8_t(rnd.below(256));
    } else if (inDisc(x, y, w, h)) {
        c[0] = c[1] = c[2] = 0x80;
    } else {
        c[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
        c[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
        c[2] = uint8_t((x + y) * 7 % 256);
    }
}

Bytes colour(int w, int h, Random &rnd) {
    Bytes out;
    append(out, "P6\n" + dims(w, h) + "255\n");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t c[3];
            colourPixel(x, y, w, h, rnd, c);
            out.insert(out.end(), c, c + 3);
        }
    return out;
}

Bytes alpha(int w, int h, Random &rnd) {
    Bytes out;
    append(out, "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t c[4];
            colourPixel(x, y, w, h, rnd, c);
            c[3] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
            out.insert(out.end(), c, c + 4);
        }
    return out;
}

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void putBe32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

int unmap(const char *in, const char *out) {
    FILE *f = fopen(in, "rb");
    if (!f) {
        perror(in);
        return 1;
    }
    Bytes data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    uint32_t depth = data.size() >= 32 ? be32(&data[12]) : 0;
    uint32_t type = data.size() >= 32 ? be32(&data[20]) : 0;
    uint32_t mapLength = data.size() >= 32 ? be32(&data[28]) : 0;
    size_t count = mapLength / 3;
    if (data.size() < 32 + size_t(mapLength) || be32(&data[0]) != 0x59a66a95u || depth != 8 ||
        type != 1 || count == 0 || count > 256) {
        fprintf(stderr, "pictures: %s: not a plain depth-8 file with a colour map\n", in);
        return 1;
    }
    const uint8_t *red = &data[32], *green = red + count, *blue = green + count;
    if (memcmp(red, green, count) != 0 || memcmp(green, blue, count) != 0) {
        fprintf(stderr, "pictures: %s: the colour map is not gray\n", in);
        return 1;
    }
    uint8_t table[256] = {};
    memcpy(table, red, count);
    Bytes result(data.begin(), data.begin() + 32);
    for (size_t i = 32 + mapLength; i < data.size(); i++) result.push_back(table[data[i]]);
    putBe32(&result[16], uint32_t(result.size() - 32));
    putBe32(&result[24], 0);
    putBe32(&result[28], 0);
    f = fopen(out, "wb");
    if (!f || fwrite(result.data(), 1, result.size(), f) != result.size() || fclose(f) != 0) {
        perror(out);
        return 1;
    }
    return 0;
}

void putBe32s(Bytes &out, std::initializer_list<uint32_t> words) {
    for (uint32_t v : words) {
        uint8_t b[4];
        putBe32(b, v);
        out.insert(out.end(), b, b + 4);
    }
}

bool writeFile(const char *path, const Bytes &data) {
    FILE *f = fopen(path, "wb");
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        perror(path);
        return false;
    }
    return true;
}

std::string pamHead(int w, int h, int depth, const char *tuple) {
    return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
           std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
}

// A 32-bit plain file; the expected picture into *expected.
int sun32(int w, int h, const std::string &layout, int type, const std::string &content,
          bool rgba, Random &rnd, Bytes &file, Bytes &expected) {
    bool last = layout == "last";
    if ((!last && layout != "first") || (type != 1 && type != 3)) return 2;
    bool padVaries = content == "vary" || content == "blacktext";
    if (!padVaries && content != "const" && content != "onecolour") return 2;
    putBe32s(file, {0x59a66a95u, uint32_t(w), uint32_t(h), 32, uint32_t(4 * w * h),
                    uint32_t(type), 0, 0});
    bool withAlpha = rgba && padVaries;
    if (rgba) append(expected, pamHead(w, h, withAlpha ? 4 : 3, withAlpha ? "RGB_ALPHA" : "RGB"));
    else append(expected, "P6\n" + dims(w, h) + "255\n");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t c[3], pad = 0;
            if (content == "vary" || content == "const") {
                colourPixel(x, y, w, h, rnd, c);
                if (content == "vary") pad = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
            } else if (content == "onecolour") {
                c[0] = 200, c[1] = 100, c[2] = 50;
            } else {
                c[0] = c[1] = c[2] = 0;
                pad = inDisc(x, y, w, h) ? 255 : x % 4 == 0 ? 128 : 0;
            }
            uint8_t colour[3] = {c[0], c[1], c[2]};
            if (type == 1) std::swap(colour[0], colour[2]);
            if (!last) file.push_back(pad);
            file.insert(file.end(), colour, colour + 3);
            if (last) file.push_back(pad);
            expected.insert(expected.end(), c, c + 3);
            if (withAlpha) expected.push_back(pad);
        }
    return 0;
}

// A depth-4 plain file; the expected picture into *expected.
int sun4(int w, int h, const std::string &map, Random &rnd, Bytes &file, Bytes &expected) {
    size_t entries = map == "map" ? 16 : map == "shortmap" ? 10 : 0;
    if (!entries && map != "nomap") return 2;
    size_t lineBytes = (size_t(w) * 4 + 15) / 16 * 2;
    putBe32s(file, {0x59a66a95u, uint32_t(w), uint32_t(h), 4, uint32_t(lineBytes * h), 1,
                    entries ? 1u : 0u, uint32_t(3 * entries)});
    std::vector<uint8_t> colours(3 * entries);
    for (size_t i = 0; i < entries; i++) paletteColour(int(i) * 13 + 1, &colours[3 * i]);
    for (int k = 0; k < 3; k++)
        for (size_t i = 0; i < entries; i++) file.push_back(colours[3 * i + k]);
    append(expected, (entries ? "P6\n" : "P5\n") + dims(w, h) + "255\n");
    for (int y = 0; y < h; y++) {
        Bytes line(lineBytes, 0);
        for (int x = 0; x < w; x++) {
            int band = y * 3 / h;
            unsigned v = inDisc(x, y, w, h) ? 15
                         : band == 0        ? unsigned(x / 2 + y) % 16
                         : band == 1        ? unsigned(x % 3 == 0 ? 9 : 12)
                                            : rnd.below(16);
            line[size_t(x) / 2] |= uint8_t(x % 2 ? v : v << 4);
            if (!entries) {
                expected.push_back(uint8_t(v * 17));
            } else if (v < entries) {
                expected.insert(expected.end(), &colours[3 * v], &colours[3 * v] + 3);
            } else {
                expected.insert(expected.end(), 3, uint8_t(0));
            }
        }
        file.insert(file.end(), line.begin(), line.end());
    }
    return 0;
}

int usage() {
    fputs("usage: pictures bits|gray|palette|colour|alpha WIDTH HEIGHT [SEED]\n"
          "       pictures unmap IN.ras OUT.ras\n"
          "       pictures sun32 WIDTH HEIGHT first|last 1|3 vary|const|onecolour|blacktext"
          " OUT.ras [rgba]\n"
          "       pictures sun4 WIDTH HEIGHT map|nomap|shortmap OUT.ras\n",
          stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "unmap") == 0) return unmap(argv[2], argv[3]);
    bool is32 = argc >= 2 && strcmp(argv[1], "sun32") == 0;
    bool is4 = argc >= 2 && strcmp(argv[1], "sun4") == 0;
    if ((is32 && (argc == 8 || argc == 9)) || (is4 && argc == 6)) {
        int w = atoi(argv[2]), h = atoi(argv[3]);
        if (w < 1 || h < 1) return usage();
        Random rnd{1000003u + uint32_t(w) * 1009u + uint32_t(h) + 1u};
        Bytes file, expected;
        bool rgba = argc == 9 && strcmp(argv[8], "rgba") == 0;
        if (argc == 9 && !rgba) return usage();
        int rc = is32 ? sun32(w, h, argv[4], atoi(argv[5]), argv[6], rgba, rnd, file, expected)
                      : sun4(w, h, argv[4], rnd, file, expected);
        if (rc) return usage();
        if (!writeFile(argv[is32 ? 7 : 5], file)) return 1;
        if (fwrite(expected.data(), 1, expected.size(), stdout) != expected.size() ||
            fflush(stdout) != 0) {
            perror("pictures");
            return 1;
        }
        return 0;
    }
    if (argc != 4 && argc != 5) return usage();
    int w = atoi(argv[2]), h = atoi(argv[3]);
    uint32_t seed = argc == 5 ? uint32_t(strtoul(argv[4], nullptr, 10)) : 1;
    if (w < 1 || h < 1) return usage();
    Random rnd{seed * 1000003u + uint32_t(w) * 1009u + uint32_t(h) + 1u};
    std::string kind = argv[1];
    Bytes out = kind == "bits"      ? bits(w, h, rnd)
                : kind == "gray"    ? gray(w, h, rnd)
                : kind == "palette" ? palette(w, h, rnd)
                : kind == "colour"  ? colour(w, h, rnd)
                : kind == "alpha"   ? alpha(w, h, rnd)
                                    : Bytes();
    if (out.empty()) return usage();
    if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) {
        perror("pictures");
        return 1;
    }
    return 0;
}
