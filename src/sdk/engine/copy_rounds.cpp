// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/engine/copy_rounds.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvancore {

namespace {

// One call's rounds. Tasks are handed out by one ticket counter across all rounds, and a round
// opens once every task of the one before has ended (not once every thread has come by): on a
// busy machine a thread that is not yet running holds nothing up. Shared with the pool's
// threads, which may still hold it after the call returned; they then only find it finished.
// The caller's tasks and hooks may be gone as soon as a round's count is full: a thread past
// its task reads only what the job owns, such as the rounds' sizes.
struct Job {
    std::vector<CopyTasks*> rounds;
    std::vector<size_t> sizes; // the rounds' sizes, read after their tasks may be gone
    std::vector<size_t> ends;  // tickets below ends[r] belong to rounds up to r
    std::vector<std::atomic<size_t>> done;
    std::atomic<size_t> ticket{0};
    std::atomic<size_t> open{0}; // rounds below and at `open` may run; all ended at rounds.size()
    const CopyRoundHooks* hooks = nullptr;
    std::exception_ptr error;
    std::mutex error_lock;
    std::atomic<bool> failed{false};

    explicit Job(std::vector<CopyTasks*> r) : rounds(std::move(r)), done(rounds.size()) {
        size_t sum = 0;
        for (CopyTasks* t : rounds) {
            sizes.push_back(t->size());
            ends.push_back(sum += t->size());
        }
    }
    size_t last() const { return rounds.size() - 1; }

    void fail() {
        const std::lock_guard<std::mutex> hold(error_lock);
        if (!error)
            error = std::current_exception();
        failed = true;
    }
    void hook(const std::function<void()>& fn) {
        if (!fn || failed)
            return;
        try {
            fn();
        } catch (...) {
            fail();
        }
    }
    void wait_open(size_t r) {
        for (size_t at = open.load(); at < r; at = open.load())
            open.wait(at);
    }
    void ended(size_t r) {
        const size_t counted = done[r].fetch_add(1) + 1;
        if (void (*probe)(size_t) = CopyRoundsProbe::after_count.load(std::memory_order_relaxed))
            probe(counted);
        if (counted != sizes[r])
            return;
        if (r + 1 == last())
            hook(hooks->before_last); // nothing of the last round has begun yet
        open = r + 1;
        open.notify_all();
    }
    // Takes tasks until none is left; the caller also runs its work beside the last round and
    // waits for every task to end.
    void work(bool caller) {
        bool beside_ran = !caller;
        const size_t total = ends.back();
        for (size_t t = ticket++; t < total; t = ticket++) {
            const size_t r =
                static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), t) - ends.begin());
            if (r == last() && !beside_ran) {
                wait_open(r);
                hook(hooks->beside_last);
                beside_ran = true;
            }
            wait_open(r);
            if (!failed) { // the rest is skipped, but still counted as ended
                try {
                    (*rounds[r])[t - (r ? ends[r - 1] : 0)]();
                } catch (...) {
                    fail();
                }
            }
            ended(r);
        }
        if (!caller)
            return;
        if (!beside_ran) {
            wait_open(last());
            hook(hooks->beside_last);
        }
        wait_open(rounds.size());
    }
};

// Copy threads kept for the life of the process: starting threads is a good part of a round's
// time when the machine is busy. Never destroyed, as its threads are never joined.
struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> waiting; // one entry per thread asked to help
    size_t threads = 0;

    void serve() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [this] { return !waiting.empty(); });
                job = std::move(waiting.front());
                waiting.pop_front();
            }
            job->work(false);
        }
    }

    // Asks up to `helpers` threads to take tasks of `job`, starting those missing.
    void help(const std::shared_ptr<Job>& job, size_t helpers) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            while (threads < helpers) {
                try {
                    std::thread(&Pool::serve, this).detach();
                } catch (const std::system_error&) {
                    break; // fewer threads than asked for: the caller takes what is left
                }
                ++threads;
            }
            for (size_t i = 0; i < std::min(helpers, threads); ++i)
                waiting.push_back(job);
        }
        wake.notify_all();
    }
};

Pool* the_pool = nullptr;
std::once_flag pool_made;

Pool& pool() {
    std::call_once(pool_made, [] {
        the_pool = new Pool;
        // A forked child has none of the threads: it starts its own.
        pthread_atfork(nullptr, nullptr, [] { the_pool = new Pool; });
    });
    return *the_pool;
}

} // namespace

void run_copy_rounds(std::initializer_list<CopyTasks*> rounds, const CopyRoundHooks& hooks) {
    std::vector<CopyTasks*> todo;
    size_t most = 0;
    for (CopyTasks* r : rounds)
        if (r && !r->empty()) {
            todo.push_back(r);
            most = std::max(most, r->size());
        }
    if (todo.empty()) {
        Job none({});
        none.hooks = &hooks;
        none.hook(hooks.before_last);
        none.hook(hooks.beside_last);
        if (none.error)
            std::rethrow_exception(none.error);
        return;
    }
    auto job = std::make_shared<Job>(std::move(todo));
    job->hooks = &hooks;
    if (job->last() == 0)
        job->hook(hooks.before_last);
    const size_t workers =
        std::min<size_t>({most, 8, std::max(1u, std::thread::hardware_concurrency())});
    if (workers > 1)
        pool().help(job, workers - 1);
    job->work(true);
    if (job->error)
        std::rethrow_exception(job->error);
}

} // namespace quorvancore
