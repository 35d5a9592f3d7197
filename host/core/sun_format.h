// The facts of the Sun raster format that every host and the writer share:
// the header's magic number and size, the values of its type and
// colour-map type fields, the names the format goes by, and the header as
// a host reads it for itself.
#ifndef RAS_HOST_CORE_SUN_FORMAT_H
#define RAS_HOST_CORE_SUN_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ras {

// The header: eight big-endian 32-bit words, the magic number first.
constexpr uint32_t kSunMagic = 0x59a66a95u;
constexpr size_t kHeaderBytes = 32;
// Its type word: the plain lines, and the byte-encoded ones.
constexpr int32_t kRasTypeStandard = 1;
constexpr int32_t kRasTypeByteEncoded = 2;
// Its colour-map type word: red, green and blue planes of equal size.
constexpr int32_t kRasMapEqualRgb = 1;

// The format's identifiers: PRONOM's and shared-mime-info's, and the other
// MIME type such files are served as.
constexpr const char *kPronom = "x-fmt/184";
constexpr const char *kMimeType = "image/x-sun-raster";
constexpr const char *kMimeTypes[] = {kMimeType, "image/x-cmu-raster"};
// The names Sun raster files go by, without the dot.  The im names tell
// nothing a reader can rely on: an .im8 file may hold any depth.
constexpr const char *kExtensions[] = {"ras", "sun", "rs", "im1", "im8", "im24", "im32"};

// The 32-byte big-endian header as a host reads it for itself.
struct SunHeader {
    uint32_t magic = 0;
    int32_t width = 0, height = 0, depth = 0, length = 0;
    int32_t type = 0, mapType = 0, mapLength = 0;
    size_t bytes = 0;  // header bytes the file holds (up to 32); the rest read as 0
};

// The header from the first `size` bytes of a file.
SunHeader readHeader(const uint8_t *data, size_t size);
// Whether the file begins with the Sun raster magic number.
bool hasMagic(const SunHeader &header);
// Entries per colour of the colour map: mapLength / 3, 0 without one.
uint32_t mapEntries(const SunHeader &header);
// Colour-map bytes the filter reads after the header: 3 entries each (the
// 0 to 2 bytes beyond belong to the image data).
uint64_t mapBytes(const SunHeader &header);
// Where the image data begins.
inline uint64_t dataOffset(const SunHeader &header) { return kHeaderBytes + mapBytes(header); }
// Bytes of one line in the file: the packed pixels brought up to an even
// number (0 for a width or depth of 0 or less).
uint64_t lineBytes(const SunHeader &header);
// "old", "plain", "byte-encoded", "RGB", "TIFF", "IFF", "experimental", or
// "unknown (N)".
std::string typeName(int32_t type);

}  // namespace ras

#endif
