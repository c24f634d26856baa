# SPDX-License-Identifier: GPL-3.0-or-later
"""Per-thread capture of what Python code prints.

The engine replaces sys.stdout and sys.stderr once, at start, by proxies: inside
``capture()`` the current thread's output goes to its own buffer; elsewhere it goes to the
real stream. Process output is never swapped per call, so two jobs never mix their text.
"""

import contextlib
import io
import sys
import threading

_local = threading.local()
_install_lock = threading.Lock()


class _Proxy(io.TextIOBase):
    def __init__(self, real):
        self._real = real

    def write(self, text):
        buf = getattr(_local, "buf", None)
        if buf is not None:
            return buf.write(text)
        return self._real.write(text) if self._real is not None else len(text)

    def flush(self):
        if getattr(_local, "buf", None) is None and self._real is not None:
            self._real.flush()

    @property
    def encoding(self):
        return getattr(self._real, "encoding", "utf-8")


def install():
    """Idempotent; safe from any thread."""
    with _install_lock:
        if not isinstance(sys.stdout, _Proxy):
            sys.stdout = _Proxy(sys.stdout)
        if not isinstance(sys.stderr, _Proxy):
            sys.stderr = _Proxy(sys.stderr)


@contextlib.contextmanager
def capture():
    """Collects what this thread prints; yields the buffer (read it with getvalue())."""
    previous = getattr(_local, "buf", None)
    buf = io.StringIO()
    _local.buf = buf
    try:
        yield buf
    finally:
        _local.buf = previous
