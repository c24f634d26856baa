// SPDX-License-Identifier: GPL-3.0-or-later
// What a native reader has read so far of a load, and the stop it watches: the loading thread
// hands it to the reader, another thread reads it or stops it whenever it likes. The reader adds
// a block's rows at a time, never per row; relaxed atomics are enough, since nothing is decided
// on the figure. The standard library only: the readers' modules include it.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvancore {

struct ReadProgress {
    // The name the Python capsule that carries it to a reader's module goes by.
    static constexpr const char* CAPSULE = "quorvancore.ReadProgress";

    // Rows read so far; below 0 while no reader that counts has begun.
    int64_t rows() const { return rows_.load(std::memory_order_relaxed); }
    // A reader that counts begins: the figure is known from now on (several reads of one load,
    // its parts, add up).
    void begin() {
        int64_t unknown = -1;
        rows_.compare_exchange_strong(unknown, 0, std::memory_order_relaxed);
    }
    void add(int64_t rows) { rows_.fetch_add(rows, std::memory_order_relaxed); }
    // The reader handed the file to one that does not count: the figure is unknown again.
    void forget() { rows_.store(-1, std::memory_order_relaxed); }

    void stop() { stop_.store(true, std::memory_order_relaxed); }
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> rows_{-1};
    std::atomic<bool> stop_{false};
};

} // namespace quorvancore
