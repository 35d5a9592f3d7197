// What the common readers of the format get wrong about a file, point by
// point (rashost info, the loader's and the page's notes on a file).
// tests/peers checks every claim against the readers installed.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/account.h"
#include "host/core/sun_format.h"

namespace ras {

struct Portability {
    const char *code;  // "depth-32", "rle", ...
    const char *text;  // what the readers that get it wrong do
};
// The points that apply to a file that passed screen(); `lines` tells
// whether its data ends early.
std::vector<Portability> portability(const SunHeader &header, uint64_t fileSize,
                                     uint32_t height, const LineCount &lines);

}  // namespace ras
