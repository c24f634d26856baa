// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's threads: how many a read uses, and running its parts on them.
#include "sdk/sources/csv/csv_reader.h"

#include "sdk/sources/thread_runtime.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvancore::csvnative {

int thread_count(const Options& opt, size_t bytes) {
    if (opt.threads > 0)
        return opt.threads;
    const int t = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // Below about a megabyte a thread costs more than it saves.
    const size_t useful = bytes / (1 << 20) + 1;
    return static_cast<int>(std::min<size_t>(t, useful));
}

// work(0) to work(n - 1), each on a thread of its own where one can be had (the rest on the
// calling thread). The first failure is raised once all have ended: one escaping a thread, or a
// thread left running when the next could not start, ended the process.
void run_parallel(int n, const std::function<void(int)>& work) {
    std::mutex failed_lock;
    std::exception_ptr failed;
    auto guarded = [&](int i) {
        try {
            work(i);
        } catch (...) {
            std::lock_guard lock(failed_lock);
            if (!failed)
                failed = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    // A thread that could not take up the runtime (memory refused just then) leaves its part to
    // the calling thread, as one that could not be started does.
    std::unique_ptr<std::atomic<bool>[]> refused;
    int started = 1;
    try {
        refused.reset(new std::atomic<bool>[static_cast<size_t>(std::max(n, 1))] {});
        pool.reserve(std::max(n - 1, 0));
        for (; started < n; ++started)
            pool.emplace_back([&, i = started] {
                if (quorvancore::take_up_thread_runtime())
                    guarded(i);
                else
                    refused[static_cast<size_t>(i)] = true;
            });
    } catch (const std::exception&) {
        // no more threads: the calling thread does the rest
    }
    if (n > 0)
        guarded(0);
    for (int i = started; i < n; ++i)
        guarded(i);
    for (auto& t : pool)
        t.join();
    for (int i = 1; i < started; ++i)
        if (refused[static_cast<size_t>(i)])
            guarded(i);
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace quorvancore::csvnative
