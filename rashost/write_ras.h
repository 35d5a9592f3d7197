// Writing Sun raster: any picture rashost reads (picture_reader.h) through the host
// layer's encoder into OUT, in the temporary file and rename of every
// rashost output.
//
// The length field comes before the data, so where the file may be byte
// encoded (--encoding rle, or portable at depth 8 with even rows) the input
// is read twice: once to count the encoded bytes, once to write them.
// Nothing is held between the two passes but the count, so the output never
// needs to seek (standard output works) and memory stays a few rows.
#pragma once

#include <functional>
#include <string>

#include "conversion.h"

namespace rashost {

ConvertResult writeSunRaster(const ras::Filter &filter, const std::string &in,
                             const std::string &out, const ConvertOptions &options,
                             const std::function<void(const std::string &)> &warn);

}  // namespace rashost
