# SPDX-License-Identifier: GPL-3.0-or-later
"""The data engine of the workbench: loading, sampling, saving and describing pandas frames.

Modules are imported where they are used, so importing the package stays cheap and never
pulls in the step generators or other optional parts.
"""

__version__ = "1.0.0"


def __getattr__(name):
    # "from quorvancore import Profiler" in a notebook, without importing it with the package.
    if name == "Profiler":
        from .profiler import Profiler
        return Profiler
    raise AttributeError("module 'quorvancore' has no attribute %r" % name)
