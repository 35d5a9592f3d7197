// A hostile host for the filter, shared by the libFuzzer targets and the
// regression test that replays their corpora.
//
// It drives one whole stream through the entry table, over a file held in
// memory, and checks on every input:
//   - the order of what the filter reports: VwStreamSection sends either
//     BreakFileEnd alone or the section kind, the description and the
//     palette; VwStreamRead sends lines, each complete one followed by
//     BreakScanLine, and at the end an optional incomplete line,
//     BreakSectionEnd and BreakFileEnd; a call that stops ends on the
//     BreakScanLine that asked it to;
//   - every line handed to RtnScanLine is the lineBuf the section allocated,
//     and the line (lineSize bytes) lies inside it;
//   - every read asks for at most 65535 bytes into memory that holds them,
//     and every seek is from the start of the file;
//   - the stream ends within a bounded number of VwStreamRead calls, host
//     reads and lines, so that a decoder stuck on a file cut short is caught
//     where it loops rather than by a timeout;
//   - the lines over all calls equal those of a host that reads the header
//     and colour map the same way and then never stops and never fails (the
//     whole-stream target), or, after a save area taken right after
//     VwStreamSection is set back, those of the image from its first line
//     (the save-area target);
//   - before the stream, a VwStreamOpen with another file id is refused and
//     leaves the record and FileInfo as they were, and that record is closed
//     and freed (which needs VwAllocProc to hand out a cleared record).
// Memory errors and leaks are left to the sanitizers the harness runs under.
//
// The inputs are laid out as input.h says; run.h is the host, this file's
// two functions the checks of the two targets.  Each returns the first
// failure, or empty when every check holds; with trap set a failure aborts
// the process (__builtin_trap) after printing it, as a fuzz target wants.

#ifndef RAS_FUZZ_HARNESS_H
#define RAS_FUZZ_HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "zavov_ras.h"

namespace rasfuzz {

using GetRtnsFn = FilterRtns *(*)(FilterRtns *, uint16_t);

// The whole-stream target.
std::string checkStream(GetRtnsFn getRtns, const uint8_t *data, size_t size, bool trap);
// The save-area target.
std::string checkSave(GetRtnsFn getRtns, const uint8_t *data, size_t size, bool trap);

}  // namespace rasfuzz

#endif  // RAS_FUZZ_HARNESS_H
