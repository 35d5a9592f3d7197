/*
 * Prints the program's version, its output formats and the filter in use with its build date and
 * time. A filter that does not load is reported with its reason, and the exit code is still
 * kExitOk.
 */
#include <stdio.h>

#include "commands.h"
#include "decode.h"
#include "find_filter.h"
#include "output.h"

#ifndef RASHOST_VERSION
#define RASHOST_VERSION "unknown"
#endif

namespace rashost {

int version(const Options &o) {
    printf("rashost %s\n", RASHOST_VERSION);
    printf("output formats: %s\n", formatNames(" ", true).c_str());
    ras::Filter filter;
    std::string where = filterLocation(o);
    if (!filter.load(where)) {
        printf("filter: not loaded (%s)\n", filter.status().message().detail[0].c_str());
        return kExitOk;
    }
    // Zeroed, so each prints as an empty string if GetInfo writes nothing.
    char date[RAS_INFO_DATE_SIZE] = {}, time[RAS_INFO_TIME_SIZE] = {};
    filter.rtns().GetInfo(date, InfoBuildDate);
    filter.rtns().GetInfo(time, InfoBuildTime);
    printf("filter: %s (built %s %s)\n", where.c_str(), date, time);
    return kExitOk;
}

}  // namespace rashost
