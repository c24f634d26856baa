# SPDX-License-Identifier: GPL-3.0-or-later
"""Nested columns read from their levels, as other writers lay them out."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pqbuild as b  # noqa: E402
from quorvancore import parquet  # noqa: E402
from test_parquet_fixtures import list_schema  # noqa: E402


def levels_page(reps, defs, values, rep_bits, def_bits):
    body = (b.levels_v1(b.hybrid_packed(reps, rep_bits)) +
            b.levels_v1(b.hybrid_packed(defs, def_bits)) + b.plain("INT32", values))
    return b.data_page(body, len(defs))


def list_file(reps, defs, values):
    col = b.Column(["l", "list", "element"], "INT32", [levels_page(reps, defs, values, 1, 2)],
                   len(defs))
    return b.build(list_schema(), [(reps.count(0), [col])])


def struct_of_list_file(reps, defs, values):
    schema = b.top(b.group("s", [b.group("arr", [b.group("list", [
        b.leaf("element", "INT32", "OPTIONAL")], rep="REPEATED")], converted="LIST")]))
    col = b.Column(["s", "arr", "list", "element"], "INT32",
                   [levels_page(reps, defs, values, 1, 3)], len(defs))
    return b.build(schema, [(reps.count(0), [col])])


# A missing array of n items written as n entries, each as missing as the first.
FIXED_ARRAYS = [
    ("two items, then a missing array", list_file([0, 1, 0, 1], [3, 3, 0, 0], [1, 2]),
     [[1, 2], None]),
    ("a missing array first", list_file([0, 1, 0, 1], [0, 0, 3, 3], [4, 5]), [None, [4, 5]]),
    ("three items, one of them missing", list_file([0, 1, 1, 0, 1, 1], [3, 2, 3, 0, 0, 0],
                                                   [1, 3]), [[1, None, 3], None]),
    ("in a struct, the array or the struct missing",
     struct_of_list_file([0, 1, 0, 1, 0, 1], [4, 4, 1, 1, 0, 0], [1, 2]),
     [{"arr": [1, 2]}, {"arr": None}, None]),
]


class TestNested(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def read(self, data):
        path = os.path.join(self.tmp.name, "t.parquet")
        with open(path, "wb") as fh:
            fh.write(data)
        return parquet.read_frame(path)[0]

    def test_a_missing_fixed_size_array_written_item_by_item_reads_as_missing(self):
        for name, data, cells in FIXED_ARRAYS:
            with self.subTest(name):
                df = self.read(data)
                self.assertEqual(df.iloc[:, 0].tolist(), cells)

    def test_a_repetition_that_defines_more_than_the_missing_entry_is_damaged(self):
        # A missing list, then an item of it: not a missing array's extra entry.
        with self.assertRaisesRegex(parquet.ParquetError, "a value repeats a field that is not "
                                                          "there"):
            self.read(list_file([0, 1, 0], [0, 1, 3], [7]))


if __name__ == "__main__":
    unittest.main()
