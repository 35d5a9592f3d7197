/*
 * Turns the filter's calls to its output routines into a list of events that can be printed or
 * picked through afterwards. The recording routines are static, so each looks up its recorder by
 * user1 in a registry shared by all threads, builds an Event and hands it to record(), which
 * appends it. A recorder enters the registry when constructed and leaves it when destroyed; a
 * recording call whose user1 finds none is counted and dropped. Registration must come before the
 * run, and the record must carry the recorder's key as user1.
 */
#include "host/core/recorder.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <unordered_map>
#include <utility>

namespace ras {

namespace {

// ---- The registry: user1 -> Recorder -----------------------------------------

std::mutex registryMutex;
// Callers hold registryMutex. The map is built on first use, inside a Recorder's constructor at
// the latest, so it also outlives recorders with static storage.
std::unordered_map<uint32_t, Recorder *> &registry() {
    static std::unordered_map<uint32_t, Recorder *> map;
    return map;
}
// Keys start away from 0 and small numbers, so that a user1 of 0 or of a
// stray small value names no recorder.
std::atomic<uint32_t> nextKey{0x52410001u};
std::atomic<size_t> strays{0};

constexpr int kIds = RAS_ROUTINE_SLOTS;
// One slot more than kIds, so that an id from 1 to kIds is its own index.
std::array<std::atomic<size_t>, kIds + 1> unexpected{};

// A routine is not told which id it was registered for, so each id needs an instance of its own.
// Relaxed order is enough, as nothing but the count depends on it.
template <int Id>
void countingRoutine() {
    unexpected[Id].fetch_add(1, std::memory_order_relaxed);
}

template <int... Ids>
constexpr std::array<RasRoutine, sizeof...(Ids)> makeCounting(
    std::integer_sequence<int, Ids...>) {
    return {&countingRoutine<Ids>...};
}
const auto countingRoutines =
    makeCounting(std::make_integer_sequence<int, kIds + 1>{});

// Keep this list in step with the set() calls in registerRoutines: an id named here but not set
// there would get no routine from it.
bool calledByFilter(int id) {
    switch (id) {
    case RtnBreak: case RtnSectionType: case RtnImageInfo:
    case RtnPaletteBegin: case RtnPaletteEntry: case RtnPaletteEnd:
    case RtnScanLine:
        return true;
    default:
        return false;
    }
}

Event base(int32_t id, uint32_t u1, uint32_t u2) {
    Event e;
    e.id = id;
    e.user1 = u1;
    e.user2 = u2;
    return e;
}

}  // namespace

Recorder::Recorder() {
    std::lock_guard<std::mutex> lock(registryMutex);
    // Passes over 0 and keys still in use, which matters once the 32-bit counter has wrapped. The
    // lock makes the check and the insertion one step.
    do {
        key_ = nextKey.fetch_add(1);
    } while (key_ == 0 || registry().count(key_));
    registry()[key_] = this;
}

Recorder::~Recorder() {
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().erase(key_);
}

// The lock covers the lookup only, so a recorder must stay alive until the routine that found it
// has returned.
Recorder *Recorder::find(uint32_t key) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = registry().find(key);
    return it == registry().end() ? nullptr : it->second;
}

size_t Recorder::strayCalls() { return strays.load(); }

size_t Recorder::unexpectedCalls(int id) {
    return id >= 1 && id <= kIds ? unexpected[size_t(id)].load() : 0;
}

void Recorder::registerRoutines(const FilterRtns &rtns, RasProc *proc,
                                bool everyId) {
    proc_ = proc;
    auto set = [&](int16_t id, auto fn) {
        rtns.SetSoRtn(id, reinterpret_cast<RasRoutine>(fn), proc);
    };
    if (everyId)
        for (int id = 1; id <= kIds; ++id)
            if (!calledByFilter(id))
                rtns.SetSoRtn(int16_t(id), countingRoutines[size_t(id)], proc);
    set(RtnBreak, &Recorder::onBreak);
    set(RtnSectionType, &Recorder::onSectionType);
    set(RtnImageInfo, &Recorder::onImageInfo);
    set(RtnPaletteBegin, &Recorder::onPaletteBegin);
    set(RtnPaletteEntry, &Recorder::onPaletteEntry);
    set(RtnPaletteEnd, &Recorder::onPaletteEnd);
    set(RtnScanLine, &Recorder::onScanLine);
}

// The routines know this recorder by key_ alone; a caller that uses registerRoutines instead has
// to set key() as user1 itself.
void Recorder::attach(const FilterRtns &rtns, RasProc *proc, uint32_t user2,
                      bool everyId) {
    uint32_t local = 0;
    rtns.LocalUp(0, &local, proc);
    registerRoutines(rtns, proc, everyId);
    rtns.SetUser(key_, user2, proc);
}

// The closure owns the pattern and repeats it: {0, 0, 1} answers 1 to breaks 2, 5, 8 and so on. An
// empty pattern must not reach the modulo, so it unsets the answer.
void Recorder::answerPattern(std::vector<int32_t> pattern) {
    if (pattern.empty()) {
        breakAnswer = nullptr;
        return;
    }
    breakAnswer = [p = std::move(pattern)](size_t i) { return p[i % p.size()]; };
}

// Restarts the index given to breakAnswer at 0 as well. The key, the answer function, callTag and
// the remembered record stay, so the recorder can be used again without registering.
void Recorder::clear() {
    events.clear();
    lineBreaks_ = 0;
    fileEnds_ = 0;
}

