// Converting one Sun raster file into an image file.
#pragma once

#include <functional>
#include <string>

#include "conversion.h"
#include "output.h"

namespace rashost {

// Converts `in` ("-": standard input) to `out` ("-": standard output) in
// `format`.  Notes about the input that do not stop the conversion (lines
// missing or in excess, an incomplete last line) go to warn, one line each,
// without the file name.  Nothing is left at `out` unless the conversion
// succeeds.  A PNG, and a 32-bit image whose pad byte is to be detected or
// kept as alpha, goes through the filter twice: once to look at its pixels
// (the pad byte, the colours for a palette, a sample of rows for the
// compression strategy), once to convert them.
ConvertResult convertFile(const ras::Filter &filter, const std::string &in,
                          const std::string &out, Format format, const ConvertOptions &options,
                          const std::function<void(const std::string &)> &warn);

}  // namespace rashost
