// The filter's exported data: the file kind it handles and the word RasInit.
// Both are read-only for the life of the library.

#include "zavov_ras.h"

extern "C" {

// One record: nothing marks the end of the array; VwGetInfo id 7 knows the
// count.  The name is NUL-padded to the end of its 41-byte field.
RAS_API extern const OverlayInfo RasOverlayId[1] = {
    {RAS_FILE_ID, 4, "SunRaster Format"},
};

RAS_API extern const uint32_t RasInit = 0;

}  // extern "C"
