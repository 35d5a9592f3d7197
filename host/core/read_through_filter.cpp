/*
 * Runs a file held in memory through the filter and rebuilds its picture from the recorded trace
 * in two passes: the first gathers size, depth and palette, the second converts the lines, since
 * the converter needs the whole layout before its first line.
 */
#include "host/core/read_through_filter.h"

#include <cstring>
#include <string>

#include "host/core/driver.h"
#include "host/core/mem_file.h"

namespace ras {

ReadBack readBack(const FilterRtns &rtns, const std::vector<uint8_t> &file,
                  const PixelOptions &options) {
    ReadBack out;
    MemFile mem(file);
    RunResult run = runStream(rtns, mem.handle());
    for (const Event &e : run.trace) {
        if (e.id == RtnImageInfo && e.bytes.size() >= sizeof(ImageInfo)) {
            ImageInfo info;
            memcpy(&info, e.bytes.data(), sizeof info);
            out.described = true;
            out.layout.width = uint32_t(info.imageWidth);
            out.layout.height = uint32_t(info.imageHeight);
            out.layout.depth = info.bitsPerPixel;
        } else if (e.id == RtnPaletteBegin) {
            out.layout.hasPalette = true;
        } else if (e.id == RtnPaletteEntry && e.args.size() >= 3) {
            out.layout.palette.push_back(
                {uint8_t(e.args[0]), uint8_t(e.args[1]), uint8_t(e.args[2])});
        }
    }
    // The type is the big-endian word at bytes 20 to 23: 00 00 00 02 gives 2. A shorter file
    // leaves the field as it was.
    if (file.size() >= 24)
        out.layout.type = int32_t(uint32_t(file[20]) << 24 | uint32_t(file[21]) << 16 |
                                  uint32_t(file[22]) << 8 | file[23]);
    LineConverter converter;
    if (!out.described || !converter.init(out.layout, PixelKind::Rgba, options).ok())
        return out;
    for (const Event &e : run.trace) {
        // A line shorter than the layout needs is skipped and not counted, so rgba holds exactly
        // `lines` rows.
        if (e.id != RtnScanLine || e.bytes.size() < converter.lineBytes()) continue;
        size_t at = out.rgba.size();
        out.rgba.resize(at + converter.rowBytes());
        converter.convert(e.bytes.data(), out.rgba.data() + at);
        out.lines++;
    }
    return out;
}

}  // namespace ras
