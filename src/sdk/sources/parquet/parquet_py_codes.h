// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A category column's codes from its values' indices into the file's dictionary.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvancore::parquet::py_side {

namespace py = pybind11;

// (codes, whether a present value has no category): one code per row, `table[index]` for each
// present value in turn and -1 for a gap; without levels one per index. `table` is the code of
// each dictionary entry, in the width the codes are to have.
py::tuple category_codes(const py::array& table, const py::array& indices, const py::object& def,
                         int level);

} // namespace quorvancore::parquet::py_side
