// libFuzzer target: the loader's entry points fed as an application feeds
// them, the write sizes and the answer to the size question drawn from the
// input (layout and checks in harness.h).
#include <cstdlib>

#include "pixbuf/harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The module finds the filter beside itself; linked into this program
    // it is told where the filter of this build is.
    setenv("RAS_FILTER", RAS_FILTER_PATH, 0);
    setenv("RAS_PIXBUF_LIMIT_MIB", raspixbuf::kHarnessLimitMiB, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return raspixbuf::harnessRun(data, size);
}
