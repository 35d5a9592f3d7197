// Converting one Sun raster file into an image file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "decode.h"
#include "output.h"

namespace rashost {

struct ConvertResult {
    Error error;
    uint64_t bytesIn = 0;   // size of the input file
    uint64_t bytesOut = 0;  // bytes written
};

// Converts `in` to `out` ("-": standard output) in `format`.  Notes about
// the input that do not stop the conversion (lines missing or in excess,
// an incomplete last line) go to warn, one line each, without the file
// name.  Nothing is left at `out` unless the conversion succeeds.
ConvertResult convertFile(const ras::Filter &filter, const std::string &in,
                          const std::string &out, Format format, uint32_t stopEvery,
                          const std::function<void(const std::string &)> &warn);

}  // namespace rashost
