/*
 * Decodes the first named file, printing each trace line the decoder hands over, and turns the
 * outcome into an exit code.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "commands.h"
#include "decode.h"

namespace rashost {

int trace(const Options &o, const ras::Filter &filter) {
    Report report;
    Error error;
    DecodeOptions options;
    options.stopEvery = o.stopEvery;
    options.trace = [](const std::string &line) {
        fputs(line.c_str(), stdout);
        fputc('\n', stdout);
    };
    // Buffers 64 KiB unless a terminal is watching; setvbuf has to come before the first write.
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, nullptr, _IOFBF, size_t(1) << 16);
    bool ok = decodeFile(filter, o.files[0], options, nullptr, &report, &error);
    // Buffered lines may fail only at this flush, and an output failure outranks a decode failure.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "rashost: standard output: %s\n", strerror(errno));
        return kExitOutput;
    }
    if (!ok) {
        fprintf(stderr, "rashost: %s: %s\n", inputName(o.files[0]).c_str(), error.message.c_str());
        return error.code;
    }
    return kExitOk;
}

}  // namespace rashost
