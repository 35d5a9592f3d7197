// A Recorder that hands every routine call to the host as it happens.
//
// Recorder keeps every call in `events`, which suits tests and short files.
// A host that streams (rashost converts each line when it arrives, prints a
// trace line by line) registers the routines of LiveRecorder instead: each
// records the call exactly as Recorder's own routine does (the answers from
// breakAnswer, the counters Stream relies on, lineSize, the line copy when
// copyLines is set), passes the event to onEvent, and then drops it.  For
// RtnScanLine, Event::address is the filter's line buffer, valid during
// onEvent only; for RtnImageInfo the 52 bytes are in Event::bytes.
#ifndef RAS_HOST_LIVE_H
#define RAS_HOST_LIVE_H

#include <functional>

#include "host/core/recorder.h"
#include "zavov_ras.h"

namespace ras {

class LiveRecorder : public Recorder {
public:
    std::function<void(const Event &)> onEvent;

    // Replaces the seven routines that Recorder::attach registered on proc
    // (Stream::alloc calls it) with those of this class.  Call before
    // VwStreamSection.
    void registerLive(const FilterRtns &rtns, RasProc *proc);
};

}  // namespace ras

#endif
