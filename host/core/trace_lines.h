// The lines of a trace: every call between a host and the filter, one line
// each, in the same words in every host (rashost trace, the browser
// viewer's trace), so that traces compare byte for byte.  No addresses are
// printed.  Standard C++ alone, so that the browser build compiles the same
// source.
//
// A line begins with the phase of the stream it falls in: "setup", "open",
// "section", "read N" (the Nth VwStreamRead) or "close".
//
//   read 1: file read(128) -> 128, status 0
//   read 1: RtnScanLine(6 bytes, fnv1a 0x98fb0a2d) user 0x52410001 0x72617368
//   read 1: RtnBreak(BreakScanLine, 0) -> 0 user 0x52410001 0x72617368
//   read 1: VwStreamRead -> 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zavov_ras.h"

namespace ras {

// FNV-1a, 32 bits: the checksum of a line in a trace.
uint32_t fnv1a32(const uint8_t *data, size_t size);
// "0x0000002a".
std::string hex32(uint32_t v);
// "RtnBreak", ...; "Rtn<id>" for others.
std::string routineName(int32_t id);
// "BreakFileEnd", ...; the number for others.
std::string breakName(int32_t kind);

// The phase of routine calls and file operations made during VwStreamRead
// call `call` (0: during VwStreamSection): "section", "read 1", ...
std::string tracePhase(size_t call);

// File operations the filter makes through the host's HostFile.
std::string traceFileRead(const std::string &phase, uint32_t count, int32_t got, int32_t status);
std::string traceFileSeek(const std::string &phase, uint32_t origin, int32_t offset,
                          int32_t status);
// The position is printed when the status is 0.
std::string traceFileTell(const std::string &phase, int32_t status, int32_t position);

// Output routine calls.  BreakScanLine shows the host's answer.
std::string traceBreak(const std::string &phase, int32_t kind, int32_t zero, int32_t answer,
                       uint32_t user1, uint32_t user2);
// Null info: "(null)".
std::string traceImageInfo(const std::string &phase, const ImageInfo *info, uint32_t user1,
                           uint32_t user2);
// The line's bytes (count of them) give the checksum; null: lineSize alone.
std::string traceScanLine(const std::string &phase, uint32_t lineSize, const uint8_t *line,
                          size_t count, uint32_t user1, uint32_t user2);
// Any other routine, with its 32-bit arguments (signed).
std::string traceRoutine(const std::string &phase, int32_t id, const int32_t *args, size_t count,
                         uint32_t user1, uint32_t user2);

// Entry points the host calls, with their results.
std::string traceSetup(uint32_t user1, uint32_t user2);
std::string traceOpen(int32_t result, const FileInfo &info);
std::string traceSection(int32_t result);
std::string traceRead(size_t call, int32_t result);
std::string traceClose();
std::string traceFree();

}  // namespace ras
