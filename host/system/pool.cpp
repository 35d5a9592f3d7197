/*
 * Runs queued closures on a fixed set of threads and on callers that wait for them. One mutex
 * guards both queues and the stopping flag, and one condition variable carries every event, so a
 * woken thread checks its own condition again. Tasks run with the mutex released, which lets a
 * task submit more work or wait in helpUntil() itself.
 */
#include "host/system/pool.h"

#include <sched.h>

#include <algorithm>

namespace ras {

unsigned usableCores() {
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

TaskPool::TaskPool(unsigned workers) : workers_(workers) {}

void TaskPool::start() {
    // With 0 workers threads_ stays empty, which the destructor takes as its sign to drain the
    // queues itself.
    if (!threads_.empty() || !workers_) return;
    threads_.reserve(workers_);
    for (unsigned i = 0; i < workers_; i++) threads_.emplace_back([this]() { work(); });
}

TaskPool::~TaskPool() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Without workers, what is left runs here.
        while (threads_.empty() && (!parts_.empty() || !jobs_.empty())) {
            std::deque<std::function<void()>> &q = parts_.empty() ? jobs_ : parts_;
            std::function<void()> task = std::move(q.front());
            q.pop_front();
            run(task, lock);
        }
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void TaskPool::submitJob(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start();
        jobs_.push_back(std::move(task));
    }
    // Waking a single thread could pick one asleep in helpUntil(), which takes no jobs, and the
    // job would sit unnoticed.
    wake_.notify_all();
}

void TaskPool::submitPart(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start();
        parts_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void TaskPool::run(std::function<void()> &task, std::unique_lock<std::mutex> &lock) {
    lock.unlock();
    task();
    task = nullptr;  // its captures go before anyone is told it ended
    // The lock is retaken before notifying: a waiter that found done() false is then already
    // asleep and gets the wake-up.
    lock.lock();
    wake_.notify_all();
}

void TaskPool::helpUntil(const std::function<bool()> &done) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
        if (parts_.empty()) {
            wake_.wait(lock);
            continue;
        }
        std::function<void()> task = std::move(parts_.front());
        parts_.pop_front();
        run(task, lock);
    }
}

void TaskPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::deque<std::function<void()>> *q =
            !parts_.empty() ? &parts_ : !jobs_.empty() ? &jobs_ : nullptr;
        if (!q) {
            // Reached with both queues empty only, so stopping never drops a queued task.
            if (stopping_) return;
            wake_.wait(lock);
            continue;
        }
        std::function<void()> task = std::move(q->front());
        q->pop_front();
        run(task, lock);
    }
}

}  // namespace ras
