// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a read of chosen leaves and row groups does, planned before a thread starts: its parts
// (chunks read whole, or a large flat chunk's runs of pages), the order they are read in, and
// the memory each one's read asks for at most. A plain value of the footer's figures alone.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sdk/sources/parquet/parquet_reader.h"

namespace quorvancore::parquet {

class ReadPlan {
public:
    // What the plan needs of a leaf and of a chunk (chunks leaf after leaf, each leaf's in the
    // groups' order).
    struct Leaf {
        bool flat = true;  // without repetition: its large chunks may be cut into runs
        bool text = false; // byte arrays, whose read makes their text when not placed
        Place place = Place::NONE;
    };
    struct Chunk {
        int64_t compressed = 0, uncompressed = 0, values = 0;
    };
    struct Part {
        size_t chunk;
        int run; // its chunk's run, or -1: the whole chunk
    };

    ReadPlan(std::vector<Leaf> leaves, std::vector<int64_t> group_rows, std::vector<Chunk> chunks,
             unsigned threads);

    // Where large chunks are cut: the chunks to cut into runs of about `run_bytes()`, none
    // with one thread. Each chunk's runs are then given to cut().
    const std::vector<size_t>& large() const { return large_; }
    int64_t run_bytes() const { return target_; }
    // A chunk's runs, found by walking its pages; none leaves it whole. Chunks may be cut on
    // several threads at once; plan() then plans the parts anew.
    void cut(size_t chunk, std::vector<ParquetFile::PageRun> runs) {
        runs_[chunk] = std::move(runs);
    }
    void plan();

    size_t leaves() const { return leaves_.size(); }
    size_t groups() const { return group_rows_.size(); }
    // Each group's first row among the chosen ones; the last entry is the rows in all.
    const std::vector<int64_t>& starts() const { return starts_; }
    const std::vector<Part>& parts() const { return parts_; }
    const ParquetFile::PageRun* run(size_t part) const;
    size_t leaf_of(size_t part) const { return parts_[part].chunk / groups(); }
    size_t group_of(size_t part) const { return parts_[part].chunk % groups(); }
    // Whether the part is the first of its chunk, whose dictionary stands for the chunk's.
    bool chunk_first(size_t part) const { return part == first_part_[parts_[part].chunk]; }
    // A leaf's parts, all its groups', in order: [first, end).
    std::pair<size_t, size_t> parts_of_leaf(size_t leaf) const;
    // The parts in the order they are read: the handed ones first (the first `handed()`), a
    // group at a time, so the calling thread has work early and the groups' text comes to it
    // in order; then the others group by group, so that whole groups are read while the rest
    // wait and what is read so far can be counted in rows.
    const std::vector<size_t>& order() const { return order_; }
    size_t handed() const { return handed_; }
    // What a part's mapped buffers ask for at most: its bytes as read, and the text of a part
    // not placed; and all the parts' together.
    uint64_t share(size_t part) const { return shares_[part]; }
    uint64_t all_shares() const { return all_; }

private:
    std::vector<Leaf> leaves_;
    std::vector<int64_t> group_rows_;
    std::vector<Chunk> chunks_;
    std::vector<std::vector<ParquetFile::PageRun>> runs_;
    std::vector<int64_t> starts_;
    std::vector<size_t> large_;
    int64_t target_ = 0;
    std::vector<Part> parts_;
    std::vector<size_t> first_part_;
    std::vector<size_t> order_;
    size_t handed_ = 0;
    std::vector<uint64_t> shares_;
    uint64_t all_ = 0;
};

} // namespace quorvancore::parquet
