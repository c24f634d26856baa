// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing flat columns as a Parquet file: row groups of about 128 MB (131,072 rows at least for
// wide rows) and 256Ki rows at most, dictionary pages for text with few distinct values,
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
};

struct WriteOptions {
    Codec codec = Codec::SNAPPY;
    // The bytes of values a group aims at; rows wider than a kilobyte are not cut below
    // row_group_rows_wide for it (readers that take a group as one batch, DuckDB's 122,880
    // rows, merge smaller ones at the cost of a copy), unless a group would then pass
    // row_group_most_bytes, which bounds what writing a group holds.
    int64_t row_group_bytes = int64_t(128) << 20;
    int64_t row_group_rows_wide = int64_t(1) << 17;
    int64_t row_group_most_bytes = int64_t(1) << 30;
    // Also a cap on the rows, so that a file of a few hundred megabytes has enough chunks to
    // be read and written on every core.
    int64_t row_group_max_rows = int64_t(1) << 18;
    // A smaller file is cut into groups for the same reason, until it has chunks_wanted chunks
    // (groups times columns) and in up to row_groups_wanted groups, each of at least
    // row_group_min_rows: below that a group's own costs (its dictionaries, its entries in the
    // footer) begin to tell. Columns enough make the chunks without cutting.
    int64_t chunks_wanted = 128;
    int64_t row_groups_wanted = 16;
    int64_t row_group_min_rows = int64_t(1) << 14;
    int64_t row_group_rows = 0; // a fixed number of rows per group, when not 0
    int64_t page_bytes = int64_t(1) << 20;
    bool dictionary = true;
    std::vector<std::pair<std::string, std::string>> key_values;
};

// Writes `columns` (each of `num_rows` rows) to `path`, replacing it.
void write_file(const std::string& path, const std::vector<WriteColumn>& columns, int64_t num_rows,
                const WriteOptions& options);

} // namespace quorvancore::parquet
