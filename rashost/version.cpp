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
    printf("output formats: %s\n",
           formatAvailable(Format::Png)
               ? (formatAvailable(Format::Tiff) ? "png tiff pbm pgm ppm pnm pam ras"
                                                : "png pbm pgm ppm pnm pam ras")
               : (formatAvailable(Format::Tiff) ? "tiff pbm pgm ppm pnm pam ras"
                                                : "pbm pgm ppm pnm pam ras"));
    ras::Filter filter;
    std::string where = filterLocation(o);
    if (!filter.load(where)) {
        printf("filter: not loaded (%s)\n", filter.error().c_str());
        return kExitOk;
    }
    char date[16] = {}, time[16] = {};
    filter.rtns().GetInfo(date, 8);
    filter.rtns().GetInfo(time, 9);
    printf("filter: %s (built %s %s)\n", where.c_str(), date, time);
    return kExitOk;
}

}  // namespace rashost
