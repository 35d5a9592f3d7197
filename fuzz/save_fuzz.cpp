// libFuzzer target: one whole stream with save areas from the input set
// through VwSetData between the calls of VwStreamRead.  Input layout in
// input.h.
#include "load.h"

static rasfuzz::GetRtnsFn getRtns;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    getRtns = rasfuzz::loadFilter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rasfuzz::checkSave(getRtns, data, size, true);
    return 0;
}
