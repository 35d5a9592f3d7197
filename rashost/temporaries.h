// The temporary output files in flight (out_file.h makes them), and the
// signal thread that removes them when rashost is interrupted.
#pragma once

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace rashost {

// Creates a temporary file from the mkostemp template `name` (its XXXXXX
// replaced in place) and enters it among those in flight, both under one
// lock; the descriptor, or -1 with errno set.
int createTemporary(std::vector<char> &name);
// The file `name` is renamed or removed: no longer in flight.
void forgetTemporary(const std::string &name);

// While one lives, SIGINT, SIGTERM and SIGHUP (those not ignored when
// rashost started) remove every temporary output file in flight and then
// end rashost by the same signal, as its default action would.  Make it
// before any other thread starts: it blocks the three signals for every
// thread and takes them in a thread of its own, which it ends again (a
// thread left waiting would outlive main).
class TemporariesRemovedOnSignals {
public:
    TemporariesRemovedOnSignals();
    ~TemporariesRemovedOnSignals();
    TemporariesRemovedOnSignals(const TemporariesRemovedOnSignals &) = delete;
    TemporariesRemovedOnSignals &operator=(const TemporariesRemovedOnSignals &) = delete;

private:
    sigset_t set_;
    int wake_ = 0;  // a signal of set_, sent to the thread to end it
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace rashost
