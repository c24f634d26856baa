// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/work_pool.h"

#include <pthread.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/sources/thread_runtime.h"

namespace quorvancore {

namespace {

// The process's threads for work. Never ended: its threads wait idle until the process ends.
class Pool {
public:
    // Room for every thread kept, so that a thread going idle never allocates.
    Pool() { idle_.reserve(MOST); }

    // A thread of the pool, waiting for a crew to run for or a job to run alone.
    struct Slot {
        std::condition_variable wake;
        Crew* crew = nullptr;
        std::function<void()> job;
        int ready = 0; // 1 once its runtime is taken up, -1 where refused
    };

    // An idle thread, or a new one once it has taken up the runtime, set to run for `crew`
    // (`counted` first) or to run `job`; false where none is to be had.
    bool give(Crew* crew, std::function<void()>& job, const std::function<void()>& counted) {
        std::unique_lock lock(mutex_);
        Slot* s = nullptr;
        if (!idle_.empty()) {
            s = idle_.back();
            idle_.pop_back();
        } else {
            if (threads_ >= MOST)
                return false;
            s = new Slot;
            try {
                std::thread([this, s] { serve(s); }).detach();
            } catch (...) { // no thread, or no memory for one
                delete s;
                return false;
            }
            ++threads_;
            s->wake.wait(lock, [s] { return s->ready != 0; });
            if (s->ready < 0) {
                --threads_;
                delete s;
                return false;
            }
        }
        if (counted)
            counted();
        s->crew = crew;
        s->job = std::move(job);
        s->wake.notify_one();
        return true;
    }

private:
    // Far more than work asks at once (a read's readers and finishers, a fill's threads).
    static constexpr size_t MOST = 256;

    void serve(Slot* s) {
        pthread_setname_np(pthread_self(), "qvn-pool"); // how the pool's threads are told apart
        const bool ok = take_up_thread_runtime();
        {
            // Told under the lock: a refused slot is deleted by its starter once it is free.
            std::lock_guard lock(mutex_);
            s->ready = ok ? 1 : -1;
            s->wake.notify_all();
        }
        if (!ok)
            return; // the slot is its starter's to delete
        for (;;) {
            Crew* crew;
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                s->wake.wait(lock, [s] { return s->crew != nullptr || s->job; });
                crew = s->crew;
                job.swap(s->job);
            }
            if (crew) {
                crew->run_body();
            } else {
                job();
                job = nullptr; // what it holds let go before the thread is idle
            }
            // Idle again before the crew is told, so that work given just after the crew's end
            // finds this thread rather than starting another.
            {
                std::lock_guard lock(mutex_);
                s->crew = nullptr;
                idle_.push_back(s);
            }
            if (crew)
                crew->ended(); // the crew may be gone once this returns
        }
    }

    std::mutex mutex_;
    std::vector<Slot*> idle_;
    size_t threads_ = 0;
};

std::atomic<Pool*> the_pool{nullptr};

// A child of fork() has none of its parent's threads: it starts a pool of its own (the
// parent's left as it was, its lock perhaps held).
void forked_child() {
    the_pool.store(new Pool);
}

void make_pool() {
    static const bool made = [] {
        if (!the_pool.load())
            the_pool.store(new Pool);
        pthread_atfork(nullptr, nullptr, forked_child);
        return true;
    }();
    (void)made;
}

Pool& pool() {
    make_pool();
    return *the_pool.load();
}

} // namespace

void* work_pool_handle() {
    return &pool();
}

void use_work_pool(void* handle) {
    the_pool.store(static_cast<Pool*>(handle));
    make_pool();
}

bool on_pool_later(std::function<void()> job) noexcept {
    try {
        return pool().give(nullptr, job, {});
    } catch (...) { // no memory for the pool
        return false;
    }
}

Crew::Crew(size_t want, std::function<void()> body) : body_(std::move(body)) {
    std::function<void()> no_job;
    for (size_t i = 0; i < want; ++i)
        if (!pool().give(this, no_job, [this] {
                std::lock_guard lock(mutex_);
                ++running_;
                ++size_;
            }))
            break;
}

void Crew::run_body() {
    body_();
}

void Crew::ended() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0)
        done_.notify_all();
}

void Crew::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
}

void on_pool(size_t most, const std::function<void()>& body) {
    std::mutex failed_lock;
    std::exception_ptr failed;
    auto guarded = [&] {
        try {
            body();
        } catch (...) {
            std::lock_guard lock(failed_lock);
            if (!failed)
                failed = std::current_exception();
        }
    };
    {
        Crew crew(most > 1 ? most - 1 : 0, guarded);
        guarded();
    }
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace quorvancore
