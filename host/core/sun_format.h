// The facts of the Sun raster format that every host and the writer share:
// the header's magic number and size, the values of its type and
// colour-map type fields, and the names the format goes by.
#ifndef RAS_HOST_CORE_SUN_FORMAT_H
#define RAS_HOST_CORE_SUN_FORMAT_H

#include <cstddef>
#include <cstdint>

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

}  // namespace ras

#endif
