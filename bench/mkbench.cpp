// ras_mkbench DIR [NAME...]: writes the benchmark's images as DIR/NAME.ras
// (all of them, the decoding cases and the PNG pictures, when no name is
// given), for bench/compare and other decoders.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "images.h"

namespace {

// Writes to a temporary name first, so that a failure leaves no file behind.
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "ras_mkbench: %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "ras_mkbench: %s: %s\n", path.c_str(),
                     std::strerror(err));
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ras_mkbench DIR [NAME...]\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) names.push_back(argv[i]);
    if (names.empty()) {
        names = rasbench::imageNames();
        for (const std::string &n : rasbench::pngImageNames()) names.push_back(n);
    }

    for (const std::string &name : names) {
        rasbench::Image img = rasbench::makeImage(name);
        std::string path = dir + "/" + name + ".ras";
        if (img.name.empty()) {
            std::fprintf(stderr, "ras_mkbench: %s: no such image\n",
                         name.c_str());
            return 1;
        }
        if (!writeFile(path, img.file)) return 1;
        std::printf("%s %u %d %zu\n", path.c_str(), img.lineSize, img.height,
                    img.file.size());
    }
    return 0;
}
