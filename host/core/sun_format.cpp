/*
 * Turns the raw 32-byte header into host integers, and derives from those fields the colour map's
 * size and the bytes of a stored line. Nothing is validated here: zero or negative fields give a
 * size of 0.
 */
#include "host/core/sun_format.h"

#include <cstring>

namespace ras {

namespace {

int32_t be32(const uint8_t *p) {
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

}  // namespace

SunHeader readHeader(const uint8_t *data, size_t size) {
    uint8_t head[kHeaderBytes] = {};
    size_t n = size < kHeaderBytes ? size : kHeaderBytes;
    // Fields beyond the data keep head's zero bytes; with no data, memcpy is skipped, since its
    // pointer may not be null.
    if (n) memcpy(head, data, n);
    SunHeader h;
    h.bytes = n;
    h.magic = uint32_t(be32(head));
    h.width = be32(head + 4);
    h.height = be32(head + 8);
    h.depth = be32(head + 12);
    h.length = be32(head + 16);
    h.type = be32(head + 20);
    h.mapType = be32(head + 24);
    h.mapLength = be32(head + 28);
    return h;
}

bool hasMagic(const SunHeader &header) { return header.bytes >= 4 && header.magic == kSunMagic; }

uint32_t mapEntries(const SunHeader &header) {
    return header.mapLength > 0 ? uint32_t(header.mapLength) / 3 : 0;
}

uint64_t mapBytes(const SunHeader &header) { return 3 * uint64_t(mapEntries(header)); }

uint64_t lineBytes(const SunHeader &header) {
    if (header.width <= 0 || header.depth <= 0) return 0;
    // Rounded up to whole bytes, then to an even count: 3 pixels of depth 24 take 9 bytes, stored
    // as 10.
    uint64_t bytes = (uint64_t(header.width) * uint64_t(header.depth) + 7) / 8;
    return bytes + (bytes & 1);
}

std::string typeName(int32_t type) {
    switch (type) {
    case 0: return "old";
    case 1: return "plain";
    case 2: return "byte-encoded";
    case 3: return "RGB";
    case 4: return "TIFF";
    case 5: return "IFF";
    case 0xffff: return "experimental";
    default: return "unknown (" + std::to_string(type) + ")";
    }
}

}  // namespace ras
