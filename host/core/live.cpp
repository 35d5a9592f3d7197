/*
 * Passes filter calls on to a host one at a time: each routine lets the matching Recorder routine
 * append its event, then deliver() shows the newest event to onEvent and removes it, so the list
 * does not grow with the image. registerLive() puts these routines in place.
 */
#include "host/core/live.h"

namespace ras {

namespace {

// The routines of LiveRecorder are registered only by registerLive, with
// user1 the key of that LiveRecorder, so the Recorder that the key names is
// one.
void deliver(uint32_t u1) {
    Recorder *r = Recorder::find(u1);
    if (!r || r->events.empty()) return;
    auto *live = static_cast<LiveRecorder *>(r);
    // The callback gets a reference into the list, so the event may go only after it returns; with
    // no callback it is dropped all the same.
    if (live->onEvent) live->onEvent(live->events.back());
    live->events.pop_back();
}

int32_t liveBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
    // Taken before delivery, so nothing onEvent does can change the value returned.
    int32_t answer = Recorder::onBreak(kind, zero, u1, u2);
    deliver(u1);
    return answer;
}
void liveSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1, uint32_t u2) {
    Recorder::onSectionType(kind, a, b, u1, u2);
    deliver(u1);
}
void liveImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
    Recorder::onImageInfo(info, u1, u2);
    deliver(u1);
}
void livePaletteBegin(uint32_t u1, uint32_t u2) {
    Recorder::onPaletteBegin(u1, u2);
    deliver(u1);
}
void livePaletteEntry(int32_t r, int32_t g, int32_t b, uint32_t u1, uint32_t u2) {
    Recorder::onPaletteEntry(r, g, b, u1, u2);
    deliver(u1);
}
void livePaletteEnd(uint32_t u1, uint32_t u2) {
    Recorder::onPaletteEnd(u1, u2);
    deliver(u1);
}
void liveScanLine(const uint8_t *line, uint32_t u1, uint32_t u2) {
    Recorder::onScanLine(line, u1, u2);
    deliver(u1);
}

}  // namespace

void LiveRecorder::registerLive(const FilterRtns &rtns, RasProc *proc) {
    setProc(proc);
    auto set = [&](int16_t id, auto fn) {
        // The cast hides the signatures from the compiler, so each id must be paired with its own
        // routine below.
        rtns.SetSoRtn(id, reinterpret_cast<RasRoutine>(fn), proc);
    };
    set(RtnBreak, &liveBreak);
    set(RtnSectionType, &liveSectionType);
    set(RtnImageInfo, &liveImageInfo);
    set(RtnPaletteBegin, &livePaletteBegin);
    set(RtnPaletteEntry, &livePaletteEntry);
    set(RtnPaletteEnd, &livePaletteEnd);
    set(RtnScanLine, &liveScanLine);
}

}  // namespace ras
