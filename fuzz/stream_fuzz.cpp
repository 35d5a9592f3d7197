// libFuzzer target: one whole stream through a hostile host, checked against
// a host that never stops.  Input layout in input.h.
#include "load.h"

static rasfuzz::GetRtnsFn getRtns;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    getRtns = rasfuzz::loadFilter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rasfuzz::checkStream(getRtns, data, size, true);
    return 0;
}
