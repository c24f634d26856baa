// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing flat columns as a Parquet file: row groups of 122,880 rows (fewer for rows so wide
// that a group would pass 1 GiB), dictionary pages for text with few distinct values,
// statistics, snappy by default.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/sources/parquet/parquet_encodings.h"
#include "sdk/sources/parquet/parquet_meta.h"

namespace quorvancore::parquet {

struct WriteColumn {
    std::string name;
    Physical type = Physical::INT64;
    int type_length = 0;
    Logical logical;
    bool optional = false;
    bool unsigned_order = false; // statistics compare as unsigned
    Values values;               // the present values only, in row order
    std::vector<uint8_t> valid;  // one per row when optional
    // Values kept by the caller, unchanged until the file is written, instead of in `values`:
    // fixed-width ones at `borrowed`, byte arrays at `borrowed_bytes` with `borrowed_offsets`
    // (count + 1).
    const uint8_t* borrowed = nullptr;
    const uint8_t* borrowed_bytes = nullptr;
    const int64_t* borrowed_offsets = nullptr;
    size_t borrowed_count = 0;
    // The same for `valid`: a byte a row (any but 0 is a value), kept by the caller.
    const uint8_t* borrowed_valid = nullptr;
    size_t borrowed_valid_count = 0;
};

struct WriteOptions {
    Codec codec = Codec::SNAPPY;
    // Rows a group holds: DuckDB's own 122,880, as its reader takes a group of so many rows
    // whole, merges smaller ones at a copy's cost and takes a larger one on one thread (ours
    // shares a large chunk out to its threads a run of pages at a time, so it needs no more
    // groups than that), the rest in a last group; fewer only where so many rows would pass
    // row_group_most_bytes of values, and then the rows of row_group_bytes (at most that bound).
    int64_t row_group_least_rows = 122'880;
    int64_t row_group_bytes = int64_t(128) << 20;
    int64_t row_group_most_bytes = int64_t(1) << 30;
    int64_t row_group_rows = 0; // a fixed number of rows per group, when not 0
    int64_t page_bytes = int64_t(1) << 20;
    // Plain pages a piece of a chunk holds: what one thread encodes at a time, and what the
    // writer holds of it until it is written.
    int64_t pages_per_piece = 2;
    bool dictionary = true;
    std::vector<std::pair<std::string, std::string>> key_values;
};

// Writes `columns` (each of `num_rows` rows) to `path`, replacing it.
void write_file(const std::string& path, const std::vector<WriteColumn>& columns, int64_t num_rows,
                const WriteOptions& options);

} // namespace quorvancore::parquet
