# SPDX-License-Identifier: GPL-3.0-or-later
"""Nested columns read from their levels, as other writers lay them out, and loaded within the
memory they take."""
import gc
import json
import os
import subprocess
import sys
import unittest
import weakref
from unittest import mock

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pqbuild as b  # noqa: E402
from quorvancore import parquet, sources  # noqa: E402
from test_parquet_bad_files import MUTATE  # noqa: E402
from test_parquet_fixtures import FileCase, list_schema  # noqa: E402

TIME_BOUND = 120  # seconds; an outer bound for a hang, never a speed check


def levels_page(reps, defs, values, rep_bits, def_bits):
    body = (b.levels_v1(b.hybrid_packed(reps, rep_bits)) +
            b.levels_v1(b.hybrid_packed(defs, def_bits)) + b.plain("INT32", values))
    return b.data_page(body, len(defs))


def list_file(reps, defs, values):
    col = b.Column(["l", "list", "element"], "INT32", [levels_page(reps, defs, values, 1, 2)],
                   len(defs))
    return b.build(list_schema(), [(reps.count(0), [col])])


def typed_list_file(ptype, converted, stored):
    """One row: a list of the two stored values with a missing item between them."""
    schema = b.top(b.group("l", [b.group("list", [b.leaf("element", ptype, "OPTIONAL",
                                                         converted=converted)],
                                         rep="REPEATED")], converted="LIST"))
    body = (b.levels_v1(b.hybrid_packed([0, 1, 1], 1)) +
            b.levels_v1(b.hybrid_packed([3, 2, 3], 2)) + b.plain(ptype, stored))
    col = b.Column(["l", "list", "element"], ptype, [b.data_page(body, 3)], 3)
    return b.build(schema, [(1, [col])])


# (physical type, converted type, values as stored, the cell's items other than None)
TYPED_ITEMS = [
    ("BOOLEAN", None, [True, False], [True, False]),
    ("INT32", "INT_8", [-128, 127], [-128, 127]),
    ("INT32", "INT_16", [-32768, 32767], [-32768, 32767]),
    ("INT32", None, [-2 ** 31, 2 ** 31 - 1], [-2 ** 31, 2 ** 31 - 1]),
    ("INT64", None, [-2 ** 63, 2 ** 63 - 1], [-2 ** 63, 2 ** 63 - 1]),
    ("INT32", "UINT_8", [0, 255], [0, 255]),
    ("INT32", "UINT_16", [0, 65535], [0, 65535]),
    ("INT32", "UINT_32", [7, -1], [7, 2 ** 32 - 1]),
    ("INT64", "UINT_64", [7, -1], [7, 2 ** 64 - 1]),
    ("FLOAT", None, [1.5, -0.25], [1.5, -0.25]),
    ("DOUBLE", None, [0.1, 2.0 ** 70], [0.1, 2.0 ** 70]),
]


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


def empty_lists_file(rows):
    """`rows` rows of [] in a few bytes: one run of levels each."""
    body = (b.levels_v1(b.hybrid_rle([(0, rows)], 1)) + b.levels_v1(b.hybrid_rle([(1, rows)], 2)))
    col = b.Column(["l", "list", "element"], "INT32", [b.data_page(body, rows)], rows)
    return b.build(list_schema(), [(rows, [col])])


def missing_numbers_file(rows):
    """`rows` rows of a flat optional number, every one missing."""
    page = b.data_page(b.levels_v1(b.hybrid_rle([(0, rows)], 1)), rows)
    return b.build(b.top(b.leaf("a", "INT32")), [(rows, [b.Column("a", "INT32", [page], rows)])])


