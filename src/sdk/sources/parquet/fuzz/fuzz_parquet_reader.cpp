// SPDX-License-Identifier: GPL-3.0-or-later
// A Parquet file from outside: opened and read whole, refused only in a sentence; read on one
// thread and on two alike; and its flat columns, written again by our writer, read back as
// they were read.
#include "sdk/core/fuzz/fuzz_support.h"
#include "sdk/sources/parquet/parquet_error.h"
#include "sdk/sources/parquet/parquet_reader.h"
#include "sdk/sources/parquet/parquet_writer.h"

#include <cstdio>
#include <numeric>

using namespace quorvancore;
using namespace quorvancore::parquet;

namespace {

bool same(const Values& a, const Values& b) {
    return a.type == b.type && a.width == b.width && a.fixed == b.fixed && a.bytes == b.bytes &&
           a.offsets == b.offsets;
}

bool same(const ColumnData& a, const ColumnData& b) {
    return same(a.values, b.values) && a.def == b.def && a.rep == b.rep &&
           a.num_levels == b.num_levels;
}

// Our writer's file of the flat columns read, read back; a difference is a crash.
void write_back(const ParquetFile& file, const std::vector<ColumnData>& read) {
    std::vector<WriteColumn> columns;
    std::vector<int> leaves;
    for (size_t i = 0; i < read.size(); ++i) {
        const LeafColumn& l = file.leaves()[i];
        if (l.max_rep != 0 || l.max_def > 1 || l.type == Physical::INT96)
            continue;
        WriteColumn c;
        c.name = "c" + std::to_string(i);
        c.type = l.type;
        c.type_length = l.type_length;
        c.optional = l.max_def == 1;
        c.values = read[i].values;
        if (c.optional)
            for (const int16_t d : read[i].def)
                c.valid.push_back(d == 1);
        columns.push_back(std::move(c));
        leaves.push_back(int(i));
    }
    if (columns.empty())
        return;
    const int64_t rows = read[size_t(leaves[0])].num_levels;
    for (size_t k = 0; k < columns.size(); ++k) {
        const ColumnData& d = read[size_t(leaves[k])];
        const int64_t n = columns[k].optional ? d.num_levels : int64_t(d.values.size());
        if (n != rows)
            return; // columns of unequal length: not a table our writer is asked for
    }
    static const std::string path =
        std::string(P_tmpdir) + "/qvn-fuzz-parquet-" + std::to_string(::getpid()) + ".parquet";
    // Gone again however this input ends, so that runs leave nothing in the folder.
    struct Removed {
        ~Removed() { std::remove(path.c_str()); }
    } removed;
    WriteOptions o;
    o.row_group_rows = 7; // several groups and pages from few rows
    o.page_bytes = 64;
    write_file(path, columns, rows, o);
    const ParquetFile back(path);
    std::vector<int> all(columns.size());
    std::iota(all.begin(), all.end(), 0);
    std::vector<ColumnData> again = back.read(all, back.row_groups_for(-1), 1);
    for (size_t k = 0; k < columns.size(); ++k) {
        ColumnData& d = again[k];
        d.materialize();
        if (!same(d.values, columns[k].values))
            fuzz::fail("a column written and read back is not what was written");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemFile file(data, size);
    try {
        const ParquetFile pf(file.path());
        std::vector<int> leaves(pf.leaves().size());
        std::iota(leaves.begin(), leaves.end(), 0);
        const std::vector<int> groups = pf.row_groups_for(-1);
        std::vector<ColumnData> one = pf.read(leaves, groups, 1);
        std::vector<ColumnData> two = pf.read(leaves, groups, 2);
        for (size_t i = 0; i < one.size(); ++i) {
            one[i].materialize();
            two[i].materialize();
            if (!same(one[i], two[i]))
                fuzz::fail("one thread and two read a column differently");
        }
        write_back(pf, one);
    } catch (const ParquetError&) {
        // refused in a sentence
    }
    return 0;
}
