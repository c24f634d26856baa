// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A read's parts run on the work pool, in its plan's order: the handed ones given to the
// calling thread as they are ready (HandQueue) and let go on finishing threads of their own,
// each group's rows counted once all its parts are read, the read's stop watched after each
// part. The first failure of any thread is kept and ends the work: no part begins after it,
// and it is what the read throws.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sdk/sources/parquet/parquet_hand_queue.h"
#include "sdk/sources/parquet/parquet_read_plan.h"
#include "sdk/sources/read_progress.h"

namespace quorvancore::parquet {

class ReadScheduler {
public:
    // What is done with a part (its index in the plan's parts). `read` on a reading thread
    // (a handed part also prepared for its take there); `take` on the calling thread, a
    // handed part at a time as they are ready; `finish` off the calling thread once a part is
    // taken, then `drop` lets it go (with no finishing thread, `finish` alone, after the take).
    struct Work {
        std::function<void(size_t part)> read, take, finish, drop;
        unsigned finishers = 1;
    };

    // `most` threads at most, the calling one among them. With `progress`, the first run()
    // adds each group's rows once its parts are read, and the read ends once it is stopped.
    ReadScheduler(const ReadPlan& plan, unsigned most, ReadProgress* progress);

    // The parts at `todo`'s places, the first `handed` of them handed (all the plan's
    // handed parts, or none); then the first failure
    // rethrown, or ReadCancelled where the read was stopped.
    void run(const std::vector<size_t>& todo, size_t handed, const Work& work);

    // `body` on up to `pieces` threads (and `most`), this one among them; then the first
    // failure rethrown.
    void on_threads(size_t pieces, const std::function<void()>& body);
    // `piece` run unless the read has failed, its failure kept where it is the first (one of
    // memory as the file declaring more than memory holds). False once the read has failed.
    bool guarded(const std::function<void()>& piece);

private:
    void fail(std::exception_ptr e);
    bool failed();
    bool stop_asked();
    void count(size_t part);
    void read_parts(const std::vector<size_t>& todo, const Work& work);
    void run_handing(const std::vector<size_t>& todo, size_t handed, const Work& work);

    const ReadPlan& plan_;
    const unsigned most_;
    ReadProgress* const progress_;
    bool counting_;
    std::unique_ptr<std::atomic<size_t>[]> parts_left_; // per group, on the first run
    std::mutex error_mutex_;
    std::exception_ptr error_;
    std::atomic<bool> stopped_{false};
    std::optional<HandQueue> queue_; // while handed parts are read
    size_t handed_ = 0;              // while handed parts are read
    std::atomic<size_t> next_{0}, next_other_{0};
};

} // namespace quorvancore::parquet
