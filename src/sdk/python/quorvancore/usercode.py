# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs of the users' own code and SQL with what they print captured per call.

sys.stdout and sys.stderr are replaced once by proxies that write to the calling thread's
capture buffer while one is set, and to the real stream otherwise; so two runs on two threads
never see each other's output and the process streams are never swapped mid-run.
"""
import contextlib
import io
import sys
import threading

from . import stepgen

_local = threading.local()
_install_lock = threading.Lock()


class _StreamProxy(io.TextIOBase):
    def __init__(self, real):
        super().__init__()
        self._real = real

    def _target(self):
        buf = getattr(_local, "buffer", None)
        return buf if buf is not None else self._real

    def write(self, text):
        return self._target().write(text)

    def flush(self):
        t = self._target()
        if t is not None and hasattr(t, "flush"):
            t.flush()

    def writable(self):
        return True

    def isatty(self):
        return False if getattr(_local, "buffer", None) is not None else self._real.isatty()

    def fileno(self):
        return self._real.fileno()

    @property
    def encoding(self):
        return getattr(self._real, "encoding", "utf-8")


def install_stream_proxies():
    with _install_lock:
        if not isinstance(sys.stdout, _StreamProxy) and sys.stdout is not None:
            sys.stdout = _StreamProxy(sys.stdout)
        if not isinstance(sys.stderr, _StreamProxy) and sys.stderr is not None:
            sys.stderr = _StreamProxy(sys.stderr)


@contextlib.contextmanager
def capture():
    """Collect what this thread prints inside the block."""
    install_stream_proxies()
    previous = getattr(_local, "buffer", None)
    buf = io.StringIO()
    _local.buffer = buf
    try:
        yield buf
    finally:
        _local.buffer = previous


def run_step_captured(df, step, frames=None):
    """(frame after the step, console text). Errors propagate with the console dropped."""
    with capture() as buf:
        out = stepgen.run_step(df, step, frames)
    return out, buf.getvalue()