def packed(levels, bw):
    """Levels as one bit-packed run of the hybrid encoding, with its v1 length: numpy's packing,
    for pages of many rows."""
    levels = np.asarray(levels, dtype=np.uint32)
    levels = np.concatenate([levels, np.zeros(-len(levels) % 8, np.uint32)])
    bits = ((levels[:, None] >> np.arange(bw, dtype=np.uint32)) & 1).astype(np.uint8).ravel()
    body = b.uleb((len(levels) // 8) << 1 | 1) + np.packbits(bits, bitorder="little").tobytes()
    return b.levels_v1(body)


# s {a, l LIST<int>}, rows of five kinds in turn, row i's numbers made from i so that a value
# read into another row shows: its (rep, def) of l's element, a's def, and the cell.
STRUCT_ROWS = [
    ([(0, 4), (1, 4), (1, 3)], 2, lambda i: {"a": i, "l": [i, i + 1, None]}),
    ([(0, 0)], 0, lambda i: None),
    ([(0, 2)], 2, lambda i: {"a": i, "l": []}),
    ([(0, 1)], 1, lambda i: {"a": None, "l": None}),
    ([(0, 4)], 2, lambda i: {"a": i, "l": [i]}),
]
STRUCT_SCHEMA = b.top(b.group("s", [b.leaf("a", "INT32", "OPTIONAL"), b.group("l", [b.group(
    "list", [b.leaf("element", "INT32", "OPTIONAL")], rep="REPEATED")], converted="LIST")]))


def struct_rows_file(rows, damages=()):
    """`rows` rows of STRUCT_ROWS, each (row, element entries, a's def) of `damages` in place of
    that row's."""
    damaged = {d[0]: d for d in damages}
    reps, defs, values, a_defs, a_values, cells = [], [], [], [], [], []
    for i in range(rows):
        entries, a_def, cell = STRUCT_ROWS[i % len(STRUCT_ROWS)]
        cells.append(cell(i))
        if i in damaged:
            _row, entries, a_def = damaged[i][:3]
        for k, (r, d) in enumerate(entries):
            reps.append(r)
            defs.append(d)
            if d == 4:
                values.append(i + k)
        a_defs.append(a_def)
        if a_def == 2:
            a_values.append(i)
    element = b.data_page(packed(reps, 1) + packed(defs, 3) + b.plain("INT32", values), len(defs))
    a = b.data_page(packed(a_defs, 2) + b.plain("INT32", a_values), rows)
    cols = [b.Column(["s", "a"], "INT32", [a], rows),
            b.Column(["s", "l", "list", "element"], "INT32", [element], len(defs))]
    return b.build(STRUCT_SCHEMA, [(rows, cols)]), cells


# items LIST<{k, v}>: rows of three kinds in turn, their (rep, def) in k and in v, and the cell.
ITEM_ROWS = [
    ([(0, 2), (1, 2)], [(0, 3), (1, 2)], lambda i: [{"k": i, "v": i}, {"k": i + 1, "v": None}]),
    ([(0, 0)], [(0, 0)], lambda i: None),
    ([(0, 1)], [(0, 1)], lambda i: []),
]
ITEMS_SCHEMA = b.top(b.group("items", [b.group("list", [b.group("element", [
    b.leaf("k", "INT32", "REQUIRED"), b.leaf("v", "INT32", "OPTIONAL")], rep="REQUIRED")],
    rep="REPEATED")], converted="LIST"))


def items_file(rows, damages=()):
    """`rows` rows of ITEM_ROWS, each (row, k's entries, v's entries) of `damages` in place of
    that row's."""
    damaged = {d[0]: d[1:] for d in damages}
    leaves = [([], [], [], 2), ([], [], [], 3)]  # reps, defs, values, the defining level
    cells = []
    for i in range(rows):
        k_entries, v_entries, cell = ITEM_ROWS[i % len(ITEM_ROWS)]
        cells.append(cell(i))
        for (reps, defs, values, top), entries in zip(leaves, damaged.get(i, (k_entries,
                                                                                v_entries))):
            for n, (r, d) in enumerate(entries):
                reps.append(r)
                defs.append(d)
                if d == top:
                    values.append(i + n)
    cols = [b.Column(["items", "list", "element", name], "INT32", [b.data_page(
        packed(reps, 1) + packed(defs, 2) + b.plain("INT32", values), len(defs))], len(defs))
        for name, (reps, defs, values, _top) in zip("kv", leaves)]
    return b.build(ITEMS_SCHEMA, [(rows, cols)]), cells


class Probe:
    pass


# Rows enough for the plan to be split among several threads: with four, into 12 parts (of at
# least 16,384 rows, up to four a thread), which start at the rows MANY_ROWS * p // 12.
MANY_ROWS = 200_003
LAST_OF_A_PART = MANY_ROWS // 12 - 1
# Damage a plan of the rows in order meets first: its row, its entries, a's def, the sentence.
REPEATS = (40_000, [(0, 1), (1, 3)], 1, "a value repeats a field that is not there")
DISAGREES = (190_004, [(0, 4)], 0, "the leaves of a nested column disagree about its values")


OUT_OF_MEMORY = r"""
import json, resource, sys
from quorvancore import parquet
def kb(key):
    for line in open('/proc/self/status'):
        if line.startswith(key):
            return int(line.split()[1])
room = (kb('VmSize:') << 10) + (int(sys.argv[2]) << 20)
resource.setrlimit(resource.RLIMIT_AS, (room, room))
try:
    parquet.read_frame(sys.argv[1])
    print(json.dumps({"ok": True}))
except parquet.ParquetError as e:
    print(json.dumps({"error": str(e)}))
"""


# Files whose cells are made from their levels, for MUTATE.
NESTED_BASES = r"""
import random, sys
sys.path.insert(0, sys.argv[4])
import test_parquet_fixtures as tf, test_parquet_nested as tn
from quorvancore import parquet
bases = [data for _, data, _ in tn.FIXED_ARRAYS] + [case()[0] for case in (
    tf.case_map_with_null_value, tf.case_list_of_structs, tf.case_struct_and_flat_neighbour,
    tf.case_nested_list_with_empty_and_null_lists, tf.case_legacy_two_level_list,
    tf.case_struct_of_structs_with_lists, tf.case_bare_repeated_fields)]
rng = random.Random(int(sys.argv[2]))
"""


class TestNested(FileCase):
    def test_a_missing_fixed_size_array_written_item_by_item_reads_as_missing(self):
        for name, data, cells in FIXED_ARRAYS:
            with self.subTest(name):
                df = self.read(data)
                self.assertEqual(df.iloc[:, 0].tolist(), cells)

    def test_list_items_of_each_number_type_are_python_values_of_it(self):
        for ptype, converted, stored, items in TYPED_ITEMS:
            with self.subTest(ptype=ptype, converted=converted):
                cell = self.read(typed_list_file(ptype, converted, stored))["l"].iloc[0]
                expected = [items[0], None, items[1]]
                self.assertEqual(cell, expected)
                self.assertEqual([type(v) for v in cell], [type(v) for v in expected])

    def test_a_repetition_that_defines_more_than_the_missing_entry_is_damaged(self):
        # A missing list, then an item of it: not a missing array's extra entry.
        with self.assertRaisesRegex(parquet.ParquetError, "a value repeats a field that is not "
                                                          "there"):
            self.read(list_file([0, 1, 0], [0, 1, 3], [7]))

    def test_damaged_copies_of_nested_files_fail_with_a_sentence_only(self):
        # Seeded changes of a few bytes each to files whose cells are made from their levels:
        # any other exception, a crash or a hang fails.
        here = os.path.dirname(os.path.abspath(__file__))
        proc = subprocess.run([sys.executable, "-c", NESTED_BASES + MUTATE, self.file(b""), "47",
                               "3000", here], capture_output=True, text=True, timeout=TIME_BOUND)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        self.assertEqual(proc.stdout, "")

    def test_many_rows_read_as_written_with_damage_found_in_row_order(self):
        data, cells = struct_rows_file(MANY_ROWS)
        path = self.file(data)
        df, _meta = parquet.read_frame(path)
        self.assertEqual(df["s"].tolist(), cells)
        self.assertEqual(parquet.read_frame(path, max_rows=150_001)[0]["s"].tolist(),
                         cells[:150_001])
        for damages in [[DISAGREES], [REPEATS], [REPEATS, DISAGREES]]:
            with self.subTest(rows=[d[0] for d in damages]):
                with self.assertRaisesRegex(parquet.ParquetError, damages[0][3]):
                    self.read(struct_rows_file(MANY_ROWS, damages)[0])

    def test_leaves_that_disagree_on_a_list_are_damage_on_any_row(self):
        # v repeats once more than k, which gives the list's length: the row after starts at
        # v's extra entry. On the last row of a part of the plan as on any other.
        data, cells = items_file(MANY_ROWS)
        path = self.file(data)
        self.assertEqual(parquet.read_frame(path, threads=4)[0]["items"].tolist(), cells)
        longer = ([(0, 2), (1, 2)], [(0, 3), (1, 2), (1, 3)])
        for row in (1000, LAST_OF_A_PART):
            with self.subTest(row=row):
                with self.assertRaisesRegex(parquet.ParquetError,
                                            "a value repeats a field that is not there"):
                    parquet.read_frame(self.file(items_file(MANY_ROWS, [(row,) + longer])[0]),
                                       threads=4)

    def test_the_cells_stay_in_the_collectors_care(self):
        # Kept from young collections, not from all: a cycle made through a cell later is
        # collected, and what the program had frozen stays frozen.
        data, _cells = struct_rows_file(1000)
        gc.freeze()
        try:
            before = gc.get_freeze_count()
            self.read(data)
            self.assertEqual(gc.get_freeze_count(), before)
        finally:
            gc.unfreeze()
        df = self.read(data)
        self.assertEqual(gc.get_freeze_count(), 0)
        cell = df["s"].iloc[0]["l"]
        probe = Probe()
        probe.cell = cell
        cell.append(probe)
        gone = weakref.ref(probe)
        del df, cell, probe
        gc.collect()
        self.assertIsNone(gone(), "a cycle through a cell outlived a full collection")

    def test_the_memory_check_counts_a_nested_column_by_its_rows(self):
        # A million rows in a few hundred bytes each way: the flat ones fit in 64 MB, the
        # million lists do not.
        rows = 1_000_000
        flat, nested = missing_numbers_file(rows), empty_lists_file(rows)
        self.assertLess(len(nested), 1000)
        with mock.patch.dict(os.environ, {sources.MEMORY_LIMIT_VARIABLE: str(64 << 20)}):
            df, _meta = sources.read_file(self.file(flat), "ALL", None)
            self.assertEqual(len(df), rows)
            with self.assertRaisesRegex(sources.SourceError, "^Not enough memory to load this "
                                                             "sample"):
                sources.read_file(self.file(nested), "ALL", None)
        df, _meta = sources.read_file(self.file(nested), "ALL", None)
        self.assertEqual(df["l"].iloc[-1], [])

    def test_running_out_of_memory_on_nested_cells_is_a_sentence(self):
        # Four million lists, about 250 MB of objects, with 150 MB of room left.
        path = self.file(empty_lists_file(4_000_000))
        proc = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, path, "150"],
                              capture_output=True, text=True, timeout=TIME_BOUND)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        result = json.loads(proc.stdout.strip().splitlines()[-1])
        self.assertIn("error", result, "read within the room left")
        self.assertRegex(result["error"], "^(Not enough memory to load this sample: the column l "
                                          "|The Parquet file declares more data than memory)")


if __name__ == "__main__":
    unittest.main()
