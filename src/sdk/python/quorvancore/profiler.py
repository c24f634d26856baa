# SPDX-License-Identifier: GPL-3.0-or-later
"""Profiles a frame where it lives, in a notebook on a worker or on the desktop: the same
self-contained report the worker writes for the desktop's profile tab, shown inline."""

import html
import os
import tempfile


class ProfileReport:
    """One rendered report; a notebook shows it as the cell's result."""

    def __init__(self, page, title):
        self.html = page
        self.title = title

    def _repr_html_(self):
        # In a frame of its own, so the report's page neither takes nor leaks the notebook's
        # styles.
        return ('<iframe srcdoc="%s" style="width:100%%;height:640px;border:0" '
                'sandbox="" title="%s"></iframe>') % (html.escape(self.html, quote=True),
                                                    html.escape(self.title, quote=True))

    def to_file(self, path):
        """Writes the report as an HTML file; the path is returned."""
        tmp = path + ".part"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(self.html)
        os.replace(tmp, path)
        return path


class Profiler:
    """``Profiler.profile(df)`` in a notebook cell shows the frame's profile below it."""

    @staticmethod
    def profile(df, title=None):
        import pandas as pd

        if not isinstance(df, pd.DataFrame):
            raise TypeError("Profiler.profile takes a pandas DataFrame, not %s"
                            % type(df).__name__)
        from .worker_handlers import write_profile

        title = title or "Profile"
        fd, path = tempfile.mkstemp(suffix=".html")
        os.close(fd)
        try:
            write_profile(df, path, title)
            with open(path, encoding="utf-8") as f:
                page = f.read()
        finally:
            os.unlink(path)
        return ProfileReport(page, title)


__all__ = ["Profiler", "ProfileReport"]
