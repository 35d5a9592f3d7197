// rashost: the reference host of the Sun raster filter zavov_ras.so.
//
// It loads the filter the way a viewing host does and shows what comes out:
// `convert` writes images (and Sun raster from PNG and netpbm files),
// `info` prints the description, `trace` prints every call between host and
// filter.
//
// The parts: options.cpp (the command line), help.cpp (its text),
// formats.cpp (the output formats), find_filter.cpp (where the filter is),
// one file per command (convert_one.cpp: convert IN OUT, batch.cpp:
// convert -o DIR, info.cpp, trace.cpp, version.cpp) with the batch's own
// (names.cpp: the list of names, tree.cpp: output names under --tree,
// place.cpp: the folders below DIR, report.cpp and json.cpp: the report's
// lines), and below them decode.cpp (one file through the filter),
// convert_file.cpp (one file into an image file, with conversion.h: what a
// conversion is asked and gives), png_plan.cpp (what a PNG is made of),
// output.cpp (the image writers), out_file.cpp (the output file) and
// temporaries.cpp (its temporaries and the signal thread), write_ras.cpp
// (any picture into Sun raster) with its readers (picture_reader.cpp and
// the *_reader.cpp files), info_format.cpp (info's text and JSON) and
// console.cpp (stderr shared by threads).

#include <signal.h>
#include <sys/stat.h>

#include <stdio.h>

#include <string>

#include "commands.h"
#include "decode.h"
#include "find_filter.h"
#include "options.h"
#include "output.h"
#include "temporaries.h"

int main(int argc, char **argv) {
    using namespace rashost;
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, reported
    mode_t mask = umask(0);
    umask(mask);
    setCreateMode(0666u & ~unsigned(mask));

    Options o;
    int parsed = parseArgs(argc, argv, &o);
    if (parsed >= 0) return parsed;
    if (o.command == "--version") return version(o);
    int checked = checkCommand(o);
    if (checked >= 0) return checked;
    // The settings of the environment, before any work.
    uint64_t stdinMemory = 0;
    Error setting;
    if (!Input::stdinMemory(&stdinMemory, &setting)) {
        fprintf(stderr, "rashost: %s\n", setting.message.c_str());
        return setting.code;
    }
    ras::Filter filter;
    if (o.command == "convert") {
        // Before the filter is loaded or any thread starts.
        TemporariesRemovedOnSignals cleanup;
        if (!loadFilter(o, &filter)) return kExitFilter;
        return o.haveOutDir ? convertMany(o, filter) : convertOne(o, filter);
    }
    if (!loadFilter(o, &filter)) return kExitFilter;
    if (o.command == "info") return info(o, filter);
    return trace(o, filter);
}
