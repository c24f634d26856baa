// SPDX-License-Identifier: GPL-3.0-or-later
#include "sdk/sources/parquet/parquet_py_codes.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "sdk/sources/parquet/parquet_py_shared.h"

namespace quorvancore::parquet::py_side {

namespace {

// Fills `out` with one code per row, a block at a time on several threads, and returns whether a
// present value got -1. With table [2, -1, 0], idx [0, 2, 1], def [1, 0, 1, 1] and level 1, the
// codes are [2, -1, 0, -1]: the second row is a gap, while the last is a value without a category
// and makes the result true.
template <class T>
bool spread(const T* table, size_t table_n, const uint32_t* idx, size_t idx_n, const int16_t* def,
            int16_t level, T* out, size_t rows) {
    const size_t blocks = (rows + ROW_BLOCK - 1) / ROW_BLOCK;
    const size_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<size_t> first;
    if (def) {
        first = block_firsts(def, rows, level);
        // The loop below reads `idx[k++]` without a bound on `k`, so the present rows must match
        // the indices in number before any block starts.
        if (first.back() != idx_n)
            throw py::value_error("a category column holds a number of values other than its "
                                  "levels declare");
    }
    std::atomic<bool> past{false}, unfit{false};
    in_blocks(blocks, threads, [&](size_t b) {
        // Without levels every row has an index, so a block's first row is also its first index.
        size_t k = def ? first[b] : b * ROW_BLOCK;
        const size_t end = std::min(rows, (b + 1) * ROW_BLOCK);
        // Kept per block, so that the threads touch the shared flags at most once each per block.
        bool far = false, none = false;
        for (size_t i = b * ROW_BLOCK; i < end; ++i) {
            if (def && def[i] != level) {
                out[i] = T(-1);
                continue;
            }
            const uint32_t j = idx[k++];
            far |= j >= table_n;
            // An index past the table is never read through; it is reported once all blocks are
            // done.
            const T code = j < table_n ? table[j] : T(-1);
            none |= code == T(-1);
            out[i] = code;
        }
        if (far)
            past = true;
        if (none)
            unfit = true;
    });
    if (past)
        throw py::index_error("a category column's value points past its dictionary");
    return unfit;
}

template <class T>
py::tuple codes_of(const py::array& table, const py::array& indices, const py::object& def,
                   int level) {
    const auto t = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(table);
    const auto idx =
        py::array_t<uint32_t, py::array::c_style | py::array::forcecast>::ensure(indices);
    py::array_t<int16_t, py::array::c_style | py::array::forcecast> levels;
    if (!def.is_none())
        levels = py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(def);
    if (!t || !idx || (!def.is_none() && !levels))
        throw py::error_already_set();
    const size_t rows = def.is_none() ? size_t(idx.size()) : size_t(levels.size());
    py::array_t<T> out{static_cast<py::ssize_t>(rows)};
    bool unfit;
    {
        // The work uses only raw buffers, which the arrays above keep alive; the tuple is made
        // after the interpreter is held again.
        py::gil_scoped_release nogil;
        unfit = spread<T>(t.data(), size_t(t.size()), idx.data(), size_t(idx.size()),
                          def.is_none() ? nullptr : levels.data(), int16_t(level),
                          out.mutable_data(), rows);
    }
    return py::make_tuple(out, unfit);
}

} // namespace

py::tuple category_codes(const py::array& table, const py::array& indices, const py::object& def,
                         int level) {
    // The width of the table's items picks the type of the codes.
    switch (table.dtype().itemsize()) {
    case 1:
        return codes_of<int8_t>(table, indices, def, level);
    case 2:
        return codes_of<int16_t>(table, indices, def, level);
    case 4:
        return codes_of<int32_t>(table, indices, def, level);
    default:
        return codes_of<int64_t>(table, indices, def, level);
    }
}

} // namespace quorvancore::parquet::py_side
