// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The threads the native readers, the Parquet writer and the sort run their work on: started
// when first needed and kept for the next work, each taking up the C++ runtime's per-thread
// state once as it starts (thread_runtime.h). Work takes threads for itself at once, idle ones
// or new ones, and has them until its body returns: it never waits behind other work, so work
// that waits on its own other threads (the Parquet read's takes and finishes) cannot wait on
// itself. Where no thread is to be had (the system refuses one, or memory for its runtime
// state), work gets fewer and the calling thread does more.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

namespace quorvancore {

// Up to `want` of the pool's threads, each running `body` once from now on; the crew's end
// waits for them. The body must not throw.
class Crew {
public:
    Crew(size_t want, std::function<void()> body);
    ~Crew() { wait(); }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // The threads it got.
    size_t size() const { return size_; }
    // Until every thread has run the body.
    void wait();

    // On a pool thread: the body, then the crew told that the thread is done with it.
    void run_body();
    void ended();

private:
    std::function<void()> body_;
    std::mutex mutex_;
    std::condition_variable done_;
    size_t size_ = 0, running_ = 0;
};

// Runs `body` on up to `most` threads at once, this one among them, and then rethrows the
// first failure of any.
void on_pool(size_t most, const std::function<void()>& body);

// Runs `job` once on one of the pool's threads from now on, not waited for; false where no
// thread is to be had (the job then not run). The job must not throw.
bool on_pool_later(std::function<void()> job) noexcept;

// The pool this copy of the code hands work to, and another copy's to hand work to instead
// (each native module links a copy; sharing one pool keeps their threads to one set). Taken
// before any work of this copy runs.
void* work_pool_handle();
void use_work_pool(void* handle);

} // namespace quorvancore
