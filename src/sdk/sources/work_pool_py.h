// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One pool for all the engine's native modules in an interpreter: the first module started
// leaves its pool's handle in the interpreter, each one after takes it.

#include <Python.h>

#include "sdk/sources/work_pool.h"

namespace quorvancore {

// With the interpreter, as a module starts.
inline void share_work_pool() {
    constexpr const char* NAME = "quorvancore.work_pool.2";
    PyObject* sys = PyImport_AddModule("sys"); // borrowed
    PyObject* dict = sys ? PyModule_GetDict(sys) : nullptr;
    if (!dict) {
        PyErr_Clear();
        return;
    }
    PyObject* held = PyDict_GetItemString(dict, "_quorvancore_work_pool"); // borrowed
    if (held && PyCapsule_IsValid(held, NAME)) {
        use_work_pool(PyCapsule_GetPointer(held, NAME));
        return;
    }
    PyObject* made = PyCapsule_New(work_pool_handle(), NAME, nullptr);
    if (!made || PyDict_SetItemString(dict, "_quorvancore_work_pool", made) < 0)
        PyErr_Clear(); // this module's own pool, then
    Py_XDECREF(made);
}

} // namespace quorvancore
