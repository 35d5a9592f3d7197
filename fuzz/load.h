// Loads the filter once per fuzzing process, as a host does: dlopen, then
// VwGetRtns by name.  RAS_FILTER in the environment overrides the library
// the build made.
#ifndef RAS_FUZZ_LOAD_H
#define RAS_FUZZ_LOAD_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "harness.h"

namespace rasfuzz {

inline GetRtnsFn loadFilter() {
    const char *path = getenv("RAS_FILTER");
    if (!path) path = RAS_FILTER_PATH;
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s: %s\n", path, dlerror());
        exit(2);
    }
    auto get = reinterpret_cast<GetRtnsFn>(dlsym(lib, "VwGetRtns"));
    if (!get) {
        fprintf(stderr, "%s: no VwGetRtns\n", path);
        exit(2);
    }
    return get;  // the library stays loaded for the life of the process
}

}  // namespace rasfuzz

#endif  // RAS_FUZZ_LOAD_H
