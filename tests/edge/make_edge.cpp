// The edge-case files of manifest.tsv, made from their recipes (README.md
// beside this file describes both), so that every host's tests read the
// same files and expect the same outcome of each.
//
//   ras_edge MANIFEST DIR       every file of the manifest, as DIR/NAME.ras
//   ras_edge --recipe RECIPE OUT one file
//
// A recipe is a list of KEY=VALUE words; the picture is made from its
// header values, its pixels a fixed pattern, then changed by the words
// that follow it in the list below:
//
//   w= h= depth=      the header's size and depth (default 4, 2, 8)
//   type= maptype=    the header's type and map type (default 1, and 1 with
//                     a colour map, else 0; type 2 writes the byte encoding)
//   map=N             a colour map of N entries per colour (3N bytes)
//   pad=first|last    depth 32: the constant pad byte's place (default first)
//   fill=V            every pixel byte V instead of the pattern (long runs)
//   magic= length= maplength=  the header word given, whatever was written
//                     (numbers in decimal or 0x hexadecimal)
//   datacut=N         only the first N bytes of image data kept
//   append=HEX        these bytes after the image data
//   cut=N             the file cut to N bytes
//   raw=HEX           the file is these bytes and nothing else
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool number(const std::string &text, int64_t *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 0);
    if (errno || *end) return false;
    *out = v;
    return true;
}

