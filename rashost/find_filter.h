// Where rashost finds the filter library, and loading it.
#pragma once

#include <string>

#include "host/system/loader.h"
#include "options.h"

namespace rashost {

// The filter to load: --filter PATH, $RAS_FILTER, then beside the program
// (installed, then build tree), else the name for the dynamic loader's path.
std::string filterLocation(const Options &o);

// Loads the filter; false with the reason printed on stderr.
bool loadFilter(const Options &o, ras::Filter *filter);

}  // namespace rashost
