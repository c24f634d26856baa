// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The extension's writing half: a frame's columns to a Parquet file.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace quorvancore::parquet::py_side {

namespace py = pybind11;

void write_columns(const std::string& path, const py::list& columns, int64_t num_rows,
                   const py::dict& options);
// Validity of an object column's cells when each is a plain str, None or a float NaN, at least
// one a str; None for any other column.
py::object text_cells(const py::array& values);

} // namespace quorvancore::parquet::py_side
