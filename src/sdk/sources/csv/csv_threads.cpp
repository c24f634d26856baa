// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's threads: how many a read uses, and running its parts on them.
#include "sdk/sources/csv/csv_reader.h"

#include "sdk/sources/work_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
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

// work(0) to work(n - 1), each on a thread of the pool where one can be had (the rest on the
// calling thread). The first failure is raised once all have ended: one escaping a thread, or a
// thread left running when the next could not start, ended the process.
void run_parallel(int n, const std::function<void(int)>& work) {
    if (n <= 0)
        return;
    std::atomic<int> next{0};
    std::mutex failed_lock;
    std::exception_ptr failed;
    // Every part runs, whichever failed before it.
    quorvancore::on_pool(static_cast<size_t>(n), [&] {
        for (int i; (i = next.fetch_add(1)) < n;) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failed_lock);
                if (!failed)
                    failed = std::current_exception();
            }
        }
    });
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace quorvancore::csvnative
