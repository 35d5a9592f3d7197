// The temporary output files in flight (out_file.h makes them), and the
// signal thread that removes them when rashost is interrupted.
#pragma once

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

namespace rashost {

// Creates the file `name` in the folder `dir` (a descriptor), exclusively
// and without following a link, and enters it among the files in flight,
// both under one lock; the descriptor, or -1 with errno set.  The folder's
// descriptor stays open until the file is forgotten.
int createTemporary(int dir, const std::string &name);
// The file `name` in `dir` is renamed or removed: no longer in flight.
void forgetTemporary(int dir, const std::string &name);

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
