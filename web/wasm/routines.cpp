// The filter's side of a stream: the file operations, served from the
// file's bytes in module memory, and the seven output routines, each a C
// function with the contract's own signature (WebAssembly checks every call
// through the function table), found by the user1 key of the stream.
#include <cstring>

#include "web/wasm/stream.h"

namespace web {

namespace {

std::vector<WebStream *> gStreams;

WebStream *byKey(uint32_t key) {
    for (WebStream *s : gStreams)
        if (s->key == key) return s;
    return nullptr;
}

WebStream *streamOf(HostFile *file) { return reinterpret_cast<WebStream *>(file); }

// ---- The file handle: the file's bytes in module memory ----------------------

int32_t fileRead(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
    WebStream &s = *streamOf(file);
    uint32_t n = s.pos < s.size ? s.size - s.pos : 0;
    if (count < n) n = count;
    // Short reads where the filter takes them as they come: the blocks of
    // image data (the header and each colour array come in one read).
    if (s.maxRead > 0 && s.callTag > 0 && n > uint32_t(s.maxRead)) n = uint32_t(s.maxRead);
    if (n) memcpy(buf, s.bytes + s.pos, n);
    s.pos += n;
    *got = int32_t(n);
    if (s.traced()) s.traceLine(ras::traceFileRead(s.opPhase(), count, int32_t(n), 0));
    return 0;
}

int32_t fileSeek(HostFile *file, uint32_t origin, int32_t offset) {
    WebStream &s = *streamOf(file);
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(s.pos) : origin == 2 ? int64_t(s.size) : -1;
    int32_t status = 0;
    if (base < 0 || base + offset < 0 || base + offset > int64_t(UINT32_MAX)) status = -1;
    else s.pos = uint32_t(base + offset);
    if (s.traced()) s.traceLine(ras::traceFileSeek(s.opPhase(), origin, offset, status));
    return status;
}

int32_t fileTell(HostFile *file, int32_t *pos) {
    WebStream &s = *streamOf(file);
    int32_t status = -1;
    if (s.pos <= 0x7fffffffu) {
        *pos = int32_t(s.pos);
        status = 0;
    }
    if (s.traced()) s.traceLine(ras::traceFileTell(s.opPhase(), status, int32_t(s.pos)));
    return status;
}

}  // namespace

const HostFileOps kWebFileOps = {nullptr, fileRead, nullptr, fileSeek, fileTell};

namespace {

// ---- The output routines, one per id, each with its own signature ---------------

int32_t onBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s) return 0;
    int32_t answer = 0;
    if (s->pass == 2) {
        // The second pass stops once it has built its part of the rows.
        if (kind == BreakScanLine && s->budget && --s->budget == 0) answer = 1;
        if (kind == BreakFileEnd) s->passEnded = true;
        return answer;
    }
    if (kind == BreakScanLine) {
        uint32_t index = s->breaks++;
        s->lineOpen = false;
        if (s->stopped) answer = 1;
        else if (s->stopEvery && (index + 1) % uint32_t(s->stopEvery) == 0) answer = 1;
        if (!s->sliceOver && jsNow() >= s->deadline) s->sliceOver = true;
        if (s->sliceOver) answer = 1;
        if (answer) s->stops++;
    } else if (kind == BreakSectionEnd) {
        s->sectionEnded = true;
        if (s->lineOpen) s->lastIncomplete = true;
        s->lineOpen = false;
    } else if (kind == BreakFileEnd) {
        s->fileEnded = true;
    }
    if (s->traced()) s->traceLine(ras::traceBreak(s->callPhase(), kind, zero, answer, u1, u2));
    return answer;
}

void onSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s || s->pass == 2) return;
    s->sectionType[0] = kind;
    s->sectionType[1] = a;
    s->sectionType[2] = b;
    s->traceCall(RtnSectionType, {kind, a, b}, u1, u2);
}

void onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s || s->pass == 2) return;
    if (info) {
        memcpy(s->imageInfo, info, sizeof(ImageInfo));
        s->description.seen = true;
        s->description.width = info->imageWidth;
        s->description.height = info->imageHeight;
        s->description.depth = info->bitsPerPixel;
    }
    if (s->traced()) s->traceLine(ras::traceImageInfo(s->callPhase(), info, u1, u2));
}

void onPaletteBegin(uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s || s->pass == 2) return;
    s->layout.hasPalette = true;
    s->layout.palette.clear();
    s->traceCall(RtnPaletteBegin, {}, u1, u2);
}

void onPaletteEntry(int32_t r, int32_t g, int32_t b, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s || s->pass == 2) return;
    if (s->layout.hasPalette) s->layout.palette.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
    s->traceCall(RtnPaletteEntry, {r, g, b}, u1, u2);
}

void onPaletteEnd(uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (s && s->pass == 1) s->traceCall(RtnPaletteEnd, {}, u1, u2);
}

void onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2) {
    WebStream *s = byKey(u1);
    if (!s) return;
    if (s->pass == 1) s->linesDelivered++;
    s->lineOpen = true;
    const uint32_t lineSize = s->proc ? s->proc->lineSize : 0;
    if (s->traced()) {
        // The checksum covers lineSize bytes, never more than the buffer.
        uint32_t n = lineSize;
        if (s->proc && line == s->proc->lineBuf && n > s->proc->lineBufSize) n = s->proc->lineBufSize;
        s->traceLine(ras::traceScanLine(s->callPhase(), lineSize, line, n, u1, u2));
    }
    if (s->stopped || !s->building) return;
    if (s->pass == 2) {
        if (s->builder.rows() < s->layout.height) s->builder.line(line, lineSize);
        return;
    }
    const bool inside = s->builder.rows() < s->layout.height && (!s->deferred || s->kept < s->layout.height);
    if (inside && s->layout.depth == 32 && lineSize >= s->lineBytes) s->padDetector.add(line, s->layout.width);
    if (!s->deferred || lineSize < s->lineBytes) {
        // The builder refuses a line too short for the width.
        if (!s->builder.line(line, lineSize)) s->fail(s->builder.error());
        return;
    }
    if (!inside) return;  // beyond the height: counted
    const uint32_t y = s->kept++;
    s->viewLine(y, line);
}

}  // namespace

void addStream(WebStream *s) { gStreams.push_back(s); }

void removeStream(WebStream *s) {
    for (size_t i = 0; i < gStreams.size(); i++)
        if (gStreams[i] == s) gStreams.erase(gStreams.begin() + long(i));
}

RasRoutine routineFor(int32_t id) {
    switch (id) {
    case RtnBreak: return reinterpret_cast<RasRoutine>(&onBreak);
    case RtnSectionType: return reinterpret_cast<RasRoutine>(&onSectionType);
    case RtnImageInfo: return reinterpret_cast<RasRoutine>(&onImageInfo);
    case RtnPaletteBegin: return reinterpret_cast<RasRoutine>(&onPaletteBegin);
    case RtnPaletteEntry: return reinterpret_cast<RasRoutine>(&onPaletteEntry);
    case RtnPaletteEnd: return reinterpret_cast<RasRoutine>(&onPaletteEnd);
    case RtnScanLine: return reinterpret_cast<RasRoutine>(&onScanLine);
    default: return nullptr;
    }
}

}  // namespace web
