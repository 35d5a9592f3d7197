/*
 * Works out which filter library to load and loads it. A --filter path is used as given; otherwise
 * defaultFilter's choice is passed to ras::filterPath, whose answer is loaded.
 */
#include "find_filter.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#ifndef RASHOST_FILTERDIR
#define RASHOST_FILTERDIR "lib/zavov-ras"
#endif

namespace rashost {
namespace {

std::string exeDir() {
    char buf[PATH_MAX];
    // readlink adds no terminator; the byte held back leaves room for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string p(buf);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string defaultFilter() {
    std::string dir = exeDir();
    const std::string candidates[] = {
        dir + "/../" RASHOST_FILTERDIR "/zavov_ras.so",
        dir + "/../zavov_ras.so",
        dir + "/zavov_ras.so",
    };
    for (const std::string &c : candidates) {
        char real[PATH_MAX];
        // The first readable candidate wins, with its ".." parts resolved; if realpath fails, the
        // unresolved path still serves.
        if (access(c.c_str(), R_OK) == 0) return realpath(c.c_str(), real) ? real : c;
    }
    return "zavov_ras.so";  // the dynamic loader's search path
}

}  // namespace

std::string filterLocation(const Options &o) {
    if (!o.filter.empty()) return o.filter;
    return ras::filterPath(defaultFilter());
}

bool loadFilter(const Options &o, ras::Filter *filter) {
    if (filter->load(filterLocation(o))) return true;
    fprintf(stderr, "rashost: %s\n", filter->error().c_str());
    return false;
}

}  // namespace rashost
