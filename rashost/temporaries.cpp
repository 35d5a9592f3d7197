#include "temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace rashost {

namespace {

// The temporary files in flight: each folder's descriptor and the name in
// it.  A file is created and entered under the lock, so the signal thread,
// which takes the lock and keeps it, finds every one that exists and no new
// one appears after; a folder's descriptor is closed only once its files
// are forgotten.
struct Temporary {
    int dir;
    std::string name;
};
std::mutex temporariesMutex;
std::vector<Temporary> &temporaries() {
    static std::vector<Temporary> names;
    return names;
}

}  // namespace

int createTemporary(int dir, const std::string &name) {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) temporaries().push_back({dir, name});
    return fd;
}

void forgetTemporary(int dir, const std::string &name) {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    auto &names = temporaries();
    auto it = std::find_if(names.begin(), names.end(), [&](const Temporary &t) {
        return t.dir == dir && t.name == name;
    });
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
        for (const Temporary &t : temporaries()) unlinkat(t.dir, t.name.c_str(), 0);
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
