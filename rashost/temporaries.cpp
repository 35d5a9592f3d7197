#include "temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace rashost {

namespace {

// The temporary files in flight.  A file is created and entered under the
// lock, so the signal thread, which takes the lock and keeps it, finds every
// one that exists and no new one appears after.
std::mutex temporariesMutex;
std::vector<std::string> &temporaries() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

int createTemporary(std::vector<char> &name) {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) temporaries().push_back(name.data());
    return fd;
}

void forgetTemporary(const std::string &name) {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    auto &names = temporaries();
    auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end()) names.erase(it);
}

TemporariesRemovedOnSignals::TemporariesRemovedOnSignals() {
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaddset(&set_, sig);
            if (!wake_) wake_ = sig;
        }
    }
    if (!wake_ || pthread_sigmask(SIG_BLOCK, &set_, nullptr) != 0) {
        wake_ = 0;
        return;
    }
    thread_ = std::thread([this]() {
        int sig = 0;
        while (sigwait(&set_, &sig) != 0) {
        }
        if (stopping_.load()) return;
        temporariesMutex.lock();  // kept: nothing is created from now on
        for (const std::string &name : temporaries()) unlink(name.c_str());
        // End by the same signal, so that the caller sees it.
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        _exit(128 + sig);
    });
}

TemporariesRemovedOnSignals::~TemporariesRemovedOnSignals() {
    if (!wake_) return;
    // The thread ends when woken with the flag set; a signal that came
    // meanwhile acts once the mask is lifted.
    stopping_ = true;
    pthread_kill(thread_.native_handle(), wake_);
    thread_.join();
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
}

}  // namespace rashost
