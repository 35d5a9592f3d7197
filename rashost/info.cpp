#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "commands.h"
#include "convert_file.h"
#include "decode.h"
#include "info_format.h"

namespace rashost {

int info(const Options &o, const ras::Filter &filter) {
    int status = kExitOk;
    for (size_t i = 0; i < o.files.size(); i++) {
        Report report;
        Error error;
        DecodeOptions options;
        options.stopEvery = o.stopEvery;
        const std::string name = inputName(o.files[i]);
        PadSink pads(o.pad);
        bool ok = decodeFile(filter, o.files[i], options, &pads, &report, &error);
        if (!ok && error.code == kExitInput) {  // unreadable, or not Sun raster
            fprintf(stderr, "rashost: %s: %s\n", name.c_str(), error.message.c_str());
            status = std::max(status, error.code);
            continue;
        }
        PadChoice pad = pads.choice();
        std::string text = o.json ? infoJson(report, pad) : infoText(report, pad);
        if (!o.json && i) text = "\n" + text;
        fputs(text.c_str(), stdout);
        if (!ok) {
            fprintf(stderr, "rashost: %s: %s\n", name.c_str(), error.message.c_str());
            status = std::max(status, error.code);
        } else if (ras::Message refusal = infoAccount(report).refusal) {
            // What convert would refuse is an error here too; data that ends
            // early is not.
            fprintf(stderr, "rashost: %s: %s\n", name.c_str(), ras::text(refusal).c_str());
            status = std::max(status, int(kExitInput));
        }
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "rashost: standard output: %s\n", strerror(errno));
        return kExitOutput;
    }
    return status;
}

}  // namespace rashost
