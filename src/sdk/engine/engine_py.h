// SPDX-License-Identifier: GPL-3.0-or-later
// Engine internals shared by the SDK sources that talk to Python (never by the GUI): the
// package's one entry module and the conversions between pandas frames and snapshots.
// Every function here needs the Python lock (inside Engine::run).
#pragma once

#include <functional>

#include "sdk/data/dataframe.h"

// Python's headers use the name `slots`, which Qt defines as a macro.
#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")

namespace quorvancore {
struct FrameRefs;
} // namespace quorvancore

namespace quorvancore::engine_py {

// quorvancore.engine, imported once: the only module of the package that C++ calls into.
pybind11::module_ glue();

// The snapshot of a descriptor that quorvancore.engine.describe_frame gives.
DataFramePtr snapshot_from_descriptor(const pybind11::dict& desc);
// The typed-column entries of a snapshot, for quorvancore.engine.put_entries.
pybind11::dict entries_of(const DataFrame& df);

// A pandas frame of a snapshot (through quorvancore.engine.frame_from_entries), and the
// snapshot of a pandas frame.
pybind11::object to_pandas(const DataFrame& df);
DataFramePtr snapshot_of(const pybind11::handle& pandas_frame);
// The snapshot of `after`, made by `step_dicts` from `before`: columns the steps kept are
// taken from the snapshot of `before` (as they are, or at the rows kept) while it lives, the
// rest copied from the frame; the same as snapshot_of(after).
// `beside`, when given, runs on this thread (with the Python lock) while the copy threads work,
// once nothing of the copy can fail any more; otherwise it is not run and the caller runs it
// after. Returns whether it ran through `beside_ran`.
// `before` is taken by value: the snapshot gives up its reference to it before `beside`.
DataFramePtr snapshot_after_steps(pybind11::object before, const pybind11::handle& after,
                                  const pybind11::handle& step_dicts,
                                  const std::function<void()>& beside = {},
                                  bool* beside_ran = nullptr);
// One Python value as a snapshot cell, typed as a one-value column would type it.
Cell cell_of_value(const pybind11::handle& value);
// The frames a step carries, by name, as pandas frames.
pybind11::object frames_to_py(const FrameRefs& frames);

pybind11::object to_py(const QVariant& value);
QVariant from_py(const pybind11::handle& value);
// The text of a Python value: a str as it is, anything else through str(); "" for None.
QString qstr(const pybind11::handle& value);

} // namespace quorvancore::engine_py
