// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Nested columns as frames show them: lists as Python lists, structs and maps as dicts, one
// object per cell and per nested value. The leaves' levels are read first, off the interpreter
// and in parts of rows on several threads, into a plan of each cell (which values are there, how
// many items each list holds); the objects are then made from it in one pass.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvancore::parquet {

// The cells of the top-level field `top` (a schema node as `meta` gives it) over its `leaves`,
// each a tuple (leaf index, definition levels or None, repetition levels or None, present
// values as a list or array): the first `max_rows` rows (all for a negative count) of `rows`. A
// map key that is a list or dict becomes `key_text(key)`. The levels are read on up to `threads`
// threads (0: one per core).
pybind11::array assemble_nested(const pybind11::dict& top, const pybind11::list& leaves,
                                int64_t rows, int64_t max_rows, const pybind11::object& key_text,
                                int threads = 0);

} // namespace quorvancore::parquet
