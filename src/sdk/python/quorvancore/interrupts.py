# SPDX-License-Identifier: GPL-3.0-or-later
"""What the engine raises into a run it stops: its time bound, or the user's cancel. The readers
that watch the stop raise the cancel too, so it stands below both; the C++ side reads both
through the engine module.
"""


class RunInterrupted(BaseException):
    """Raised by the engine into a run that overstayed its time bound; a BaseException, so
    the user's own `except Exception` does not swallow it."""

    def __init__(self, *args):
        super().__init__(*(args or ("The run took longer than the data engine allows and was "
                                    "stopped",)))


class RunCancelled(RunInterrupted):
    """Raised by the engine into a run the user cancelled."""

    def __init__(self, *args):
        super().__init__(*(args or ("Cancelled",)))
