// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the extension's reading and writing halves share: numpy arrays over memory they take
// over, work on several threads with the interpreter held, and the physical types' names.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/sources/parquet/parquet_meta.h"
#include "sdk/sources/work_pool.h"

namespace quorvancore::parquet::py_side {

namespace py = pybind11;

inline const char* physical_name(Physical t) {
    switch (t) {
    case Physical::BOOLEAN:
        return "BOOLEAN";
    case Physical::INT32:
        return "INT32";
    case Physical::INT64:
        return "INT64";
    case Physical::INT96:
        return "INT96";
    case Physical::FLOAT:
        return "FLOAT";
    case Physical::DOUBLE:
        return "DOUBLE";
    case Physical::BYTE_ARRAY:
        return "BYTE_ARRAY";
    case Physical::FIXED_LEN_BYTE_ARRAY:
        return "FIXED_LEN_BYTE_ARRAY";
    }
    return "";
}

// A numpy array over memory it takes over with its owner, without copying.
template <class Owner>
py::array over(Owner&& owner, void* data, std::vector<py::ssize_t> shape, py::dtype dtype) {
    using Held = std::remove_reference_t<Owner>;
    auto* held = new Held(std::move(owner));
    py::capsule free_when_done(held, [](void* p) { delete static_cast<Held*>(p); });
    std::vector<py::ssize_t> strides;
    py::ssize_t step = dtype.itemsize();
    for (size_t i = shape.size(); i-- > 0;) {
        strides.insert(strides.begin(), step);
        step *= shape[i];
    }
    return py::array(dtype, shape, strides, data, free_when_done);
}

template <class T, class A>
py::array owned(std::vector<T, A>&& v, std::vector<py::ssize_t> shape, py::dtype dtype) {
    T* data = v.data();
    return over(std::move(v), data, std::move(shape), dtype);
}

// Runs body(block) for blocks [0, blocks) on `threads` threads of the pool, this one among
// them. The caller keeps the GIL: the blocks only move pointers the caller made, never calling
// into Python, while nothing else in the interpreter can run.
template <class Body> void in_blocks(size_t blocks, size_t threads, Body body) {
    std::atomic<size_t> next{0};
    quorvancore::on_pool(std::min(blocks, threads), [&] {
        for (size_t b; (b = next.fetch_add(1)) < blocks;)
            body(b);
    });
}

// Rows are made a block of ROW_BLOCK at a time on the pool's threads.
constexpr size_t ROW_BLOCK = size_t(1) << 16;

// The index of each block's first present value (a row is present where its level is
// `level`), the count of all present rows last: a block then fills on its own.
inline std::vector<size_t> block_firsts(const int16_t* def, size_t rows, int16_t level) {
    const size_t blocks = (rows + ROW_BLOCK - 1) / ROW_BLOCK;
    std::vector<size_t> first(blocks + 1, 0);
    in_blocks(blocks, std::max(1u, std::thread::hardware_concurrency()), [&](size_t b) {
        size_t k = 0;
        for (size_t i = b * ROW_BLOCK; i < std::min(rows, (b + 1) * ROW_BLOCK); ++i)
            k += def[i] == level;
        first[b + 1] = k;
    });
    for (size_t b = 0; b < blocks; ++b)
        first[b + 1] += first[b];
    return first;
}

} // namespace quorvancore::parquet::py_side
