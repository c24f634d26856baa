// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading a Parquet file: its footer at open, then the leaf columns of the row groups a read
// needs, one column chunk per task on several threads (a large chunk of a flat column a run of
// its pages per task). A flat column's values can go straight to their row's place in one array
// for the whole column, as each chunk is read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/sources/parquet/parquet_encodings.h"
#include "sdk/sources/parquet/parquet_meta.h"
#include "sdk/sources/read_progress.h"

namespace quorvancore::parquet {

// A node of the schema tree; leaves are the file's columns.
struct SchemaNode {
    std::string name;
    Repetition repetition = Repetition::REQUIRED;
    std::optional<Physical> type;
    int type_length = 0;
    Logical logical;
    int def_level = 0; // definition level at which this node is present
    int rep_level = 0; // repetition level of this node's repeated ancestor-or-self
    int leaf = -1;     // index among leaves, for leaves
    std::vector<SchemaNode> children;
};

struct LeafColumn {
    std::vector<std::string> path;
    Physical type = Physical::INT32;
    int type_length = 0;
    Logical logical;
    int max_def = 0;
    int max_rep = 0;
};

// Where a flat column's values go as they are read. NONE keeps them per row group, joined
// after; the others put each chunk's values at its rows' place in one array (`placed`):
// VALUES a required column's values; SPREAD a float column's, NaN where a row has none, or a
// 64-bit one's (times), its smallest value there;
// DICT_ROWS a text column's indices into its row group's dictionary, NO_VALUE where a row has
// none. DICT_ROWS needs dictionary pages only: a column that has others is read as NONE.
// HANDED gives each chunk of a flat column, read as NONE, to the caller's Handover as soon as
// it is read, so the caller's work on it runs while the next chunks are read.
enum class Place { NONE, VALUES, SPREAD, DICT_ROWS, HANDED };
constexpr uint32_t NO_VALUE = 0xFFFFFFFFu;

// One leaf column read across the chosen row groups: values of the present cells only, with
// their levels (empty when the column's maximum level is 0); or, when placed, one per row.
struct ColumnData {
    Values values;
    std::vector<int16_t> def;
    std::vector<int16_t> rep;
    int64_t num_levels = 0;
    // Byte arrays read from dictionary pages alone stay as indices into their dictionary,
    // so each distinct value is turned into an object once.
    bool dict_mode = false;
    Values dict;
    std::vector<uint32_t> dict_idx;

    // Placed values (Place): `placed_bytes` of them, the levels left empty. With DICT_ROWS,
    // each row group's dictionary and the first row of each (the end last).
    Place place = Place::NONE;
    std::unique_ptr<uint8_t[]> placed;
    size_t placed_bytes = 0;
    std::vector<Values> dicts;
    std::vector<int64_t> dict_rows;

    // A HANDED chunk's: what the Handover's prepare leaves for its take.
    std::vector<uint32_t> handed_note;
    // A part that is a run of its chunk's pages: its first row within its row group.
    int64_t group_row = 0;

    // The values in `values`, out of the dictionary when they are in it.
    void materialize();
};

// Where the chunks of HANDED leaves go (or the runs of pages a large one is read in, each
// starting at its part's group_row): `prepare` runs on the thread that read the chunk,
// then `take` on the thread that called read(), one chunk at a time as they are ready, while
// the other threads go on reading; the chunks are let go on those threads after. Both get the
// leaf's and the group's index in the lists read() was given.
struct Handover {
    std::function<void(size_t leaf, size_t group, ColumnData& part)> prepare;
    std::function<void(size_t leaf, size_t group, const ColumnData& part)> take;
    // Off the calling thread once a part is taken, before it is let go and before the read
    // returns; none where empty.
    std::function<void(size_t leaf, size_t group, const ColumnData& part)> finish;
};

// What one read may allocate for what the file claims, shared by the read's threads: taken
// from the room the process had when the read began, so that columns read together cannot
// each pass alone what they hold together. Throws the "too large" sentence, taking nothing.
class ReadBudget {
public:
    ReadBudget();
    explicit ReadBudget(uint64_t limit) : limit_(limit) {}
    void take(uint64_t bytes);
    void give(uint64_t bytes) { taken_.fetch_sub(bytes, std::memory_order_relaxed); }
    // What is left to take.
    uint64_t left() const;

private:
    uint64_t limit_;
    std::atomic<uint64_t> taken_{0};
};

class ParquetFile {
public:
    explicit ParquetFile(const std::string& path);
    ~ParquetFile();
    ParquetFile(const ParquetFile&) = delete;
    ParquetFile& operator=(const ParquetFile&) = delete;

