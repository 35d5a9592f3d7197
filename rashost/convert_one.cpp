#include <stdio.h>

#include <algorithm>
#include <thread>

#include "commands.h"
#include "console.h"
#include "convert_file.h"
#include "decode.h"
#include "host/system/pool.h"
#include "output.h"

namespace rashost {

int convertOne(const Options &o, const ras::Filter &filter) {
    const std::string &in = o.files[0], &out = o.files[1];
    Format format = o.format;
    if (!o.haveFormat) {
        if (out == "-") {
            format = formatAvailable(Format::Png) ? Format::Png : Format::Pnm;
        } else if (!formatFromPath(out, &format)) {
            printUsageError("cannot tell the format of '" + out +
                            "' from its extension; use --format");
            return kExitUsage;
        }
    }
    if (!formatAvailable(format)) {
        fprintf(stderr, "rashost: %s: %s\n", printableName(out).c_str(),
                notBuiltIn(format).c_str());
        return kExitOutput;
    }
    auto warn = [&](const std::string &w) {
        fprintf(stderr, "rashost: %s: %s\n", inputName(in).c_str(), w.c_str());
    };
    // This thread decodes and writes, and compresses strips of a PNG while
    // it waits for them; the pool's threads compress the others.
    unsigned jobs = o.jobs ? o.jobs : ras::usableCores();
    ras::TaskPool pool(format == Format::Png ? jobs - 1 : 0);
    ConvertOptions options = convertOptions(o);
    options.pool = &pool;
    ConvertResult r = convertFile(filter, in, out, format, options, warn);
    if (r.error.set()) {
        std::string name = r.error.code != kExitOutput ? inputName(in)
                           : out == "-"                 ? "standard output"
                                                        : printableName(out);
        // The reason may hold a name too (the folder that cannot be written).
        fprintf(stderr, "rashost: %s: %s\n", name.c_str(), printableName(r.error.message).c_str());
        return r.error.code;
    }
    return r.partial ? kExitPartial : kExitOk;
}

}  // namespace rashost
