# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs of the users' own code and SQL with what they print captured per call.

sys.stdout and sys.stderr are replaced once by proxies that write to the calling thread's
capture buffer while one is set, and to the real stream otherwise; so two runs on two threads
never see each other's output and the process streams are never swapped mid-run.
"""
import contextlib

from . import console, steprun


@contextlib.contextmanager
def capture():
    """Collect what this thread prints inside the block."""
    console.install()
    with console.capture() as buf:
        yield buf


def run_step_captured(df, step, frames=None):
    """(frame after the step, console text). Errors propagate with the console dropped."""
    with capture() as buf:
        out = steprun.run_step(df, step, frames)
    return out, buf.getvalue()
