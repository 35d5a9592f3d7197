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
// The readers the points were measured with (tests/peers/check-peers.py
// checks them on the readers installed).
constexpr const char *kReadersMeasured =
    "as measured with Debian 12's readers: netpbm 11.01, ImageMagick 6.9.11-60, GraphicsMagick "
    "1.3.40, Pillow 9.4.0, FFmpeg 5.1.9 and the KDE image plugins 5.103";
// The points that apply to a file that passed screen(); `lines` tells
// whether its data ends early.
std::vector<Portability> portability(const SunHeader &header, uint64_t fileSize,
                                     uint32_t height, const LineCount &lines);

}  // namespace ras
