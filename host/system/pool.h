// A fixed set of worker threads shared by everything one rashost run does,
// so that the machine is never given more threads than asked for.
//
// Tasks come in two kinds.  A job is a whole piece of work (a file of a
// batch); a part is a piece of a job that runs beside it (a strip of one
// picture being compressed).  Workers take parts before jobs, so that the
// jobs already started finish first and hold their memory for less time.
// A thread that must wait for parts of its own (a job waiting for its
// strips, or the main thread of a single conversion) calls helpUntil(),
// which runs queued parts on that thread meanwhile; it never starts a job,
// so a waiting job does not nest another inside it.
//
// With no workers every part runs inside helpUntil() on the thread that
// waits, in order: a pool of 0 workers is plain sequential work.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ras {

// The cores this process may run on (its CPU affinity, as taskset or a
// container sets it), at least 1: the default number of threads.
unsigned usableCores();

class TaskPool {
public:
    explicit TaskPool(unsigned workers);
    // Runs every job and part still queued, then ends the workers.
    ~TaskPool();
    TaskPool(const TaskPool &) = delete;
    TaskPool &operator=(const TaskPool &) = delete;

    // The workers are started by the first task submitted: a run that
    // never hands out work (a small picture) starts no thread.
    unsigned workers() const { return workers_; }

    void submitJob(std::function<void()> task);
    void submitPart(std::function<void()> task);
    // Runs queued parts on the calling thread, or sleeps, until done() is
    // true.  done() is called with the pool's lock held and is tried again
    // after every task that ends anywhere in the pool.
    void helpUntil(const std::function<bool()> &done);

private:
    void work();
    void start();  // the lock held
    // Runs a task taken from a queue; `lock` is released meanwhile.
    void run(std::function<void()> &task, std::unique_lock<std::mutex> &lock);

    std::mutex mutex_;
    std::condition_variable wake_;  // a task queued, one ended, or stopping
    std::deque<std::function<void()>> jobs_, parts_;
    bool stopping_ = false;
    unsigned workers_;
    std::vector<std::thread> threads_;
};

}  // namespace ras
