/*
 * Runs each named file through the filter and prints what was learnt, as text or, under --json, as
 * one JSON line per file. The first decode feeds a PadSink, which settles the pad byte; the
 * second, for JSON alone, needs that answer before it can digest the pixels. A file that fails
 * does not stop the others: the highest status met is returned, unless writing to stdout failed.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "commands.h"
#include "convert_file.h"
#include "decode.h"
#include "digest.h"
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
        Input input;
        bool ok = input.open(o.files[i], &error) &&
                  decodeFile(filter, input, options, &pads, &report, &error);
        if (!ok && error.code == kExitInput) {  // unreadable, or not Sun raster
            fprintf(stderr, "rashost: %s: %s\n", name.c_str(), error.message.c_str());
            status = std::max(status, error.code);
            continue;
        }
        PadChoice pad = pads.choice();
        // --json: the file's SHA-256, and the pixel digest of a picture that
        // is shown, from a second pass once the pad byte is decided.
        InfoFixity fixity;
        if (o.json) {
            Error unread;
            // A failed hash is left empty, which infoJson prints as null; it does not change the
            // exit status.
            if (!fdSha256(input.fd(), input.size(), &fixity.sha256, &unread)) fixity.sha256.clear();
            if (ok && !infoAccount(report).refusal) {
                ras::PixelOptions pixels;
                pixels.pad = pad.layout;
                // Three conditions must hold: --alpha was given, the picture has a pad byte, and
                // that byte varies.
                pixels.alpha = o.alpha && pad.applies && pad.varies;
                DigestSink digest(pixels);
                Report again;
                Error ignored;
                if (decodeFile(filter, input, options, &digest, &again, &ignored))
                    fixity.pixelsSha256 = digest.finish(again.lastLineIncomplete);
            }
        }
        std::string text = o.json ? infoJson(report, pad, fixity) : infoText(report, pad);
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
    // fputs may only have filled the buffer, so a full disk can first show at this flush. The
    // failure overrides whatever status the files gave.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "rashost: standard output: %s\n", strerror(errno));
        return kExitOutput;
    }
    return status;
}

}  // namespace rashost
