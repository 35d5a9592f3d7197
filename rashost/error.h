// How a part of rashost says it failed: the exit status the failure leads
// to and its sentence, without the file's name.  Every function of rashost
// that can fail takes an Error; a failure of the core (a ras::Status) is
// recorded in the sentence of its code.
#pragma once

#include <string>
#include <utility>

#include "host/core/account.h"

namespace rashost {

// Exit statuses, also used to classify errors.
enum ExitCode : int {
    kExitOk = 0,
    kExitSomeFailed = 1,  // convert -o: at least one file failed
    kExitUsage = 2,
    kExitInput = 3,       // missing, unreadable, not Sun raster, refused
    kExitOutput = 4,      // the output cannot be written
    kExitFilter = 5,      // the filter cannot be loaded or misbehaves
    kExitPartial = 6,     // convert: written, but the data ended early
};

struct Error {
    int code = kExitOk;
    std::string message;  // the reason, without the file name
    bool set() const { return code != kExitOk; }
    // Records a failure unless one is recorded already (a later one follows
    // from the first); false, so that `return error->fail(...)` stops.
    bool fail(int failCode, std::string reason) {
        if (!set()) {
            code = failCode;
            message = std::move(reason);
        }
        return false;
    }
    // Another part's failure as it is.
    bool fail(const Error &other) { return fail(other.code, other.message); }
    // The same for a failure of the core, or a message of the file
    // account's table, in its sentence.
    bool fail(int failCode, const ras::Status &status) {
        return fail(failCode, ras::text(status));
    }
};

}  // namespace rashost
