# SPDX-License-Identifier: GPL-3.0-or-later
"""Tracebacks as the user reads them: the frames of the user's own code (and the libraries it
called), the application's own frames left out. A failure inside the application alone keeps
every frame, so its own faults can still be traced."""
import os
import traceback

_PACKAGE = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _own(frame):
    name = frame.filename
    # A step's generated function ("<qvn_step_3>") is the application's too.
    if name.startswith("<qvn_step"):
        return True
    return not name.startswith("<") and os.path.abspath(name).startswith(_PACKAGE)


def user_frames(tb):
    """The frames of traceback object `tb` as a StackSummary, this package's left out."""
    frames = traceback.extract_tb(tb)
    kept = [f for f in frames if not _own(f)]
    return traceback.StackSummary.from_list(kept) if kept else frames


def format_user_tb(tb):
    """As traceback.format_tb, over user_frames."""
    return user_frames(tb).format()


def format_user_exc(exc):
    """As traceback.format_exc for `exc`, over user_frames."""
    return ("Traceback (most recent call last):\n" + "".join(format_user_tb(exc.__traceback__))
            + "".join(traceback.format_exception_only(type(exc), exc)))
