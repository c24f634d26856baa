// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/engine/copy_rounds.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvancore {

void run_copy_rounds(std::initializer_list<CopyTasks*> rounds, const CopyRoundHooks& hooks) {
    std::vector<CopyTasks*> todo;
    size_t most = 0;
    for (CopyTasks* r : rounds)
        if (r && !r->empty()) {
            todo.push_back(r);
            most = std::max(most, r->size());
        }
    std::exception_ptr error;
    std::mutex error_lock;
    std::atomic<bool> failed{false};
    const auto fail = [&] {
        const std::lock_guard<std::mutex> hold(error_lock);
        if (!error)
            error = std::current_exception();
        failed = true;
    };
    const auto hook = [&](const std::function<void()>& fn) {
        if (!fn || failed)
            return;
        try {
            fn();
        } catch (...) {
            fail();
        }
    };
    if (todo.empty()) {
        hook(hooks.before_last);
        hook(hooks.beside_last);
        if (error)
            std::rethrow_exception(error);
        return;
    }
    const size_t last = todo.size() - 1;
    if (last == 0)
        hook(hooks.before_last);
    const size_t workers =
        std::min<size_t>({most, 8, std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::atomic<size_t>> next(todo.size());
    size_t ended = 0; // rounds ended; touched by the barrier's completion alone
    const auto round_ended = [&]() noexcept {
        if (++ended == last)
            hook(hooks.before_last);
    };
    std::barrier<decltype(round_ended)> round_done(static_cast<std::ptrdiff_t>(workers),
                                                   round_ended);
    const auto work = [&](bool caller) {
        for (size_t r = 0; r < todo.size(); ++r) {
            if (caller && r == last)
                hook(hooks.beside_last);
            CopyTasks& tasks = *todo[r];
            for (size_t i = next[r]++; i < tasks.size(); i = next[r]++) {
                if (failed)
                    continue; // the rest is skipped, but every thread still meets the barrier
                try {
                    tasks[i]();
                } catch (...) {
                    fail();
                }
            }
            if (r < last)
                round_done.arrive_and_wait();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (size_t t = 1; t < workers; ++t) {
        try {
            threads.emplace_back(work, false);
        } catch (const std::system_error&) {
            // Fewer threads than counted on: those missing leave the barrier's count.
            for (size_t missing = t; missing < workers; ++missing)
                round_done.arrive_and_drop();
            break;
        }
    }
    work(true);
    for (std::thread& t : threads)
        t.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace quorvancore
