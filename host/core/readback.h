// Reading a whole Sun raster file held in memory back through the filter,
// into red, green, blue and alpha rows by the shared pixel rules: what every
// host shows of it.  For the tests and the fuzz target of the writers.
#pragma once

#include <cstdint>
#include <vector>

#include "zavov_ras.h"
#include "host/core/pixels.h"

namespace ras {

struct ReadBack {
    bool described = false;      // the filter sent ImageInfo
    ImageLayout layout;          // from ImageInfo, the header's type, the palette
    size_t lines = 0;            // lines delivered
    std::vector<uint8_t> rgba;   // width * 4 bytes a line, the lines delivered
};

// Runs `file` through the filter.  32-bit pixels are read as `options`
// says (pad first and alpha kept: alpha, blue, green, red).
ReadBack readBack(const FilterRtns &rtns, const std::vector<uint8_t> &file,
                  const PixelOptions &options = {});

}  // namespace ras
