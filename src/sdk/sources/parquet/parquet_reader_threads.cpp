// SPDX-License-Identifier: GPL-3.0-or-later
// ParquetFile::read: the chosen column chunks shared out to several threads, the handed ones
// given to the caller as they come, and the row groups' parts joined per leaf.
#include "sdk/sources/parquet/parquet_reader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/thread_runtime.h"

namespace quorvancore::parquet {

namespace {

// The place asked for, where the leaf allows it.
Place allowed(Place asked, const LeafColumn& l, bool can_hand) {
    if (l.max_rep != 0)
        return Place::NONE;
    switch (asked) {
    case Place::HANDED:
        return can_hand && l.max_def <= 1 ? asked : Place::NONE;
    case Place::VALUES:
        return l.max_def == 0 && value_width(l.type, l.type_length) > 0 ? asked : Place::NONE;
    case Place::SPREAD:
        return l.max_def == 1 && (l.type == Physical::DOUBLE || l.type == Physical::FLOAT ||
                                  l.type == Physical::INT64)
                   ? asked
                   : Place::NONE;
    case Place::DICT_ROWS:
        return l.max_def <= 1 && l.type == Physical::BYTE_ARRAY ? asked : Place::NONE;
    case Place::NONE:
        break;
    }
    return Place::NONE;
}

} // namespace

std::vector<ColumnData> ParquetFile::read(const std::vector<int>& leaves,
                                          const std::vector<int>& groups, int threads,
                                          const std::vector<Place>& asked, ReadProgress* progress,
                                          const Handover* handover,
                                          const std::vector<uint8_t*>& into) const {
    for (int l : leaves)
        if (l < 0 || size_t(l) >= leaves_.size())
            throw ParquetError("No such column in the Parquet file");
    for (int g : groups)
        if (g < 0 || size_t(g) >= meta_.row_groups.size())
            throw ParquetError("No such row group in the Parquet file");
    if ((!asked.empty() && asked.size() != leaves.size()) ||
        (!into.empty() && into.size() != leaves.size()))
        throw ParquetError("One place per column is needed");
    // Each chosen group's first row among them; the last entry is the rows in all.
    std::vector<int64_t> starts(groups.size() + 1, 0);
    for (size_t g = 0; g < groups.size(); ++g)
        starts[g + 1] = starts[g] + meta_.row_groups[size_t(groups[g])].num_rows;
    std::vector<ColumnData> out(leaves.size());
    ReadBudget budget;
    std::vector<Place> places(leaves.size(), Place::NONE);
    std::vector<uint8_t*> base(leaves.size(), nullptr); // where each leaf's placed values go
    auto place_size = [&](size_t li) {
        const LeafColumn& l = leaves_[size_t(leaves[li])];
        return places[li] == Place::DICT_ROWS ? sizeof(uint32_t)
                                              : size_t(value_width(l.type, l.type_length));
    };
    for (size_t li = 0; li < asked.size(); ++li) {
        places[li] = allowed(asked[li], leaves_[size_t(leaves[li])], handover != nullptr);
        if (places[li] == Place::NONE)
            continue;
        out[li].place = places[li];
        if (places[li] == Place::HANDED)
            continue;
        const uint64_t bytes = uint64_t(starts.back()) * place_size(li);
        budget.take(bytes);
        const bool theirs = !into.empty() && into[li] &&
                            (places[li] == Place::VALUES || places[li] == Place::SPREAD);
        if (!theirs)
            out[li].placed = big_buffer(size_t(bytes));
        base[li] = theirs ? into[li] : out[li].placed.get();
        out[li].placed_bytes = size_t(bytes);
    }
    const unsigned most =
        threads > 0 ? unsigned(threads) : std::max(1u, std::thread::hardware_concurrency());
    // Each chunk read whole, or a large chunk of a flat column as runs of its pages, so that a
    // file of a few large row groups still has work for every thread: about four parts a
    // thread, a megabyte at least. Its pages are found by walking their headers, chunks on
    // several threads; a chunk not cut is read whole, which tells what is wrong with it.
    const size_t chunks = leaves.size() * groups.size();
    auto meta_of = [&](size_t c) -> const ColumnMeta& {
        return *meta_.row_groups[size_t(groups[c % groups.size()])]
                    .columns[size_t(leaves[c / groups.size()])]
                    .meta;
    };
    std::vector<std::vector<PageRun>> runs(chunks);
    if (most > 1) {
        int64_t all = 0;
        for (size_t c = 0; c < chunks; ++c)
            all += std::clamp<int64_t>(meta_of(c).total_compressed_size, 0, int64_t(1) << 40);
        const int64_t target = std::max<int64_t>(int64_t(1) << 20, all / (4 * int64_t(most)));
        std::vector<size_t> large;
        for (size_t c = 0; c < chunks; ++c)
            if (leaves_[size_t(leaves[c / groups.size()])].max_rep == 0 &&
                meta_of(c).total_compressed_size >= 2 * target)
                large.push_back(c);
        std::atomic<size_t> next_large{0};
        auto walk = [&] {
            for (size_t k; (k = next_large.fetch_add(1)) < large.size();) {
                const size_t c = large[k];
                try {
                    runs[c] =
                        page_runs(groups[c % groups.size()], leaves[c / groups.size()], target);
                } catch (...) {
                    runs[c].clear();
                }
            }
        };
        std::vector<std::thread> pool;
        try {
            for (size_t i = 1; i < std::min<size_t>(most, large.size()); ++i)
                pool.emplace_back(walk);
        } catch (const std::system_error&) {
        }
        walk();
        for (std::thread& th : pool)
            th.join();
    }
    // The parts in the chunks' order, each chunk's from first_part[chunk] on.
    struct Part {
        size_t chunk;
        const PageRun* run; // none: the whole chunk
    };
    std::vector<Part> part_of;
    std::vector<size_t> first_part(chunks + 1, 0);
    for (size_t c = 0; c < chunks; ++c) {
        first_part[c] = part_of.size();
        if (runs[c].empty())
            part_of.push_back({c, nullptr});
        for (const PageRun& r : runs[c])
            part_of.push_back({c, &r});
    }
    first_part[chunks] = part_of.size();
    const size_t tasks = part_of.size();
    auto leaf_of = [&](size_t t) { return part_of[t].chunk / groups.size(); };
    auto group_of = [&](size_t t) { return part_of[t].chunk % groups.size(); };
    // A leaf's parts, all its groups', in order.
    auto parts_of_leaf = [&](size_t li) {
        return std::pair(first_part[li * groups.size()], first_part[(li + 1) * groups.size()]);
    };
    std::vector<ColumnData> parts(tasks);
    // What each chunk's mapped buffers ask for at most (its bytes as read, and the text of a
    // chunk not placed), expected until the chunk is read, so that the blocks of chunks let go
    // serve those still to read, and go back once none are left.
    auto share = [&](size_t t) {
        const size_t li = leaf_of(t);
        const ColumnMeta& cm = meta_of(part_of[t].chunk);
        const PageRun* r = part_of[t].run;
        auto held = [](int64_t v) { return uint64_t(std::clamp<int64_t>(v, 0, int64_t(1) << 40)); };
        const bool text = leaves_[size_t(leaves[li])].type == Physical::BYTE_ARRAY &&
                          (places[li] == Place::NONE || places[li] == Place::HANDED);
        if (r)
            return held(r->dict_bytes + r->bytes) +
                   (text ? held(r->unpacked) + held(r->rows) * 8 : 0);
        return held(cm.total_compressed_size) +
               (text ? held(cm.total_uncompressed_size) + held(cm.num_values) * 8 : 0);
    };
    struct Expected {
        uint64_t all = 0;
        bool large = false;
        std::atomic<uint64_t> read{0};
        std::vector<uint8_t> done;
        ~Expected() { expect_end(all - read.load(), large); }
        void chunk_read(size_t t, uint64_t bytes) {
            if (done[t])
                return; // read again: counted the first time
            done[t] = 1;
            read.fetch_add(bytes);
            expect_less(bytes);
        }
    } expected;
    expected.done.assign(tasks, 0);
    for (size_t t = 0; t < tasks; ++t)
        expected.all += share(t);
    expected.large = expect_memory(expected.all, budget.left());
    // Leaves found to have a page DICT_ROWS cannot place: their chunks read placed are read
    // again as NONE.
    std::vector<std::atomic<bool>> unplaced(leaves.size());
    std::vector<uint8_t> read_placed(tasks, 0);
    std::atomic<size_t> next{0};
    std::exception_ptr error;
    std::mutex error_mutex;
    // Handed chunks read and prepared, waiting for the calling thread; it is woken by each,
    // and by a failure.
    std::vector<size_t> ready;
    std::condition_variable wake;
    // One piece of the work, unless another has failed; the first failure is kept. False once
    // one has failed, so the thread stops.
    auto guarded = [&](const auto& piece) {
        {
            std::lock_guard lock(error_mutex);
            if (error)
                return false;
        }
        try {
            piece();
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(error_mutex);
            if (!error)
                error = std::make_exception_ptr(
                    ParquetError("The Parquet file declares more data than memory can hold"));
        } catch (...) {
            std::lock_guard lock(error_mutex);
            if (!error)
                error = std::current_exception();
        }
        wake.notify_all();
        return true;
    };
    // Handed chunks first, a row group at a time, so that the calling thread has work early
    // and the row groups' text comes to it in order while the rest is read; then the others
    // row group by row group too, so that whole groups are read while the rest wait: what is
    // read so far can be counted in rows.
    std::vector<size_t> todo;
    todo.reserve(tasks);
    auto add_parts = [&](size_t c) {
        for (size_t t = first_part[c]; t < first_part[c + 1]; ++t)
            todo.push_back(t);
    };
    for (size_t gi = 0; gi < groups.size(); ++gi)
        for (size_t li = 0; li < leaves.size(); ++li)
            if (places[li] == Place::HANDED)
                add_parts(li * groups.size() + gi);
    const size_t handed = todo.size();
    for (size_t k = 0; k < chunks; ++k) {
        const size_t c = k % leaves.size() * groups.size() + k / leaves.size();
        if (places[c / groups.size()] != Place::HANDED)
            add_parts(c);
    }
    // Per group, its chunks still to read on the first pass; the pass that reads some again
    // counts nothing.
    std::unique_ptr<std::atomic<size_t>[]> chunks_left(new std::atomic<size_t>[groups.size()]);
    for (size_t g = 0; g < groups.size(); ++g)
        chunks_left[g].store(0, std::memory_order_relaxed);
    for (size_t t = 0; t < tasks; ++t)
        chunks_left[group_of(t)].fetch_add(1, std::memory_order_relaxed);
    bool counting = progress != nullptr;
    std::atomic<bool> stopped{false};
    if (progress)
        progress->begin();
    // Whether the read is to stop; the calling thread, waiting for handed chunks, is woken.
    auto stop_asked = [&] {
        if (!progress || !progress->stopped())
            return false;
        {
            std::lock_guard lock(error_mutex);
            stopped = true;
        }
        wake.notify_all();
        return true;
    };
    // Handed chunks read and not yet let go, at most `most_alive` while some are ready for
    // the calling thread to take: past that a reading thread reads the other chunks, or
    // waits. Read far ahead of the takes, the waiting chunks' values were a quarter of the
    // read's peak and pages faulted afresh for every one.
    size_t alive = 0, most_alive = SIZE_MAX, next_handed = 0;
    bool handing = false; // the first pass, with handed chunks; the second reads as any other
    std::atomic<size_t> next_other{handed};
    auto claim = [&]() -> size_t {
        std::unique_lock lock(error_mutex);
        for (;;) {
            if (error || stopped)
                return SIZE_MAX;
            // Past the bound only while none is ready: the calling thread would else wait,
            // as it did on a loaded machine where each chunk took longer to read.
            if (next_handed < handed && (alive < most_alive || ready.empty())) {
                ++alive;
                return next_handed++;
            }
            const size_t k = next_other.fetch_add(1);
            if (k < todo.size())
                return k;
            if (next_handed >= handed)
                return SIZE_MAX;
            wake.wait(lock);
        }
    };
    auto let_go_handed = [&] {
        {
            std::lock_guard lock(error_mutex);
            --alive;
        }
        wake.notify_all();
    };
    auto work = [&] {
        if (!quorvancore::take_up_thread_runtime()) {
            {
                std::lock_guard lock(error_mutex);
                if (!error) // made without throwing
                    error = std::make_exception_ptr(std::bad_alloc());
            }
            wake.notify_all();
            return;
        }
        for (;;) {
            const size_t k = handing ? claim() : next.fetch_add(1);
            if (k >= todo.size())
                return;
            const size_t t = todo[k], li = leaf_of(t), gi = group_of(t);
            const PageRun* run = part_of[t].run;
            if (places[li] == Place::HANDED) {
                if (!guarded([&] {
                        parts[t] =
                            read_chunk(groups[gi], leaves[li], Place::NONE, nullptr, budget, run);
                        expected.chunk_read(t, share(t));
                        handover->prepare(li, gi, parts[t]);
                        if (counting &&
                            chunks_left[gi].fetch_sub(1, std::memory_order_relaxed) == 1)
                            progress->add(starts[gi + 1] - starts[gi]);
                        std::lock_guard lock(error_mutex);
                        ready.push_back(t);
                    }))
                    return;
                wake.notify_all();
                if (stop_asked())
                    return;
                continue;
            }
            if (!guarded([&] {
                    const Place place = unplaced[li] ? Place::NONE : places[li];
                    uint8_t* at = place == Place::NONE
                                      ? nullptr
                                      : base[li] + size_t(starts[gi] + (run ? run->first_row : 0)) *
                                                       place_size(li);
                    read_placed[t] = place != Place::NONE;
                    try {
                        parts[t] = read_chunk(groups[gi], leaves[li], place, at, budget, run);
                        expected.chunk_read(t, share(t));
                    } catch (const NotPlaced&) {
                        unplaced[li] = true;
                    }
                    if (counting && chunks_left[gi].fetch_sub(1, std::memory_order_relaxed) == 1)
                        progress->add(starts[gi + 1] - starts[gi]);
                }))
                return;
            if (stop_asked())
                return;
        }
    };
    // Runs `body` on as many threads as there are pieces of work, up to `most`, this one
    // among them; then hands on the first failure.
    auto on_threads = [&](size_t pieces, const auto& body) {
        std::vector<std::thread> pool;
        try {
            for (size_t i = 1; i < std::min<size_t>(most, pieces); ++i)
                pool.emplace_back(body);
        } catch (const std::system_error&) {
            // Fewer threads than asked: the ones running share the work.
        }
        body();
        for (std::thread& t : pool)
            t.join();
        if (error)
            std::rethrow_exception(error);
    };
    auto run_todo = [&] {
        next = 0;
        on_threads(todo.size(), work);
        if (stopped)
            throw ReadCancelled();
    };
    // The calling thread takes the handed chunks as they come, the others reading meanwhile;
    // without another thread it reads them all first.
    auto run_handing = [&] {
        // Each taken chunk finished and let go on threads of their own while the next are
        // taken: giving its pages back holds the memory map's lock, and would else wait for
        // the last take.
        struct Finisher {
            Finisher(std::vector<ColumnData>& p, const Handover& h, const std::vector<Part>& of,
                     size_t g, std::function<void()> gone)
                : parts(p), handover(h), part_of(of), groups(g), gone(std::move(gone)) {}
            std::vector<ColumnData>& parts;
            const Handover& handover;
            const std::vector<Part>& part_of;
            const size_t groups;
            const std::function<void()> gone;
            std::mutex mutex;
            std::condition_variable wake;
            std::vector<size_t> spent;
            bool done = false;
            std::vector<std::thread> threads;
            void finish(size_t t) {
                if (handover.finish)
                    handover.finish(part_of[t].chunk / groups, part_of[t].chunk % groups, parts[t]);
            }
            void run() {
                // What it runs raises nothing: it goes on where the runtime is not to be had.
                (void)quorvancore::take_up_thread_runtime();
                for (;;) {
                    std::unique_lock lock(mutex);
                    wake.wait(lock, [&] { return !spent.empty() || done; });
                    if (spent.empty())
                        return;
                    const size_t t = spent.back();
                    spent.pop_back();
                    lock.unlock();
                    finish(t);
                    parts[t] = ColumnData();
                    gone();
                }
            }
            void let_go(size_t t) {
                if (threads.empty()) {
                    finish(t); // no thread: let go with the others after the read
                    return;
                }
                {
                    std::lock_guard lock(mutex);
                    spent.push_back(t);
                }
                wake.notify_one();
            }
            ~Finisher() {
                {
                    std::lock_guard lock(mutex);
                    done = true;
                }
                wake.notify_all();
                for (std::thread& th : threads)
                    th.join();
            }
        } finisher(parts, *handover, part_of, groups.size(), let_go_handed);
        try {
            const unsigned n = handover->finish ? std::clamp(most / 4, 1u, 3u) : 1u;
            for (unsigned i = 0; i < n; ++i)
                finisher.threads.emplace_back([&finisher] { finisher.run(); });
        } catch (const std::system_error&) {
        }
        // Bounded only where chunks are let go as they are taken, by other threads than the
        // ones reading: else a reader waiting for room would wait for itself.
        if (!finisher.threads.empty())
            most_alive = std::max<size_t>(2, most / 2);
        handing = true;
        std::vector<std::thread> pool;
        try {
            for (size_t i = 0; i < std::min<size_t>(most, todo.size()); ++i)
                pool.emplace_back(work);
        } catch (const std::system_error&) {
        }
        if (pool.empty()) {
            most_alive = SIZE_MAX;
            work();
        }
        for (size_t taken = 0; taken < handed; ++taken) {
            size_t t = 0;
            bool none_ready = false;
            {
                std::unique_lock lock(error_mutex);
                wake.wait(lock, [&] { return !ready.empty() || error || stopped; });
                if (error || ready.empty())
                    break; // failed, or stopped with nothing more to come
                t = ready.back();
                ready.pop_back();
                none_ready = ready.empty();
            }
            if (none_ready)
                wake.notify_all(); // a reader waiting for room may read the next one now
            const size_t li = leaf_of(t);
            out[li].num_levels += parts[t].num_levels;
            bool took = false;
            if (!guarded([&] {
                    handover->take(li, group_of(t), parts[t]);
                    took = true;
                }))
                break;
            // A part whose take failed has made what it allocated itself.
            if (took)
                finisher.let_go(t);
        }
        for (std::thread& th : pool)
            th.join();
        handing = false;
        if (error)
            std::rethrow_exception(error);
        if (stopped)
            throw ReadCancelled();
    };
    if (handed > 0)
        run_handing();
    else
        run_todo();
    counting = false;
    todo.clear();
    for (size_t li = 0; li < leaves.size(); ++li) {
        if (!unplaced[li])
            continue;
        places[li] = Place::NONE;
        out[li] = ColumnData();
        const auto [from, to] = parts_of_leaf(li);
        for (size_t t = from; t < to; ++t)
            if (read_placed[t])
                todo.push_back(t);
    }
    if (!todo.empty())
        run_todo();

    // The row groups' parts joined, a column per thread: the join copies every value once,
    // but for placed values, already where they belong.
    auto join = [&](size_t li) {
        ColumnData& o = out[li];
        const LeafColumn& leaf = leaves_[size_t(leaves[li])];
        o.values.type = leaf.type;
        o.values.width = value_width(leaf.type, leaf.type_length);
        const auto [first, end] = parts_of_leaf(li);
        // The parts of one chunk share its dictionary: the first part's stands for them all.
        auto chunk_first = [&](size_t t) { return t == first_part[part_of[t].chunk]; };
        if (places[li] == Place::HANDED)
            return; // taken by the caller as they were read, and let go above
        if (places[li] != Place::NONE) {
            for (size_t t = first; t < end; ++t) {
                o.num_levels += parts[t].num_levels;
                if (places[li] == Place::DICT_ROWS && chunk_first(t))
                    o.dicts.push_back(std::move(parts[t].dict));
                parts[t] = ColumnData();
            }
            if (places[li] == Place::DICT_ROWS)
                o.dict_rows = starts;
            return;
        }
        if (first == end)
            return;
        if (end - first == 1) {
            o = std::move(parts[first]);
            o.group_row = 0;
            return;
        }
        bool all_dict = true;
        for (size_t t = first; t < end; ++t)
            all_dict = all_dict && parts[t].dict_mode;
        if (all_dict) {
            // One dictionary made of the chunks' own, their indices moved past those before.
            o.dict_mode = true;
            o.dict.type = o.values.type;
            o.dict.width = o.values.width;
            uint32_t base = 0;
            for (size_t t = first; t < end; ++t) {
                ColumnData& p = parts[t];
                if (chunk_first(t)) {
                    base = uint32_t(o.dict.size());
                    o.dict.append_all(p.dict);
                }
                for (uint32_t i : p.dict_idx)
                    o.dict_idx.push_back(base + i);
                o.def.insert(o.def.end(), p.def.begin(), p.def.end());
                o.rep.insert(o.rep.end(), p.rep.begin(), p.rep.end());
                o.num_levels += p.num_levels;
                p = ColumnData();
            }
            return;
        }
        for (size_t t = first; t < end; ++t)
            parts[t].materialize();
        size_t fixed = 0, bytes = 0, values = 0;
        for (size_t t = first; t < end; ++t) {
            const ColumnData& p = parts[t];
            fixed += p.values.fixed.size();
            bytes += p.values.bytes.size();
            values += p.values.offsets.size() - 1;
        }
        o.values.type = parts[first].values.type;
        o.values.width = parts[first].values.width;
        o.values.fixed.reserve(fixed);
        o.values.bytes.reserve(bytes);
        o.values.offsets.reserve(values + 1);
        for (size_t t = first; t < end; ++t) {
            ColumnData& p = parts[t];
            o.values.append_all(p.values);
            o.def.insert(o.def.end(), p.def.begin(), p.def.end());
            o.rep.insert(o.rep.end(), p.rep.begin(), p.rep.end());
            o.num_levels += p.num_levels;
            p = ColumnData();
        }
    };
    // The handed chunks let go on all the threads rather than on the one that took them:
    // giving their pages back is a cost of its own.
    if (handover) {
        std::atomic<size_t> next_part{0};
        on_threads(tasks, [&] {
            for (size_t t; (t = next_part.fetch_add(1)) < tasks;)
                if (places[leaf_of(t)] == Place::HANDED)
                    parts[t] = ColumnData();
        });
    }
    std::atomic<size_t> next_leaf{0};
    auto join_work = [&] {
        for (size_t li; (li = next_leaf.fetch_add(1)) < leaves.size();)
            if (!guarded([&] { join(li); }))
                return;
    };
    on_threads(leaves.size(), join_work);
    return out;
}

} // namespace quorvancore::parquet