    const FileMeta& meta() const { return meta_; }
    const SchemaNode& root() const { return root_; }
    const std::vector<LeafColumn>& leaves() const { return leaves_; }
    int64_t num_rows() const { return meta_.num_rows; }

    // The row groups that hold the first `max_rows` rows (all of them for a negative count).
    std::vector<int> row_groups_for(int64_t max_rows) const;
    // Reads the given leaves of the given row groups; `threads` 0 picks the machine's count.
    // `places`, one per leaf when given, asks for placed values where the leaf allows them;
    // HANDED needs `handover`, and leaves the leaf's ColumnData without values. With
    // `progress`, each row group's rows are added to it once all its chunks are read, and its
    // stop ends the read once the chunks in hand are read (ReadCancelled). `into`, one per leaf
    // when given, is the caller's memory for a leaf's VALUES or SPREAD values (all the rows'
    // worth); a leaf placed there is left with `placed` empty.
    std::vector<ColumnData> read(const std::vector<int>& leaves, const std::vector<int>& groups,
                                 int threads = 0, const std::vector<Place>& places = {},
                                 ReadProgress* progress = nullptr,
                                 const Handover* handover = nullptr,
                                 const std::vector<uint8_t*>& into = {}) const;

    // A run of a flat column chunk's data pages read as a part of its own, after the chunk's
    // dictionary page (`dict_bytes` from the chunk's start, 0 without one): where the run
    // begins in the file, its bytes and its rows, its first row within the group, and the
    // bytes of its pages (the dictionary's too) unpacked.
    struct PageRun {
        int64_t dict_bytes = 0, at = 0, bytes = 0, rows = 0, first_row = 0, unpacked = 0;
    };
    // A flat chunk's data pages cut into runs of about `target` bytes, found by walking its
    // page headers; none where it has fewer than two runs' worth, or where its headers are
    // not what a whole read would accept (that read then says why).
    std::vector<PageRun> page_runs(int group, int leaf, int64_t target) const;

private:
    ColumnData read_chunk(int group, int leaf, Place place, uint8_t* rows_at, ReadBudget& budget,
                          const PageRun* run = nullptr) const;

    // Read with pread into buffers of our own, never mapped: a file cut short while it is
    // read then gives a sentence instead of a fault in the pages past its new end.
    void read_at(uint8_t* into, size_t n, uint64_t at) const;

    int fd_ = -1;
    size_t size_ = 0;
    FileMeta meta_;
    SchemaNode root_;
    std::vector<LeafColumn> leaves_;
};

// Bytes the process may still allocate (available memory, lowered by an address-space limit
// and by the engine's memory limit, QVN_ENGINE_MEMORY_LIMIT).
uint64_t memory_budget();
// Throws the "too large" sentence when `bytes` cannot be held.
void check_allocation(uint64_t bytes);
// The free memory the kernel holds in blocks of a huge page or more: what can be faulted in
// huge pages without its compacting memory first.
uint64_t free_huge_page_bytes();
// Memory for a large array, not cleared first, in huge pages where the system has them.
std::unique_ptr<uint8_t[]> big_buffer(size_t bytes);

} // namespace quorvancore::parquet
