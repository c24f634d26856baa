// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_read_scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <new>
#include <utility>

#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/thread_runtime.h"
#include "sdk/sources/work_pool.h"

namespace quorvancore::parquet {

namespace {

// Each taken part finished and let go on threads of their own while the next are taken:
// giving its pages back holds the memory map's lock, and would else wait for the last take.
class Finisher {
public:
    Finisher(const ReadScheduler::Work& work, HandQueue& queue) : work_(work), queue_(queue) {
        threads_.emplace(work.finishers, [this] { run(); });
    }
    ~Finisher() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        threads_.reset();
    }
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;

    size_t threads() const { return threads_->size(); }
    void let_go(size_t part) {
        if (threads() == 0) {
            work_.finish(part); // no thread: let go with the others after the read
            return;
        }
        {
            std::lock_guard lock(mutex_);
            spent_.push_back(part);
        }
        wake_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !spent_.empty() || done_; });
            if (spent_.empty())
                return;
            const size_t t = spent_.back();
            spent_.pop_back();
            lock.unlock();
            work_.finish(t);
            work_.drop(t);
            queue_.let_go();
        }
    }

    const ReadScheduler::Work& work_;
    HandQueue& queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<size_t> spent_;
    bool done_ = false;
    std::optional<Crew> threads_;
};

} // namespace

ReadScheduler::ReadScheduler(const ReadPlan& plan, unsigned most, ReadProgress* progress)
    : plan_(plan), most_(most), progress_(progress), counting_(progress != nullptr),
      parts_left_(new std::atomic<size_t>[plan.groups()]) {
    for (size_t g = 0; g < plan.groups(); ++g)
        parts_left_[g].store(0, std::memory_order_relaxed);
    for (size_t t = 0; t < plan.parts().size(); ++t)
        parts_left_[plan.group_of(t)].fetch_add(1, std::memory_order_relaxed);
    if (progress_)
        progress_->begin();
}

void ReadScheduler::fail(std::exception_ptr e) {
    {
        std::lock_guard lock(error_mutex_);
        if (!error_)
            error_ = std::move(e);
    }
    if (queue_)
        queue_->fail();
}

bool ReadScheduler::failed() {
    std::lock_guard lock(error_mutex_);
    return error_ != nullptr;
}

bool ReadScheduler::guarded(const std::function<void()>& piece) {
    if (failed())
        return false;
    try {
        piece();
    } catch (const std::bad_alloc&) {
        fail(std::make_exception_ptr(
            ParquetError("The Parquet file declares more data than memory can hold")));
    } catch (...) {
        fail(std::current_exception());
    }
    return true;
}

// Whether the read is to stop; the calling thread, waiting for handed parts, goes on.
bool ReadScheduler::stop_asked() {
    if (!progress_ || !progress_->stopped())
        return false;
    stopped_ = true;
    if (queue_)
        queue_->stop();
    return true;
}

// A group's rows, once the last of its parts is read on the first run.
void ReadScheduler::count(size_t part) {
    const size_t g = plan_.group_of(part);
    if (counting_ && parts_left_[g].fetch_sub(1, std::memory_order_relaxed) == 1)
        progress_->add(plan_.starts()[g + 1] - plan_.starts()[g]);
}

void ReadScheduler::on_threads(size_t pieces, const std::function<void()>& body) {
    on_pool(std::min<size_t>(most_, pieces), body);
    std::lock_guard lock(error_mutex_);
    if (error_)
        std::rethrow_exception(error_);
}

// A reading thread: parts in turn until none is left or the read fails or stops.
void ReadScheduler::read_parts(const std::vector<size_t>& todo, const Work& work) {
    if (!take_up_thread_runtime()) {
        fail(std::make_exception_ptr(std::bad_alloc())); // made without throwing
        return;
    }
    const size_t handed = handed_;
    for (;;) {
        const size_t k = handed ? queue_->claim(next_other_, todo.size()) : next_.fetch_add(1);
        if (k >= todo.size())
            return;
        const size_t t = todo[k];
        if (!guarded([&] {
                work.read(t);
                count(t);
                if (k < handed)
                    queue_->ready(t);
            }))
            return;
        if (stop_asked())
            return;
    }
}

// The calling thread takes the handed parts as they come, the others reading meanwhile;
// without another thread it reads them all first.
void ReadScheduler::run_handing(const std::vector<size_t>& todo, size_t handed, const Work& work) {
    queue_.emplace(handed);
    next_other_ = handed;
    Finisher finisher(work, *queue_);
    // Bounded only where parts are let go as they are taken, by other threads than the ones
    // reading: else a reader waiting for room would wait for itself.
    if (finisher.threads() > 0)
        queue_->bound(std::max<size_t>(2, most_ / 2));
    handed_ = handed;
    Crew readers(std::min<size_t>(most_, todo.size()), [&] { read_parts(todo, work); });
    if (readers.size() == 0) {
        queue_->bound(SIZE_MAX);
        read_parts(todo, work);
    }
    for (size_t taken = 0; taken < handed; ++taken) {
        size_t t = 0;
        if (!queue_->take(t))
            break; // failed, or stopped with nothing more to come
        bool took = false;
        if (!guarded([&] {
                work.take(t);
                took = true;
            }))
            break;
        // A part whose take failed has made what it allocated itself.
        if (took)
            finisher.let_go(t);
    }
    readers.wait();
    handed_ = 0;
}

void ReadScheduler::run(const std::vector<size_t>& todo, size_t handed, const Work& work) {
    if (handed > 0) {
        run_handing(todo, handed, work);
    } else {
        next_ = 0;
        on_pool(std::min<size_t>(most_, todo.size()), [&] { read_parts(todo, work); });
    }
    counting_ = false;
    {
        std::lock_guard lock(error_mutex_);
        if (error_)
            std::rethrow_exception(error_);
    }
    if (stopped_)
        throw ReadCancelled();
}

} // namespace quorvancore::parquet
