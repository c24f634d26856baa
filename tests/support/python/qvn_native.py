# SPDX-License-Identifier: GPL-3.0-or-later
"""What the Python tests of the engine's native modules reach through ctypes: a ReadProgress
of the test's own in the capsule the modules take, and the interpreter's arena allocator."""
import ctypes


class Progress:
    """A ReadProgress (a 64-bit count of rows, then the stop) and the capsule carrying it."""

    def __init__(self, stop=False):
        self.cells = (ctypes.c_int64 * 2)(-1, 1 if stop else 0)
        new = ctypes.pythonapi.PyCapsule_New
        new.restype = ctypes.py_object
        new.argtypes = (ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)
        self.capsule = new(ctypes.addressof(self.cells), b"quorvancore.ReadProgress", None)

    @property
    def rows(self):
        return self.cells[0]

    @property
    def stopped(self):
        return self.cells[1] & 0xFF != 0


class _Arenas(ctypes.Structure):
    _fields_ = [("ctx", ctypes.c_void_p), ("alloc", ctypes.c_void_p), ("free", ctypes.c_void_p)]


def arena_allocator():
    """The interpreter's arena allocator now in place, as (context, alloc, free)."""
    a = _Arenas()
    ctypes.pythonapi.PyObject_GetArenaAllocator(ctypes.byref(a))
    return (a.ctx, a.alloc, a.free)
