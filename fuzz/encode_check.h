// The check of the writer's fuzz target, also replayed by the tests: rows
// of a random kind and size are written in a random encoding, and the file
// read back through the filter must give their pixels.
//
// Input: kind, index bits, palette size - 1, width (2 bytes, little-endian),
// height, encoding and alpha; then the palette (3 bytes an entry) and its
// alpha (1 byte an entry); then the rows' bytes, repeated to fill the rows.
#ifndef RAS_FUZZ_ENCODE_CHECK_H
#define RAS_FUZZ_ENCODE_CHECK_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/encoder.h"
#include "host/core/read_through_filter.h"
#include "host/core/tests/source_pixels.h"
#include "zavov_ras.h"

namespace rasfuzz {

// Empty when every check holds; with trap, a failed check aborts.
inline std::string checkEncode(FilterRtns *(*getRtns)(FilterRtns *, uint16_t),
                               const uint8_t *data, size_t size, bool trap) {
    auto fail = [&](const std::string &why) {
        if (trap) abort();
        return why;
    };
    if (size < 7) return {};
    FilterRtns rtns;
    memset(&rtns, 0, sizeof rtns);
    getRtns(&rtns, RAS_RTNS_VERSION);
    static const ras::SourceKind kinds[] = {ras::SourceKind::Bit,   ras::SourceKind::Gray,
                                            ras::SourceKind::GrayAlpha, ras::SourceKind::Index,
                                            ras::SourceKind::Rgb,   ras::SourceKind::Rgba};
    static const int bits[] = {1, 2, 4, 8};
    ras::SourceImage im;
    im.kind = kinds[data[0] % 6];
    im.indexBits = bits[data[1] % 4];
    size_t entries = size_t(data[2]) + 1;
    im.width = 1 + (uint32_t(data[3]) | uint32_t(data[4]) << 8) % 1200;
    im.height = 1 + data[5] % 12;
    ras::EncodeOptions options;
    options.encoding = ras::Encoding(data[6] % 3);
    options.alpha = data[6] & 4;
    data += 7, size -= 7;
    if (im.kind == ras::SourceKind::Index) {
        for (size_t i = 0; i < entries && size >= 3; i++, data += 3, size -= 3)
            im.palette.push_back({data[0], data[1], data[2]});
        for (size_t i = 0; i < im.palette.size() && size >= 1; i++, data++, size--)
            im.paletteAlpha.push_back(data[0]);
        if (im.palette.empty()) return {};
    }
    std::vector<std::vector<uint8_t>> rows(im.height,
                                           std::vector<uint8_t>(ras::sourceRowBytes(im)));
    size_t at = 0;
    for (auto &row : rows)
        for (uint8_t &b : row) b = size ? data[at++ % size] : 0;

    ras::SunEncoder enc;
    const ras::Status planned = enc.init(im, options);
    if (!planned.ok()) return fail("init: " + ras::text(planned));
    if (enc.needsCount())
        for (const auto &row : rows) enc.count(row.data());
    const ras::Status chosen = enc.choose();
    if (!chosen.ok()) return fail("choose: " + ras::text(chosen));
    std::vector<uint8_t> file(enc.headerBytes());
    enc.header(file.data());
    std::vector<uint8_t> room(enc.maxRowBytes());
    for (const auto &row : rows) {
        size_t n = enc.putRow(row.data(), room.data());
        if (n > room.size()) return fail("a row beyond maxRowBytes()");
        file.insert(file.end(), room.begin(), room.begin() + long(n));
    }
    uint8_t tail[ras::SunEncoder::kTailBytes];
    size_t n = enc.finish(tail);
    file.insert(file.end(), tail, tail + n);
    if (enc.written() != enc.length() || file.size() != enc.fileBytes())
        return fail("the length field differs from the data written");

    ras::PixelOptions po;
    po.alpha = true;
    ras::ReadBack back = ras::readBack(rtns, file, po);
    if (!back.described || back.lines != im.height)
        return fail("the filter does not give every line back");
    if (back.rgba != rastest::expectedRgba(im, rows, options.alpha))
        return fail("the pixels read back differ from the rows");
    return {};
}

}  // namespace rasfuzz

#endif
