/*
 * Reads the memory limit for pictures from the environment and checks a picture's size against it.
 */
#include "host/core/picture_limit.h"

#include <cstdlib>

namespace ras {

Status pictureLimitMiB(uint64_t *limit) {
    *limit = kPictureLimitMiB;
    return environmentNumber(Code::PictureLimitSetting, std::getenv("RAS_PIXBUF_LIMIT_MIB"), 1,
                             (uint64_t(1) << 40) - 1, limit);
}

Message checkPictureSize(uint32_t width, uint32_t height, uint64_t rowBytes, uint64_t limit) {
    // Caps the product at UINT64_MAX instead of letting it wrap; height 0 divides by 1.
    const uint64_t bytes = rowBytes > UINT64_MAX / (height ? height : 1) ? UINT64_MAX
                                                                        : rowBytes * height;
    if (bytes <= limit << 20) return {};
    // Under a limit of 1024, 1073741825 bytes report as 1025.
    uint64_t mib = bytes / (1u << 20) + (bytes % (1u << 20) != 0);
    return Message{Code::PictureTooLarge, {width, height, int64_t(mib), int64_t(limit)}};
}

}  // namespace ras
