/*
 * Turns calls, arguments and results into single lines of text, without a newline at the end.
 * Every function works on its arguments alone and keeps no state, so equal calls give equal lines.
 * tracePhase makes the prefix that the caller hands to the file and routine formatters, and the
 * routine formatters close their lines with the two user values through one helper. Two hosts'
 * traces are compared as text, so a change of wording or spacing here changes the result of that
 * comparison.
 */
#include "host/core/trace_lines.h"

#include <cstdio>
#include <cstring>

namespace ras {

// Folds in one byte at a time, XOR first and multiply second; the other order is FNV-1, a
// different hash. The product wraps at 32 bits, as the algorithm wants. With size 0 the start
// value comes back and data is not read, so it may be null.
uint32_t fnv1a32(const uint8_t *data, size_t size) {
    uint32_t h = 0x811c9dc5u;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x01000193u;
    }
    return h;
}

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::string routineName(int32_t id) {
    switch (id) {
    case RtnBreak: return "RtnBreak";
    case RtnSectionType: return "RtnSectionType";
    case RtnImageInfo: return "RtnImageInfo";
    case RtnPaletteBegin: return "RtnPaletteBegin";
    case RtnPaletteEntry: return "RtnPaletteEntry";
    case RtnPaletteEnd: return "RtnPaletteEnd";
    case RtnScanLine: return "RtnScanLine";
    default: return "Rtn" + std::to_string(id);
    }
}

std::string breakName(int32_t kind) {
    switch (kind) {
    case BreakFileEnd: return "BreakFileEnd";
    case BreakSectionEnd: return "BreakSectionEnd";
    case BreakScanLine: return "BreakScanLine";
    default: return std::to_string(kind);
    }
}

// Call 0 gives "section" and call 3 gives "read 3", so reads are numbered from 1.
std::string tracePhase(size_t call) {
    return call == 0 ? "section" : "read " + std::to_string(call);
}

std::string traceFileRead(const std::string &phase, uint32_t count, int32_t got, int32_t status) {
    return phase + ": file read(" + std::to_string(count) + ") -> " + std::to_string(got) +
           ", status " + std::to_string(status);
}

std::string traceFileSeek(const std::string &phase, uint32_t origin, int32_t offset,
                          int32_t status) {
    return phase + ": file seek(" + std::to_string(origin) + ", " + std::to_string(offset) +
           ") -> status " + std::to_string(status);
}

std::string traceFileTell(const std::string &phase, int32_t status, int32_t position) {
    std::string s = phase + ": file tell -> status " + std::to_string(status);
    // A failed tell has no meaningful position, so the number is kept out of the compared text.
    if (status == 0) s += ", position " + std::to_string(position);
    return s;
}

namespace {

std::string users(uint32_t user1, uint32_t user2) {
    return " user " + hex32(user1) + " " + hex32(user2);
}

}  // namespace

std::string traceBreak(const std::string &phase, int32_t kind, int32_t zero, int32_t answer,
                       uint32_t user1, uint32_t user2) {
    std::string s = phase + ": RtnBreak(" + breakName(kind) + ", " + std::to_string(zero) + ")";
    // The answer is dropped for other kinds of break, so the caller may pass any value there.
    if (kind == BreakScanLine) s += " -> " + std::to_string(answer);
    return s + users(user1, user2);
}

std::string traceImageInfo(const std::string &phase, const ImageInfo *info, uint32_t user1,
                           uint32_t user2) {
    std::string s = phase + ": RtnImageInfo";
    // Must come before the formatting below, which reads the fields.
    if (!info) return s + "(null)" + users(user1, user2);
    // Ten 32-bit numbers with their separators and brackets need at most 129 characters, so the
    // text is not cut.
    char buf[160];
    std::snprintf(buf, sizeof buf, "(%d, 0x%x, %d, %d, %d, %d, %d, %d, %d, %d)", info->recordSize,
                  unsigned(info->imageFlags), info->imageWidth, info->imageHeight,
                  info->unitWidth, info->unitHeight, info->bitsPerPixel, info->planeCount,
                  info->reserved1, info->reserved2);
    s += buf;
    // The reserved bytes appear only if one of them is not zero, and then all of them do, so that
    // their positions can be read off.
    bool zero = true;
    for (uint8_t b : info->reserved3) zero = zero && b == 0;
    if (!zero) {
        s += " reserved3";
        for (uint8_t b : info->reserved3) {
            std::snprintf(buf, sizeof buf, " %02x", b);
            s += buf;
        }
    }
    return s + users(user1, user2);
}

std::string traceScanLine(const std::string &phase, uint32_t lineSize, const uint8_t *line,
                          size_t count, uint32_t user1, uint32_t user2) {
    std::string s = phase + ": RtnScanLine(" + std::to_string(lineSize) + " bytes";
    // The printed size is lineSize, but the checksum covers count bytes: the two are separate
    // arguments, and count must not exceed what line holds.
    if (line && count) s += ", fnv1a " + hex32(fnv1a32(line, count));
    return s + ")" + users(user1, user2);
}

std::string traceRoutine(const std::string &phase, int32_t id, const int32_t *args, size_t count,
                         uint32_t user1, uint32_t user2) {
    std::string s = phase + ": " + routineName(id) + "(";
    for (size_t i = 0; i < count; ++i) {
        // The separator goes before each argument but the first, so a count of 0 gives "()".
        if (i) s += ", ";
        s += std::to_string(args[i]);
    }
    return s + ")" + users(user1, user2);
}

std::string traceSetup(uint32_t user1, uint32_t user2) {
    return "setup: VwAllocProc, VwLocalUp, VwSetSoRtn(5, 18, 26-30), VwSetUser(" + hex32(user1) +
           ", " + hex32(user2) + ")";
}

std::string traceOpen(int32_t result, const FileInfo &info) {
    // One byte longer than the field and zeroed, so the name is terminated even when it fills the
    // field. After a failed open it stays empty and prints as "".
    char name[sizeof info.formatName + 1] = {};
    if (result == 0) std::memcpy(name, info.formatName, sizeof info.formatName);
    char buf[128];
    std::snprintf(buf, sizeof buf, "open: VwStreamOpen(%d) -> %d; FileInfo %d, 0x%x, \"%s\"",
                  RAS_FILE_ID, result, info.fileKind, unsigned(info.fileFlags), name);
    return buf;
}

std::string traceSection(int32_t result) {
    return "section: VwStreamSection -> " + std::to_string(result);
}

std::string traceRead(size_t call, int32_t result) {
    // Uses the same phase as the lines of the routines called during this read, so call must be
    // the same number.
    return tracePhase(call) + ": VwStreamRead -> " + std::to_string(result);
}

std::string traceClose() { return "close: VwStreamClose"; }
std::string traceFree() { return "close: VwFreeProc"; }

}  // namespace ras
