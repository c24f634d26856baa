// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The handed parts of a read between the threads that read them and the calling thread that
// takes them: a small queue with its own lock, bounded in the parts read and not yet let go
// while some wait to be taken. Read far ahead of the takes, the waiting parts' values were a
// quarter of a read's peak, and pages were faulted afresh for every one.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quorvancore::parquet {

class HandQueue {
public:
    // The first `handed` places of the read's order are the handed parts.
    explicit HandQueue(size_t handed) : handed_(handed) {}

    // At most `most` handed parts read and not let go while some are ready: past that a
    // reading thread reads the other parts, or waits.
    void bound(size_t most) {
        std::lock_guard lock(mutex_);
        most_alive_ = most;
    }

    // A reading thread's next place in the order: the next handed part's where there is room,
    // else the next of the others from `next_other`, below `end`; SIZE_MAX once none is left
    // or the read has failed or stopped.
    size_t claim(std::atomic<size_t>& next_other, size_t end) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (failed_ || stopped_)
                return SIZE_MAX;
            // Past the bound only while none is ready: the calling thread would else wait,
            // as it did on a loaded machine where each part took longer to read.
            if (next_handed_ < handed_ && (alive_ < most_alive_ || ready_.empty())) {
                ++alive_;
                return next_handed_++;
            }
            const size_t k = next_other.fetch_add(1);
            if (k < end)
                return k;
            if (next_handed_ >= handed_)
                return SIZE_MAX;
            wake_.wait(lock);
        }
    }

    // A handed part read and prepared, for the calling thread to take.
    void ready(size_t part) {
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(part);
        }
        wake_.notify_all();
    }

    // The calling thread's next part to take, waiting for one; false once the read has
    // failed, or stopped with none ready.
    bool take(size_t& part) {
        bool none_ready = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !ready_.empty() || failed_ || stopped_; });
            if (failed_ || ready_.empty())
                return false;
            part = ready_.back();
            ready_.pop_back();
            none_ready = ready_.empty();
        }
        if (none_ready)
            wake_.notify_all(); // a reader waiting for room may read the next one now
        return true;
    }

    // A taken part let go: room for another.
    void let_go() {
        {
            std::lock_guard lock(mutex_);
            --alive_;
        }
        wake_.notify_all();
    }

    // The read has failed, or is asked to stop: every thread waiting here goes on.
    void fail() { close(failed_); }
    void stop() { close(stopped_); }

private:
    void close(bool& flag) {
        {
            std::lock_guard lock(mutex_);
            flag = true;
        }
        wake_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<size_t> ready_;
    const size_t handed_;
    size_t next_handed_ = 0, alive_ = 0, most_alive_ = SIZE_MAX;
    bool failed_ = false, stopped_ = false;
};

} // namespace quorvancore::parquet