bool hexBytes(const std::string &text, Bytes *out) {
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        unsigned long v = strtoul(pair, &end, 16);
        if (*end) return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The byte encoding: a run of 3 or more (or any run of 0x80) as 80 n v,
// one 0x80 as 80 00, anything else as itself.
Bytes encode(const Bytes &data) {
    Bytes out;
    for (size_t i = 0; i < data.size();) {
        size_t n = 1;
        while (i + n < data.size() && n < 256 && data[i + n] == data[i]) n++;
        if (n >= 3 || data[i] == 0x80) {
            if (n == 1) {
                out.push_back(0x80);
                out.push_back(0x00);
            } else {
                out.push_back(0x80);
                out.push_back(uint8_t(n - 1));
                out.push_back(data[i]);
            }
            i += n;
        } else {
            out.push_back(data[i]);
            i++;
        }
    }
    return out;
}

// Makes the file of `recipe`; false with *why on a recipe it cannot read.
bool make(const std::string &recipe, Bytes *file, std::string *why) {
    std::vector<std::pair<std::string, std::string>> words;
    std::istringstream in(recipe);
    for (std::string word; in >> word;) {
        size_t eq = word.find('=');
        if (eq == std::string::npos) {
            *why = "'" + word + "' is not KEY=VALUE";
            return false;
        }
        words.emplace_back(word.substr(0, eq), word.substr(eq + 1));
    }
    std::map<std::string, int64_t> v = {{"w", 4}, {"h", 2}, {"depth", 8}, {"type", 1},
                                        {"maptype", 0}, {"map", 0}, {"fill", -1}};
    bool padLast = false, mapTypeGiven = false;
    for (const auto &[key, value] : words) {
        if (key == "raw") {
            file->clear();
            if (!hexBytes(value, file)) {
                *why = "raw= needs hexadecimal bytes";
                return false;
            }
            return true;
        }
        if (key == "pad") {
            if (value != "first" && value != "last") {
                *why = "pad= is first or last";
                return false;
            }
            padLast = value == "last";
        } else if (v.count(key)) {
            mapTypeGiven = mapTypeGiven || key == "maptype";
            if (!number(value, &v[key])) {
                *why = key + "= needs a number";
                return false;
            }
        }
    }
    const int64_t w = v["w"], h = v["h"], depth = v["depth"], entries = v["map"];
    if (!mapTypeGiven && entries > 0) v["maptype"] = 1;
    // A negative width or height stands in the header; no data is made for it.
    const int64_t rows = h > 0 && w > 0 ? h : 0, columns = w > 0 && h > 0 ? w : 0;
    if (depth < 0 || entries < 0 || columns * depth > 8 * 1000000 || rows > 1000000) {
        *why = "a size, depth or map beyond what the generator makes";
        return false;
    }
    // The pixels: a pattern that varies in x and y, the pad byte of depth
    // 32 constant.
    const int64_t packed = (columns * depth + 7) / 8, line = packed + (packed & 1);
    Bytes data(size_t(line * rows));
    for (int64_t y = 0; y < rows; y++)
        for (int64_t x = 0; x < packed; x++)
            data[size_t(y * line + x)] =
                uint8_t(v["fill"] >= 0 ? v["fill"] : (x * 7 + y * 13 + 1) & 0xff);
    if (depth == 32)
        for (int64_t y = 0; y < rows; y++)
            for (int64_t x = 0; x < columns; x++)
                data[size_t(y * line + x * 4 + (padLast ? 3 : 0))] = 0;
    if (v["type"] == 2) data = encode(data);

    Bytes &f = *file;
    f.assign(32, 0);
    put32(f, 0, 0x59a66a95u);
    put32(f, 4, uint32_t(w));
    put32(f, 8, uint32_t(h));
    put32(f, 12, uint32_t(depth));
    put32(f, 16, uint32_t(data.size()));
    put32(f, 20, uint32_t(v["type"]));
    put32(f, 24, uint32_t(v["maptype"]));
    put32(f, 28, uint32_t(3 * entries));
    for (int colour = 0; colour < 3; colour++)
        for (int64_t i = 0; i < entries; i++)
            f.push_back(uint8_t(colour == 0 ? i : colour == 1 ? 255 - i : i * 3));
    f.insert(f.end(), data.begin(), data.end());
    const size_t dataStart = 32 + size_t(3 * entries);

    for (const auto &[key, value] : words) {
        int64_t n = 0;
        Bytes bytes;
        if (key == "magic" || key == "length" || key == "maplength") {
            if (!number(value, &n)) {
                *why = key + "= needs a number";
                return false;
            }
            put32(f, key == "magic" ? 0 : key == "length" ? 16 : 28, uint32_t(n));
        } else if (key == "datacut") {
            if (!number(value, &n) || n < 0) {
                *why = "datacut= needs a number";
                return false;
            }
            if (dataStart + size_t(n) < f.size()) f.resize(dataStart + size_t(n));
        } else if (key == "append") {
            if (!hexBytes(value, &bytes)) {
                *why = "append= needs hexadecimal bytes";
                return false;
            }
            f.insert(f.end(), bytes.begin(), bytes.end());
        } else if (key == "cut") {
            if (!number(value, &n) || n < 0) {
                *why = "cut= needs a number";
                return false;
            }
            if (size_t(n) < f.size()) f.resize(size_t(n));
        } else if (!v.count(key) && key != "pad") {
            *why = "unknown word '" + key + "'";
            return false;
        }
    }
    return true;
}

bool writeFile(const std::string &path, const Bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // (fwrite must not be given the null data of an empty file)
    bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

int usage() {
    fputs("usage: ras_edge MANIFEST DIR | ras_edge --recipe RECIPE OUT\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) return usage();
    std::vector<std::pair<std::string, std::string>> files;  // path, recipe
    if (argc == 4) {
        if (strcmp(argv[1], "--recipe") != 0) return usage();
        files.emplace_back(argv[3], argv[2]);
    } else {
        std::ifstream manifest(argv[1]);
        if (!manifest) {
            fprintf(stderr, "ras_edge: %s: cannot open\n", argv[1]);
            return 1;
        }
        int number = 0;
        for (std::string row; std::getline(manifest, row);) {
            number++;
            if (row.empty() || row[0] == '#') continue;
            size_t tab1 = row.find('\t');
            size_t tab2 = tab1 == std::string::npos ? tab1 : row.find('\t', tab1 + 1);
            if (tab2 == std::string::npos) {
                fprintf(stderr, "ras_edge: %s:%d: fewer than 5 columns\n", argv[1], number);
                return 1;
            }
            files.emplace_back(std::string(argv[2]) + "/" + row.substr(0, tab1) + ".ras",
                               row.substr(tab1 + 1, tab2 - tab1 - 1));
        }
    }
    for (const auto &[path, recipe] : files) {
        Bytes file;
        std::string why;
        if (!make(recipe, &file, &why)) {
            fprintf(stderr, "ras_edge: %s: %s\n", recipe.c_str(), why.c_str());
            return 1;
        }
        if (!writeFile(path, file)) {
            fprintf(stderr, "ras_edge: %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
    }
    return 0;
}
