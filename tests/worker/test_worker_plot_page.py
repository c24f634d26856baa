# SPDX-License-Identifier: GPL-3.0-or-later
"""The plot page's drawing on its own: odd columns still give a page, texts stay text, and
damaged input is a clear error."""

import io
import json
import os
import struct
import tempfile
import unittest

import numpy as np
import pandas as pd

# matplotlib's cache in a folder of this run's own, gone again when the run ends.
_MPL_DIR = tempfile.TemporaryDirectory(prefix="qvn-mpl-")
os.environ.setdefault("MPLCONFIGDIR", _MPL_DIR.name)

from quorvancore import frame_codec, plot  # noqa: E402


def stream(sheets, frames):
    head = json.dumps({"dark_mode": False, "title": "w", "sheets": sheets}).encode()
    return io.BytesIO(struct.pack(">I", len(head)) + head + b"".join(frames))


class PlotPageTest(unittest.TestCase):
    CASES = [
        # name, frame, drawings on the page
        ("infinite and missing values", pd.DataFrame({"a": [1.0, np.inf, np.nan, -np.inf, 2.0],
                                                      "b": [1, 2, 3, 4, 5]}), 3),
        # A column without any value has nothing to draw.
        ("a column with nothing but missing values",
         pd.DataFrame({"a": [np.nan, np.nan], "b": [1.0, 2.0]}), 1),
        ("nullable integers", pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int64")}), 1),
        ("text and flags only", pd.DataFrame({"t": ["x", "y"], "f": [True, False]}), 0),
        ("no rows", pd.DataFrame({"a": pd.Series([], dtype="float64")}), 0),
    ]

    def test_odd_frames_still_give_a_page(self):
        for name, df, drawings in self.CASES:
            with self.subTest(name):
                data = frame_codec.frame_to_zip_bytes(df)
                header, frames = plot.read_input(
                    stream([{"process_id": 1, "uuid": "u", "size": len(data)}], [data]))
                page = plot.page(header, frames)
                self.assertEqual(page.count("data:image/svg+xml;base64,"), drawings)
                self.assertNotIn("Could not draw", page)

    def test_texts_stay_text(self):
        df = pd.DataFrame({"<img src=x onerror=alert(1)>": [1.0, 2.0]})
        data = frame_codec.frame_to_zip_bytes(df)
        sheets = [{"process_id": 1, "uuid": "<u>", "size": len(data)},
                  {"process_id": 2, "uuid": "v", "error": "<b>busy</b>", "size": 0}]
        page = plot.page(*plot.read_input(stream(sheets, [data])))
        self.assertNotIn("<img src=x", page)
        self.assertNotIn("<b>", page)
        self.assertIn("&lt;img src=x onerror=alert(1)&gt;", page)
        self.assertIn("&lt;u&gt;", page)
        self.assertIn("&lt;b&gt;busy&lt;/b&gt;", page)

    def test_damaged_input(self):
        good = frame_codec.frame_to_zip_bytes(pd.DataFrame({"a": [1.0]}))
        # A damaged frame is shown as such; the other sheets are still drawn.
        header, frames = plot.read_input(stream(
            [{"process_id": 1, "uuid": "a", "size": 5}, {"process_id": 2, "uuid": "b",
                                                         "size": len(good)}],
            [b"12345", good]))
        self.assertIsNone(frames[0])
        self.assertIn("damaged", header["sheets"][0]["error"])
        self.assertEqual(len(frames[1]), 1)
        for name, raw in [("no header", b"\x00\x00"),
                          ("header cut short", struct.pack(">I", 100) + b"{}"),
                          ("frame cut short", stream([{"process_id": 1, "uuid": "a",
                                                       "size": 50}], [b"123"]).getvalue()),
                          ("header too large", struct.pack(">I", plot.HEADER_MAX + 1))]:
            with self.subTest(name), self.assertRaises(ValueError):
                plot.read_input(io.BytesIO(raw))


if __name__ == "__main__":
    unittest.main()
