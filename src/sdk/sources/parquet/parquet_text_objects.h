// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Python objects of text values: one cell's, and a handed text column's as its chunks come.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sdk/sources/cell_refs.h"
#include "sdk/sources/parquet/parquet_reader.h"

namespace quorvancore::parquet {

namespace py = pybind11;

// One value as str (text) or bytes; `ascii` tells that the text is plain ASCII, found already.
PyObject* make_object(std::string_view s, bool text, const std::string& column, bool ascii = false);

// Whether a new object array holds None in its cells rather than nothing: it starts all one
// or the other, so its first cell tells. Reading every cell before writing it would fault each
// page in twice, first as the shared page of zeros and again on the write, the second fault
// taking a lock the other threads' faults wait on.
inline bool starts_none(PyObject* const* cells, size_t n) {
    return n > 0 && cells[0] == Py_None;
}

// A text column made into objects a row group at a time as the reader hands its chunks over:
// a chunk's distinct pass runs on the thread that read it, and only the making of its objects
// holds the interpreter, on the calling thread, while the other threads read on. A chunk of
// values that repeat much (codes kept in plain pages) shares the column's objects: its distinct
// values are found among those of the chunks before it, only new ones are made, and its cells
// are written off the interpreter, their references counted once the column is read.
class HandedColumn {
public:
    // `into`, where given, is the caller's new array of `rows` cells (None or nothing in
    // each) to fill instead of one of its own.
    HandedColumn(size_t rows, bool text, std::string column, const py::array* into = nullptr);
    ~HandedColumn(); // with the interpreter
    HandedColumn(const HandedColumn&) = delete;
    HandedColumn& operator=(const HandedColumn&) = delete;

    // Off the interpreter, in the chunk's note: per value, the chunk's row of its first equal
    // (its own where it is the first), the top bit set where that first one is plain ASCII; for
    // a chunk that shares the column's objects, the place of its value among the chunk's
    // distinct ones instead. The chunk's cells start at `row`.
    void prepare(size_t row, ColumnData& part);
    // Off the interpreter: the pages of `rows` cells from `row` on faulted in writable, their
    // contents left as they are, so that take() writes them without waiting on the kernel
    // (over a third of the calling thread's time went to faulting the cells in).
    void populate(size_t row, size_t rows) const;
    // With the interpreter: the chunk's cells from `row` on, an object per distinct value.
    // Plain ASCII texts are only allocated here, and made by finish(), which must follow.
    void take(size_t row, const ColumnData& part);
    // Off the interpreter, after take() of the same chunk: its ASCII texts written into the
    // memory take() allocated for them, each counted once per cell holding it; a sharing
    // chunk's cells written.
    void finish(size_t row, const ColumnData& part);

    // With the interpreter, once every chunk is finished: the shared objects' references.
    py::array array() {
        settle();
        return array_;
    }

private:
    py::array array_;
    PyObject** cells_;
    bool held_none_;
    bool text_;
    // Whether take() leaves its ASCII texts to finish() (ascii_layout::allowed()).
    bool defer_ = false;
    void fill(size_t row, const ColumnData& part, size_t rows) const;
    std::string column_;

    // A sharing chunk's distinct values: the first value of each in the chunk, its place among
    // the column's, and its object once taken.
    struct Shared {
        std::vector<uint32_t> firsts, ids;
        std::vector<PyObject*> objects;
    };
    std::mutex mutex_; // the chunks' list, the column's values and their counts
    std::unordered_map<size_t, Shared> sharing_;
    // The column's values shared so far: bytes, where each starts, and a table of them.
    std::string bytes_;
    std::vector<size_t> starts_{0};
    std::vector<uint32_t> slots_;
    std::vector<PyObject*> objects_; // per value, with the interpreter only: one reference held
    CellRefs refs_;                  // the sharing chunks' cells, per value
    uint32_t shared_id(std::string_view s);
    void settle();
};

} // namespace quorvancore::parquet
