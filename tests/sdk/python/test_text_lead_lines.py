# SPDX-License-Identifier: GPL-3.0-or-later
"""Title and count lines above a delimited table: the engine's reader and the runtime's own
reader (what an exported script falls back on) skip them, read the header as a header, and
give the same frame."""

import os
import tempfile
import unittest

import pandas as pd

from quorvancore import runtime, sources


def frame(columns):
    return pd.DataFrame(columns)


NAMES_14 = ["CRIM", "ZN", "INDUS", "CHAS", "NOX", "RM", "AGE", "DIS", "RAD", "TAX", "PTRATIO",
            "B", "LSTAT", "MEDV"]


def count_header_14_rows():
    # 14 names over rows of 14 numbers under a "rows,columns" count line.
    rows = ["%d.5,%d" % (r, r) + "".join(",%d" % (r * 100 + j) for j in range(12))
            for r in range(3)]
    return "506,13\n" + ",".join(NAMES_14) + "\n" + "\n".join(rows) + "\n"


def count_header_14_expected():
    columns = {"CRIM": [0.5, 1.5, 2.5], "ZN": [0, 1, 2]}
    for j, name in enumerate(NAMES_14[2:]):
        columns[name] = [j, 100 + j, 200 + j]
    return frame(columns)


def labelled_rows(n):
    return "".join("r%d,%d,%d,%d\n" % (i, i, i * 10, i * 100) for i in range(1, n + 1))


def labelled_expected(n):
    ids = range(1, n + 1)
    return frame({"Column 1": ["r%d" % i for i in ids], "b": list(ids),
                  "c": [i * 10 for i in ids], "d": [i * 100 for i in ids]})


CASES = [
    # name, text, expected frame
    ("count line, header, rows", "506,3\na,b,c\n1,2,3\n4,5,6\n",
     frame({"a": [1, 4], "b": [2, 5], "c": [3, 6]})),
    ("count line over 14 named columns", count_header_14_rows(), count_header_14_expected()),
    ("count line over rows without a header", "3,3\n1,2,3,4\n5,6,7,8\n9,10,11,12\n",
     frame({"Column 1": [1, 5, 9], "Column 2": [2, 6, 10], "Column 3": [3, 7, 11],
            "Column 4": [4, 8, 12]})),
    ("no count line", "a,b\n1,2\n3,4\n", frame({"a": [1, 3], "b": [2, 4]})),
    ("a title line", "Monthly sales\nmonth,units\njan,3\nfeb,4\n",
     frame({"month": ["jan", "feb"], "units": [3, 4]})),
    ("a title and a count line", "Housing\n506,13\na,b,c,d\n1,2,3,4\n5,6,7,8\n",
     frame({"a": [1, 5], "b": [2, 6], "c": [3, 7], "d": [4, 8]})),
    ("a count line over a header of years", "506,13\n2001,2002,2003\n1.5,2.5,3.5\n4.5,5.5,6.5\n",
     frame({"2001": [1.5, 4.5], "2002": [2.5, 5.5], "2003": [3.5, 6.5]})),
    ("a count line over text columns", "2,3\nname,city,age\nann,oslo,3\nbob,rome,4\n",
     frame({"name": ["ann", "bob"], "city": ["oslo", "rome"], "age": [3, 4]})),
    ("a count line over a header of labelled rows", "506,13\nb,c,d\n" + labelled_rows(2),
     labelled_expected(2)),
    ("a count line over a header of many labelled rows", "506,13\nb,c,d\n" + labelled_rows(12),
     labelled_expected(12)),
    ("a blank line under the count line", "506,13\n\na,b,c\n1,2,3\n4,5,6\n",
     frame({"a": [1, 4], "b": [2, 5], "c": [3, 6]})),
    # a spreadsheet pads the count line with separators to the header's width
    ("a count line padded to the header's width", "506,13,\na,b,c\n1,2,3\n4,5,6\n",
     frame({"a": [1, 4], "b": [2, 5], "c": [3, 6]})),
    ("a padded count line over 14 named columns",
     count_header_14_rows().replace("506,13\n", "506,13" + "," * 12 + "\n"),
     count_header_14_expected()),
    ("a padded first row of numbers over rows of numbers", "1,2,,\n3,4,5,6\n7,8,9,10\n",
     frame({"Column 1": [1, 3, 7], "Column 2": [2, 4, 8], "Column 3": [None, 5, 9],
            "Column 4": [None, 6, 10]})),
]


class LeadLinesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, text):
        path = os.path.join(self.tmp.name, "table.csv")
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def test_the_engine_reader(self):
        for name, text, expected in CASES:
            with self.subTest(name):
                df, _meta = sources.read_file(self.path(text), "ALL", None)
                pd.testing.assert_frame_equal(df, expected)

    def test_the_runtime_reader(self):
        for name, text, expected in CASES:
            with self.subTest(name):
                pd.testing.assert_frame_equal(runtime.qv_read_local_file(self.path(text)),
                                              expected)

    def test_a_top_sample_skips_the_same_lines(self):
        path = self.path("506,13\na,b,c\n1,2,3\n4,5,6\n7,8,9\n")
        expected = frame({"a": [1, 4], "b": [2, 5], "c": [3, 6]})
        df, _meta = sources.read_file(path, "TOP", 2)
        pd.testing.assert_frame_equal(df, expected)
        pd.testing.assert_frame_equal(runtime.qv_read_local_file(path, "TOP", 2), expected)

    def test_binary_data_is_refused_by_the_runtime_reader(self):
        path = os.path.join(self.tmp.name, "blob.csv")
        with open(path, "wb") as f:
            f.write(bytes(range(256)) * 4)
        with self.assertRaises(runtime.QvStepError) as ctx:
            runtime.qv_read_local_file(path)
        self.assertIn("binary data", str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
