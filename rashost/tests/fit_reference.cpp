// The box reduction of rashost's full-size PAM, for the --fit test: reads
// a PAM (bilevel, gray, RGB or RGBA, as rashost writes them), reduces it to
// WIDTH x HEIGHT by the definition in box_reference.h and writes the PAM
// rashost should write of it (bilevel as gray) on standard output.
//
//   fit_reference IN.pam WIDTH HEIGHT
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "box_reference.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fit_reference IN.pam WIDTH HEIGHT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    size_t end = data.find("ENDHDR\n");
    if (data.compare(0, 3, "P7\n") != 0 || end == std::string::npos) {
        fprintf(stderr, "fit_reference: %s is not a PAM\n", argv[1]);
        return 1;
    }
    unsigned w = 0, h = 0, depth = 0;
    char tuple[32] = {};
    sscanf(data.c_str(), "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %*u\nTUPLTYPE %31s", &w, &h,
           &depth, tuple);
    std::vector<uint8_t> src(data.begin() + long(end + 7), data.end());
    src.resize(size_t(w) * h * depth);
    const std::string kind = tuple;
    if (kind == "BLACKANDWHITE")
        for (uint8_t &v : src) v = v ? 255 : 0;
    const unsigned dw = unsigned(atoi(argv[2])), dh = unsigned(atoi(argv[3]));
    std::vector<uint8_t> out = rastest::boxReduce(src.data(), w, h, depth, dw, dh);
    printf("P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", dw, dh, depth,
           kind == "BLACKANDWHITE" ? "GRAYSCALE" : tuple);
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
