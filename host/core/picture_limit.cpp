#include "host/core/picture_limit.h"

#include <cstdlib>

namespace ras {

uint64_t pictureLimitMiB() {
    if (const char *env = std::getenv("RAS_PIXBUF_LIMIT_MIB")) {
        char *end = nullptr;
        unsigned long long v = std::strtoull(env, &end, 10);
        if (*env >= '0' && *env <= '9' && *end == '\0' && v > 0 && v < (1ull << 40)) return v;
    }
    return kPictureLimitMiB;
}

Message checkPictureSize(uint32_t width, uint32_t height, uint64_t rowBytes) {
    const uint64_t limit = pictureLimitMiB();
    const uint64_t bytes = rowBytes > UINT64_MAX / (height ? height : 1) ? UINT64_MAX
                                                                        : rowBytes * height;
    if (bytes <= limit << 20) return {};
    uint64_t mib = bytes / (1u << 20) + (bytes % (1u << 20) != 0);
    return Message{Code::PictureTooLarge, {width, height, int64_t(mib), int64_t(limit)}};
}

}  // namespace ras
