// libFuzzer target of the Sun raster writer (check and input layout in
// encode_check.h).
#include "encode_check.h"
#include "load.h"

static rasfuzz::GetRtnsFn getRtns;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    getRtns = rasfuzz::loadFilter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rasfuzz::checkEncode(getRtns, data, size, true);
    return 0;
}
