// SPDX-License-Identifier: GPL-3.0-or-later
// Engine internals shared by the SDK sources that talk to Python (never by the GUI): the
// package's glue module and the conversions between pandas frames and snapshots.
// Every function here needs the Python lock (inside Engine::run).
#pragma once

#include "sdk/data/dataframe.h"

// Python's headers use the name `slots`, which Qt defines as a macro.
#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")

namespace quorvancore::engine_py {

// quorvancore.engine, imported once.
pybind11::module_ glue();

// The snapshot of a descriptor that quorvancore.engine.describe_frame gives.
DataFramePtr snapshot_from_descriptor(const pybind11::dict& desc);
// The typed-column entries of a snapshot, for quorvancore.engine.put_entries.
pybind11::dict entries_of(const DataFrame& df);

pybind11::object to_py(const QVariant& value);
QVariant from_py(const pybind11::handle& value);

} // namespace quorvancore::engine_py
