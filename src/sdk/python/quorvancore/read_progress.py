# SPDX-License-Identifier: GPL-3.0-or-later
"""The rows the engine's own readers have read so far of the load on this thread.

The desktop hands ``engine.load`` a capsule of its ReadProgress; while the load runs, the
native readers called on this thread count their rows into it (a block or row group at a
time) and stop when the desktop cancels. Other threads' reads, and readers that do not count
(pandas, databases), leave it alone.
"""
import contextlib
import threading

from .interrupts import RunCancelled

_local = threading.local()


def current():
    """The capsule this thread's readers count into, or None."""
    return getattr(_local, "capsule", None)


@contextlib.contextmanager
def counting(capsule):
    before = current()
    _local.capsule = capsule
    try:
        yield
    finally:
        _local.capsule = before


def cancelled():
    """What a read stopped through the capsule raises: the engine's own cancel."""
    return RunCancelled()
