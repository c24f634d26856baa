// SPDX-License-Identifier: GPL-3.0-or-later
// ParquetFile::read: the chosen column chunks planned and run on the pool's threads
// (ReadScheduler), the handed ones given to the caller as they come, and the row groups' parts
// joined per leaf.
#include "sdk/sources/parquet/parquet_reader.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/parquet_read_plan.h"
#include "sdk/sources/parquet/parquet_read_scheduler.h"
#include "sdk/sources/work_pool.h"

namespace quorvancore::parquet {

namespace {

// The place asked for, where the leaf allows it.
Place allowed(Place asked, const LeafColumn& l, bool can_hand) {
    // A repeated leaf may hold any number of values in a row, so a row number does not tell where
    // its value belongs, and no place is possible.
    if (l.max_rep != 0)
        return Place::NONE;
    switch (asked) {
    case Place::HANDED:
        // One definition level at most, so that a level of 0 can only mean a null cell. Without a
        // handover there is nobody to take the chunk.
        return can_hand && l.max_def <= 1 ? asked : Place::NONE;
    case Place::VALUES:
        // With no nulls and a fixed width, row r's value lies at r times the width. A type without
        // such a width is read the ordinary way.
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

// Checks the request, gives the placed leaves their memory, plans the parts, reads them on
// threads, reads again what could not be placed, and joins each leaf's parts. Entry i of the
// result, of `asked` and of `into` belongs to leaves[i], not to column i of the file. A failed
// check throws before anything is allocated.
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
    // An empty `asked` leaves every column at NONE, and an empty `into` means that no caller's
    // memory is used.
    if ((!asked.empty() && asked.size() != leaves.size()) ||
        (!into.empty() && into.size() != leaves.size()))
        throw ParquetError("One place per column is needed");
    // Each chosen group's first row among them; the last entry is the rows in all.
    std::vector<int64_t> starts(groups.size() + 1, 0);
    // Groups of 100, 50 and 70 rows give starts of 0, 100, 150 and 220. Positions follow the order
    // of `groups`, so a group chosen twice gets two separate ranges.
    for (size_t g = 0; g < groups.size(); ++g)
        starts[g + 1] = starts[g] + meta_.row_groups[size_t(groups[g])].num_rows;
    std::vector<ColumnData> out(leaves.size());
    ReadBudget budget;
    std::vector<Place> places(leaves.size(), Place::NONE);
    std::vector<uint8_t*> base(leaves.size(), nullptr); // where each leaf's placed values go
    // Looks at places[li] when called, so the leaf's place must be settled first. DICT_ROWS keeps
    // a four-byte index per row instead of the value.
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
        // Sized for the rows of all chosen groups: a million rows of DOUBLE take 8,000,000 bytes.
        // The budget is charged before the buffer is made, and also where the memory is the
        // caller's.
        const uint64_t bytes = uint64_t(starts.back()) * place_size(li);
        budget.take(bytes);
        // A null entry in `into` falls back to a buffer of our own, and DICT_ROWS always does.
        // Memory given by the caller must hold all the rows at the leaf's width, as no size comes
        // with it.
        const bool theirs = !into.empty() && into[li] &&
                            (places[li] == Place::VALUES || places[li] == Place::SPREAD);
        if (!theirs)
            out[li].placed = big_buffer(size_t(bytes));
        base[li] = theirs ? into[li] : out[li].placed.get();
        out[li].placed_bytes = size_t(bytes);
    }
    // hardware_concurrency() may return 0 where the count is unknown, hence at least one thread.
    const unsigned most =
        threads > 0 ? unsigned(threads) : std::max(1u, std::thread::hardware_concurrency());
    std::vector<ReadPlan::Leaf> plan_leaves(leaves.size());
    for (size_t li = 0; li < leaves.size(); ++li) {
        const LeafColumn& l = leaves_[size_t(leaves[li])];
        plan_leaves[li] = {l.max_rep == 0, l.type == Physical::BYTE_ARRAY, places[li]};
    }
    std::vector<int64_t> group_rows(groups.size());
    for (size_t g = 0; g < groups.size(); ++g)
        group_rows[g] = meta_.row_groups[size_t(groups[g])].num_rows;
    std::vector<ReadPlan::Chunk> plan_chunks(leaves.size() * groups.size());
    // Chunks are numbered leaf by leaf: with 3 groups, chunk 7 is group 7 % 3 = 1 of leaf 7 / 3 =
    // 2, both being positions in the chosen lists. The cutting below decodes c the same way.
    for (size_t c = 0; c < plan_chunks.size(); ++c) {
        const ColumnMeta& cm = *meta_.row_groups[size_t(groups[c % groups.size()])]
                                    .columns[size_t(leaves[c / groups.size()])]
                                    .meta;
        plan_chunks[c] = {cm.total_compressed_size, cm.total_uncompressed_size, cm.num_values};
    }
    ReadPlan plan(std::move(plan_leaves), std::move(group_rows), std::move(plan_chunks), most);
    // The large chunks' pages found by walking their headers, chunks on several threads; a
    // chunk not cut is read whole, which tells what is wrong with it.
    if (!plan.large().empty()) {
        const std::vector<size_t>& large = plan.large();
        std::atomic<size_t> next_large{0};
        on_pool(std::min<size_t>(most, large.size()), [&] {
            // fetch_add gives each index to one thread, so no two threads cut the same chunk,
            // though they do cut different ones at the same time.
            for (size_t k; (k = next_large.fetch_add(1)) < large.size();) {
                const size_t c = large[k];
                try {
                    plan.cut(c, page_runs(groups[c % groups.size()], leaves[c / groups.size()],
                                          plan.run_bytes()));
                } catch (...) {
                    plan.cut(c, {});
                }
            }
        });
        plan.plan();
    }
    // Counted only after the second planning, which may change the parts; every per-task vector
    // below has this size.
    const size_t tasks = plan.parts().size();
    auto leaf_of = [&](size_t t) { return plan.leaf_of(t); };
    auto group_of = [&](size_t t) { return plan.group_of(t); };
    std::vector<ColumnData> parts(tasks);
    // Keeps the memory still expected in step with what has been read. The destructor takes back
    // the rest, also when an exception leaves the function: with 100 expected and 30 read, it ends
    // 70.
    struct Expected {
        uint64_t all = 0;
        bool large = false;
        std::atomic<uint64_t> read{0};
        // Bytes rather than vector<bool>, whose neighbouring bits could not be written by several
        // threads at once.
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
    expected.all = plan.all_shares();
    expected.large = expect_memory(expected.all, budget.left());
    // Leaves found to have a page DICT_ROWS cannot place: their chunks read placed are read
    // again as NONE.
    std::vector<std::atomic<bool>> unplaced(leaves.size());
    std::vector<uint8_t> read_placed(tasks, 0);
    ReadScheduler::Work work;
    work.read = [&](size_t t) {
        const size_t li = leaf_of(t), gi = group_of(t);
        const PageRun* run = plan.run(t);
        if (places[li] == Place::HANDED) {
            parts[t] = read_chunk(groups[gi], leaves[li], Place::NONE, nullptr, budget, run);
            expected.chunk_read(t, plan.share(t));
            handover->prepare(li, gi, parts[t]);
            return;
        }
        // Once one chunk of a leaf could not be placed, those started later are read as NONE at
        // once and need no second reading.
        const Place place = unplaced[li] ? Place::NONE : places[li];
        // A part starting at row 20 of a group that starts at 100 writes 8-byte values from byte
        // 960. Parts cover separate rows, so they write side by side without a lock.
        uint8_t* at =
            place == Place::NONE
                ? nullptr
                : base[li] + size_t(starts[gi] + (run ? run->first_row : 0)) * place_size(li);
        // Noted before the read, so that a chunk that throws NotPlaced is itself among those read
        // again.
        read_placed[t] = place != Place::NONE;
        try {
            parts[t] = read_chunk(groups[gi], leaves[li], place, at, budget, run);
            expected.chunk_read(t, plan.share(t));
        } catch (const NotPlaced&) {
            unplaced[li] = true;
        }
    };
    if (handover) {
        work.take = [&](size_t t) {
            const size_t li = leaf_of(t);
            // A plain addition, so take must run on one thread at a time. The join skips handed
            // leaves, which makes this the only place their levels are counted.
            out[li].num_levels += parts[t].num_levels;
            handover->take(li, group_of(t), parts[t]);
        };
        work.finish = [&](size_t t) {
            if (handover->finish)
                handover->finish(leaf_of(t), group_of(t), parts[t]);
        };
        work.drop = [&](size_t t) { parts[t] = ColumnData(); };
        // A quarter of the threads, between one and three: 2 threads give 1, 8 give 2 and 32 give
        // 3.
        work.finishers = handover->finish ? std::clamp(most / 4, 1u, 3u) : 1u;
    }
    ReadScheduler scheduler(plan, most, progress);
    scheduler.run(plan.order(), plan.handed(), work);
    // The leaves read again, their chunks read placed now read as any other.
    std::vector<size_t> todo;
    for (size_t li = 0; li < leaves.size(); ++li) {
        if (!unplaced[li])
            continue;
        places[li] = Place::NONE;
        // Lets go of the leaf's own placed buffer. base[li] is not used again, since the place is
        // now NONE.
        out[li] = ColumnData();
        const auto [from, to] = plan.parts_of_leaf(li);
        // Parts already read as NONE are kept as they are; only those tried in place go round
        // again.
        for (size_t t = from; t < to; ++t)
            if (read_placed[t])
                todo.push_back(t);
    }
    if (!todo.empty())
        scheduler.run(todo, 0, work);

    // The row groups' parts joined, a column per thread: the join copies every value once,
    // but for placed values, already where they belong.
    auto join = [&](size_t li) {
        ColumnData& o = out[li];
        const LeafColumn& leaf = leaves_[size_t(leaves[li])];
        o.values.type = leaf.type;
        o.values.width = value_width(leaf.type, leaf.type_length);
        const auto [first, end] = plan.parts_of_leaf(li);
        // The parts of one chunk share its dictionary: the first part's stands for them all.
        auto chunk_first = [&](size_t t) { return plan.chunk_first(t); };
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
                o.dict_rows = plan.starts();
            return;
        }
        if (first == end)
            return;
        // A single part is moved whole, levels and dictionary included, with nothing copied.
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
                // If the first chunk's dictionary has 3 entries, index 1 of the second becomes 4.
                // Later parts of a chunk keep its base. This relies on append_all keeping order
                // and duplicates.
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
        // A column with even one part outside dictionary mode is joined as plain values, so the
        // others have their indices turned into values first.
        for (size_t t = first; t < end; ++t)
            parts[t].materialize();
        size_t fixed = 0, bytes = 0, values = 0;
        for (size_t t = first; t < end; ++t) {
            const ColumnData& p = parts[t];
            fixed += p.values.fixed.size();
            bytes += p.values.bytes.size();
            // Offsets hold one entry more than there are values: 3 values have 4 offsets. The
            // leading one must be there even in an empty part, or the subtraction would wrap.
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
            // Each part is freed as soon as it is copied, so the column is not held twice over
            // until the end.
            p = ColumnData();
        }
    };
    // The handed chunks let go on all the threads rather than on the one that took them:
    // giving their pages back is a cost of its own.
    if (handover) {
        std::atomic<size_t> next_part{0};
        scheduler.on_threads(tasks, [&] {
            for (size_t t; (t = next_part.fetch_add(1)) < tasks;)
                if (places[leaf_of(t)] == Place::HANDED)
                    parts[t] = ColumnData();
        });
    }
    std::atomic<size_t> next_leaf{0};
    auto join_work = [&] {
        // Each leaf is joined by one thread; a thread whose join fails claims no more.
        for (size_t li; (li = next_leaf.fetch_add(1)) < leaves.size();)
            if (!scheduler.guarded([&] { join(li); }))
                return;
    };
    // The threads work on locals of this function by reference, so they must all be done before it
    // returns.
    scheduler.on_threads(leaves.size(), join_work);
    return out;
}

} // namespace quorvancore::parquet
