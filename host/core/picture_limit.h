// The most memory a picture a host makes may take: 1 GiB unless
// RAS_PIXBUF_LIMIT_MIB (a whole number of MiB from 1, the GTK loader's name, read
// by the Qt plugin too) says otherwise.  A 32-byte header can ask for
// 65535 x 65535 pixels (12 GiB), and neither gdk-pixbuf nor Qt's readers
// set a limit of their own that holds for every program.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/account.h"

namespace ras {

constexpr uint64_t kPictureLimitMiB = 1024;

// The limit in MiB: RAS_PIXBUF_LIMIT_MIB if set, else kPictureLimitMiB.
// PictureLimitSetting for a value that is not a number of MiB in range: a
// host fails with it rather than use another limit.
Status pictureLimitMiB(uint64_t *limit);

// Code::PictureTooLarge for a picture of `height` rows of `rowBytes` bytes
// over `limitMiB` (its size in MiB rounded up, so that it never reads as
// the limit itself), else no message.
Message checkPictureSize(uint32_t width, uint32_t height, uint64_t rowBytes, uint64_t limitMiB);

}  // namespace ras
