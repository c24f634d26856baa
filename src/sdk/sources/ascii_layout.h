// SPDX-License-Identifier: GPL-3.0-or-later
// Plain ASCII strings laid out by the readers' own threads: under the interpreter's lock only
// their memory is asked of its allocator, and a thread without the lock writes each string as
// this interpreter's PyUnicode_New(size, 127) would, with its bytes and all its references.
// A string so made must not be seen by anything until it is laid out.
#pragma once

#include "sdk/sources/cell_refs.h"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvancore::ascii_layout {

// Whether strings may be laid out apart, asked under the lock: only for the interpreter whose
// layout is written here, and where no allocation tracer watches, as it would see the memory
// taken but not the object made in it.
inline bool allowed() {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && !defined(Py_REF_DEBUG)
    namespace py = pybind11;
    const auto mod = py::reinterpret_steal<py::object>(PyImport_ImportModule("tracemalloc"));
    if (!mod) {
        PyErr_Clear();
        return false;
    }
    const auto tracing =
        py::reinterpret_steal<py::object>(PyObject_CallMethod(mod.ptr(), "is_tracing", nullptr));
    if (!tracing) {
        PyErr_Clear();
        return false;
    }
    return PyObject_IsTrue(tracing.ptr()) == 0;
#else
    return false;
#endif
}

// Under the lock: the memory of a string of `n` characters, or nullptr. The allocator hands a
// fresh pool's blocks out one after another, and reads and writes the first word of the next
// one as it does: that word missed the cache on nearly every string, most of the lock
// holder's time. A block some way ahead is fetched now, so that it is at hand when its turn
// comes; a prefetch past the pool's end faults nothing.
inline PyObject* allocate(size_t n) {
    constexpr size_t AHEAD = 8, BLOCK = 16; // blocks ahead; the allocator's block sizes step by 16
    const size_t bytes = sizeof(PyASCIIObject) + n + 1;
    void* p = PyObject_Malloc(bytes);
    if (p)
        __builtin_prefetch(
            reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) +
                                          AHEAD * ((bytes + BLOCK - 1) & ~(BLOCK - 1))),
            1, 3);
    return static_cast<PyObject*>(p);
}

// Where the characters of a string from allocate() go.
inline char* characters(PyObject* o) {
    return reinterpret_cast<char*>(reinterpret_cast<PyASCIIObject*>(o) + 1);
}

// Without the lock: the string of the `n` characters already at characters(o), holding `refs`
// references.
inline void lay_out(PyObject* o, size_t n, Py_ssize_t refs) {
    auto* a = reinterpret_cast<PyASCIIObject*>(o);
    std::memset(static_cast<void*>(a), 0, sizeof(PyASCIIObject));
    Py_SET_TYPE(o, &PyUnicode_Type);
    CellRefs::first_count(o, refs);
    a->length = static_cast<Py_ssize_t>(n);
    a->hash = -1;
    a->state.kind = PyUnicode_1BYTE_KIND;
    a->state.compact = 1;
    a->state.ascii = 1;
    a->state.ready = 1;
    characters(o)[n] = 0;
}

} // namespace quorvancore::ascii_layout
