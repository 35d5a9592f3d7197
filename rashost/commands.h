// The commands of rashost.  Each runs with the options parsed and checked
// and returns rashost's exit status; errors go to stderr, one line each.
#pragma once

#include "host/system/loader.h"
#include "options.h"

namespace rashost {

// convert IN OUT (convert_one.cpp).
int convertOne(const Options &o, const ras::Filter &filter);
// convert -o DIR IN... on a pool of threads (batch.cpp).
int convertMany(const Options &o, const ras::Filter &filter);
// info [--json] IN... (info.cpp).
int info(const Options &o, const ras::Filter &filter);
// trace IN (trace.cpp).
int trace(const Options &o, const ras::Filter &filter);
// --version (version.cpp): loads the filter itself to name it.
int version(const Options &o);

}  // namespace rashost
