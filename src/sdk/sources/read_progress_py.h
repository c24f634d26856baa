// SPDX-License-Identifier: GPL-3.0-or-later
// The readers' modules (and the sort's) take their ReadProgress as a capsule of that name
// (None: not counted).
#pragma once

#include "sdk/sources/read_progress.h"

#include <pybind11/pybind11.h>

namespace quorvancore {

inline ReadProgress* read_progress_of(const pybind11::object& capsule) {
    if (capsule.is_none())
        return nullptr;
    void* p = PyCapsule_GetPointer(capsule.ptr(), ReadProgress::CAPSULE);
    if (!p)
        throw pybind11::error_already_set();
    return static_cast<ReadProgress*>(p);
}

// The capsule handed to the engine; `progress` must outlive the call it is given to.
inline pybind11::object read_progress_capsule(ReadProgress* progress) {
    if (!progress)
        return pybind11::none();
    return pybind11::capsule(progress, ReadProgress::CAPSULE);
}

} // namespace quorvancore
