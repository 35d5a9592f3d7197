/*
 * Picks the path of the filter library, an explicit option winning over the other places, and
 * loads it, printing the reason on failure.
 */
#include "find_filter.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef RASHOST_FILTERDIR
#define RASHOST_FILTERDIR "lib/zavov-ras"
#endif

namespace rashost {
namespace {

std::string defaultFilter() {
    // The address of a function in this program tells which binary's folder the relative
    // candidates start from.
    std::string found = ras::firstReadable(
        ras::binaryFolder(reinterpret_cast<const void *>(&defaultFilter)),
        {"../" RASHOST_FILTERDIR "/zavov_ras.so", "../zavov_ras.so", "zavov_ras.so"});
    if (found.empty()) return "zavov_ras.so";  // the dynamic loader's search path
    char real[PATH_MAX];
    // If the path cannot be resolved, the unresolved one still serves.
    return realpath(found.c_str(), real) ? real : found;
}

}  // namespace

std::string filterLocation(const Options &o) {
    if (!o.filter.empty()) return o.filter;
    return ras::filterPath(defaultFilter());
}

bool loadFilter(const Options &o, ras::Filter *filter) {
    if (filter->load(filterLocation(o))) return true;
    fprintf(stderr, "rashost: %s\n", filter->status().message().detail[0].c_str());
    return false;
}

}  // namespace rashost
