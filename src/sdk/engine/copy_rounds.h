// SPDX-License-Identifier: GPL-3.0-or-later
// Rounds of copy tasks on a few threads, each round once every task of the one before has
// ended. The calling thread takes part; the other threads are kept for later calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <vector>

namespace quorvancore {

using CopyTasks = std::vector<std::function<void()>>;

struct CopyRoundHooks {
    // On one thread once every round but the last has ended, before the last begins: where
    // what the earlier rounds measured is sized.
    std::function<void()> before_last;
    // On the calling thread while the other threads run the last round; the calling thread
    // then joins that round. Runs only when nothing before it failed.
    std::function<void()> beside_last;
};

// Tests only: runs on a thread that has just counted its task ended (the round's count so far),
// before it reads anything else, so a test can hold a thread there while the call returns.
struct CopyRoundsProbe {
    inline static std::atomic<void (*)(size_t counted)> after_count{nullptr};
};

// Runs the rounds (empty ones are skipped). A task or hook that throws stops every task not yet
// begun and every later hook; the first exception reaches the caller once every task begun ended.
void run_copy_rounds(std::initializer_list<CopyTasks*> rounds, const CopyRoundHooks& hooks = {});

} // namespace quorvancore