void Recorder::record(Event e) {
    e.call = callTag;
    events.push_back(std::move(e));
}

// ---- The routines --------------------------------------------------------------

int32_t Recorder::onBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
    Recorder *r = find(u1);
    if (!r) {
        strays++;
        return 0;
    }
    Event e = base(RtnBreak, u1, u2);
    e.args = {uint32_t(kind), uint32_t(zero)};
    if (kind == BreakScanLine) {
        // Only BreakScanLine moves the index on. The answer function runs before this break is
        // recorded, so it sees the events up to the one before.
        size_t index = r->lineBreaks_++;
        e.answer = r->breakAnswer ? r->breakAnswer(index) : 0;
    } else if (kind == BreakFileEnd) {
        r->fileEnds_++;
    }
    int32_t answer = e.answer;
    r->record(std::move(e));
    return answer;
}

void Recorder::onSectionType(int32_t kind, int32_t a, int32_t b, uint32_t u1,
                             uint32_t u2) {
    Recorder *r = find(u1);
    if (!r) {
        strays++;
        return;
    }
    Event e = base(RtnSectionType, u1, u2);
    e.args = {uint32_t(kind), uint32_t(a), uint32_t(b)};
    r->record(std::move(e));
}

void Recorder::onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
    Recorder *r = find(u1);
    if (!r) {
        strays++;
        return;
    }
    Event e = base(RtnImageInfo, u1, u2);
    e.address = reinterpret_cast<uintptr_t>(info);
    // A null pointer leaves bytes empty, which formatEvent passes on as a null info.
    if (info) {
        e.bytes.resize(sizeof(ImageInfo));
        std::memcpy(e.bytes.data(), info, sizeof(ImageInfo));
    }
    r->record(std::move(e));
}

void Recorder::onPaletteBegin(uint32_t u1, uint32_t u2) {
    Recorder *r = find(u1);
    if (!r) {
        strays++;
        return;
    }
    r->record(base(RtnPaletteBegin, u1, u2));
}

void Recorder::onPaletteEntry(int32_t red, int32_t green, int32_t blue,
                              uint32_t u1, uint32_t u2) {
    Recorder *r = find(u1);
    if (!r) {
        strays++;
        return;
    }
    Event e = base(RtnPaletteEntry, u1, u2);
    e.args = {uint32_t(red), uint32_t(green), uint32_t(blue)};
    r->record(std::move(e));
}

void Recorder::onPaletteEnd(uint32_t u1, uint32_t u2) {
    Recorder *r = find(u1);
    if (!r) {
        strays++;
        return;
    }
    r->record(base(RtnPaletteEnd, u1, u2));
}

void Recorder::onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2) {
    Recorder *r = find(u1);
    if (!r) {
        strays++;
        return;
    }
    Event e = base(RtnScanLine, u1, u2);
    e.address = reinterpret_cast<uintptr_t>(line);
    if (r->proc_) {
        e.lineSize = r->proc_->lineSize;
        if (r->copyLines && line && e.lineSize) {
            // Never read past the line buffer, whatever lineSize says.
            size_t n = e.lineSize;
            // With lineSize 700 and a 640-byte lineBuf, 640 bytes are copied, while the event's
            // lineSize still says 700.
            if (line == r->proc_->lineBuf && n > r->proc_->lineBufSize)
                n = r->proc_->lineBufSize;
            e.bytes.assign(line, line + n);
        }
    }
    r->record(std::move(e));
}

// ---- Looking at traces -----------------------------------------------------------

std::string formatEvent(const Event &e) {
    const std::string phase = tracePhase(e.call);
    // Arguments an event lacks read as 0, so an Event built by hand can be formatted too.
    auto arg = [&](size_t i) { return int32_t(i < e.args.size() ? e.args[i] : 0); };
    switch (e.id) {
    case RtnBreak: return traceBreak(phase, arg(0), arg(1), e.answer, e.user1, e.user2);
    case RtnImageInfo: {
        ImageInfo info;
        bool have = e.bytes.size() == sizeof(ImageInfo);
        if (have) std::memcpy(&info, e.bytes.data(), sizeof info);
        return traceImageInfo(phase, have ? &info : nullptr, e.user1, e.user2);
    }
    case RtnScanLine:
        return traceScanLine(phase, e.lineSize, e.bytes.data(), e.bytes.size(), e.user1, e.user2);
    default: {
        std::vector<int32_t> args(e.args.begin(), e.args.end());
        return traceRoutine(phase, e.id, args.data(), args.size(), e.user1, e.user2);
    }
    }
}

void printTrace(std::ostream &out, const std::vector<Event> &events) {
    for (const Event &e : events) out << formatEvent(e) << '\n';
}

// With copyLines off there is still one entry a line, but an empty one, so the count holds.
std::vector<std::vector<uint8_t>> lines(const std::vector<Event> &events) {
    std::vector<std::vector<uint8_t>> out;
    for (const Event &e : events)
        if (e.id == RtnScanLine) out.push_back(e.bytes);
    return out;
}

std::vector<Event> only(const std::vector<Event> &events, int32_t id) {
    std::vector<Event> out;
    for (const Event &e : events)
        if (e.id == id) out.push_back(e);
    return out;
}

}  // namespace ras
