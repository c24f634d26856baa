// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_read_plan.h"

#include <algorithm>

namespace quorvancore::parquet {

namespace {

// A footer's figure as a count of bytes or values: never below nothing, nor past what a
// file can hold.
uint64_t held(int64_t v) {
    return uint64_t(std::clamp<int64_t>(v, 0, int64_t(1) << 40));
}

} // namespace

ReadPlan::ReadPlan(std::vector<Leaf> leaves, std::vector<int64_t> group_rows,
                   std::vector<Chunk> chunks, unsigned threads)
    : leaves_(std::move(leaves)), group_rows_(std::move(group_rows)), chunks_(std::move(chunks)),
      runs_(chunks_.size()) {
    starts_.assign(groups() + 1, 0);
    for (size_t g = 0; g < groups(); ++g)
        starts_[g + 1] = starts_[g] + group_rows_[g];
    // Each chunk read whole, or a large chunk of a flat column as runs of its pages, so that a
    // file of a few large row groups still has work for every thread: about four parts a
    // thread, a megabyte at least.
    if (threads > 1) {
        uint64_t all = 0;
        for (const Chunk& c : chunks_)
            all += held(c.compressed);
        target_ = std::max<int64_t>(int64_t(1) << 20, int64_t(all / (4 * uint64_t(threads))));
        for (size_t c = 0; c < chunks_.size(); ++c)
            if (leaves_[c / groups()].flat && chunks_[c].compressed >= 2 * target_)
                large_.push_back(c);
    }
    plan();
}

void ReadPlan::plan() {
    const size_t chunks = chunks_.size();
    parts_.clear();
    first_part_.assign(chunks + 1, 0);
    for (size_t c = 0; c < chunks; ++c) {
        first_part_[c] = parts_.size();
        if (runs_[c].empty())
            parts_.push_back({c, -1});
        for (size_t r = 0; r < runs_[c].size(); ++r)
            parts_.push_back({c, int(r)});
    }
    first_part_[chunks] = parts_.size();
    // What each part's mapped buffers ask for at most, expected until it is read, so that the
    // blocks of parts let go serve those still to read.
    shares_.assign(parts_.size(), 0);
    all_ = 0;
    for (size_t t = 0; t < parts_.size(); ++t) {
        const Leaf& l = leaves_[leaf_of(t)];
        const bool text = l.text && (l.place == Place::NONE || l.place == Place::HANDED);
        const ParquetFile::PageRun* r = run(t);
        const Chunk& c = chunks_[parts_[t].chunk];
        shares_[t] =
            r ? held(r->dict_bytes + r->bytes) + (text ? held(r->unpacked) + held(r->rows) * 8 : 0)
              : held(c.compressed) + (text ? held(c.uncompressed) + held(c.values) * 8 : 0);
        all_ += shares_[t];
    }
    order_.clear();
    order_.reserve(parts_.size());
    auto add_parts = [&](size_t c) {
        for (size_t t = first_part_[c]; t < first_part_[c + 1]; ++t)
            order_.push_back(t);
    };
    for (size_t gi = 0; gi < groups(); ++gi)
        for (size_t li = 0; li < leaves(); ++li)
            if (leaves_[li].place == Place::HANDED)
                add_parts(li * groups() + gi);
    handed_ = order_.size();
    for (size_t k = 0; k < chunks; ++k) {
        const size_t c = k % leaves() * groups() + k / leaves();
        if (leaves_[c / groups()].place != Place::HANDED)
            add_parts(c);
    }
}

const ParquetFile::PageRun* ReadPlan::run(size_t part) const {
    const Part& p = parts_[part];
    return p.run < 0 ? nullptr : &runs_[p.chunk][size_t(p.run)];
}

std::pair<size_t, size_t> ReadPlan::parts_of_leaf(size_t leaf) const {
    return {first_part_[leaf * groups()], first_part_[(leaf + 1) * groups()]};
}

} // namespace quorvancore::parquet
