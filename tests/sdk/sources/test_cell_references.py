# SPDX-License-Identifier: GPL-3.0-or-later
"""Every road by which the readers fill object cells leaves the objects' references as they
should be: while the frame lives, each text, bytes or float object is held once per cell (or list
item, or field) that holds it; once the frame is let go, None, NaN and the interpreter's own
one-character and empty objects are held as often as before the read. A count off by one cell shows here,
where the interpreter would fail much later and far from the read."""
import collections
import os
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "parquet"))
import pqbuild as b  # noqa: E402
from quorvancore import csv_native, parquet  # noqa: E402
from qvn_refs import settled  # noqa: E402

N = 6_000
# Objects the interpreter keeps one of (the empty and one-character texts and bytes among
# them): their counts before and after a read are comparable.
SINGLES = [None, np.nan, "", "x\u00e9"[1:], "xa"[1:], b"", b"xa"[1:]]
TEXTS = ["", "\u00e9", "a", "code 7", "\u00e9t\u00e9", None]


def repeats(i):
    return TEXTS[(i * 7) % len(TEXTS)]


def distinct(i):
    return TEXTS[i % len(TEXTS)] if i % 5 == 0 else "row %d of a column of sentences" % i


def frame(columns, cell, kind=object):
    return pd.DataFrame({"c%d" % k: pd.Series([cell(i + k) for i in range(N)], dtype=kind)
                         for k in range(columns)})


def as_bytes(i):
    t = repeats(i)
    return None if t is None else t.encode()


def nested_list_file():
    """A column of lists of texts from one dictionary: rows [x, None, y], an empty list and
    a missing one among them."""
    entries = [t.encode() for t in TEXTS if t is not None]
    reps, defs, idx = [], [], []
    for i in range(N):
        if i % 11 == 3:
            reps.append(0)
            defs.append(1 if i % 2 else 0)  # an empty list, or none
            continue
        reps += [0, 1, 1]
        defs += [3, 2, 3]
        idx += [i % len(entries), (i // 3) % len(entries)]
    body = (b.levels_v1(b.hybrid_packed(reps, 1)) + b.levels_v1(b.hybrid_packed(defs, 2))
            + bytes([3]) + b.hybrid_packed(idx, 3))
    pages = [b.dictionary_page(b.plain("BYTE_ARRAY", entries), len(entries)),
             b.data_page(body, len(defs), "RLE_DICTIONARY")]
    schema = b.top(b.group("l", [b.group("list", [b.leaf("element", "BYTE_ARRAY", "OPTIONAL",
                                                         converted="UTF8")], rep="REPEATED")],
                           converted="LIST"))
    return b.build(schema, [(N, [b.Column(["l", "list", "element"], "BYTE_ARRAY", pages,
                                          len(defs), dict_first=True)])])


def nested_struct_file():
    """A column of structs of one optional text, kept plainly; some structs missing."""
    defs, values = [], []
    for i in range(N):
        t = repeats(i)
        defs.append(0 if i % 13 == 0 else 1 if t is None else 2)
        if defs[-1] == 2:
            values.append(t.encode())
    body = b.levels_v1(b.hybrid_packed(defs, 2)) + b.plain("BYTE_ARRAY", values)
    schema = b.top(b.group("s", [b.leaf("t", "BYTE_ARRAY", "OPTIONAL", converted="UTF8")]))
    return b.build(schema, [(N, [b.Column(["s", "t"], "BYTE_ARRAY", [b.data_page(body, N)], N)])])


def written(df, **options):
    def make(path):
        parquet.write_frame(df, path, **options)
    return make


def built(make_bytes):
    def make(path):
        with open(path, "wb") as f:
            f.write(make_bytes())
    return make


def csv_file(columns, cell, rows=N):
    """`columns` columns of `rows` rows, cell(row, column) each (None an empty field)."""
    def make(path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(",".join("c%d" % k for k in range(columns)) + "\n")
            for i in range(rows):
                cells = (cell(i, k) for k in range(columns))
                f.write(",".join("" if c is None else c for c in cells) + "\n")
    return make


def csv_repeats(i, k):
    return repeats(i + k)


def csv_sentences(i, k):
    return distinct(i + k) if i % 9 else None


# A column of numbers in its first block and texts in its second: a column of objects whose
# blocks are made apart.
MIXED_ROWS = csv_native._ext.block_rows(2) + N


def csv_numbers_then_texts(i, k):
    return str(i * 0.5 if k else i) if i < MIXED_ROWS - N else repeats(i)


def csv_quoted(i, k):
    t = repeats(i + k)
    return None if t is None else '"%s, ""%d"""' % (t, i % 4)


def read_parquet(path, threads):
    return parquet.read_frame(path, threads=threads)[0]


def read_csv(at_hand=None):
    """The CSV reader's frame, its strings made `at_hand` text cells at a time where given."""
    def read(path, threads):
        if at_hand is None:
            return csv_native.read_csv(path, {}, threads=threads)
        real = csv_native._ext.read
        with mock.patch.object(csv_native._ext, "read",
                               lambda *a, **k: real(*a, texts_at_hand=at_hand, **k)):
            return csv_native.read_csv(path, {}, threads=threads)
    return read


# (road, how the file is made, how it is read)
ROADS = [(road, make, read_parquet) for road, make in [
    ("dictionary pages, one row group", written(frame(2, repeats))),
    ("dictionary pages over row groups", written(frame(2, repeats), row_group_rows=1000)),
    ("dictionary pages into one block", written(frame(10, repeats), row_group_rows=2500)),
    ("plain pages of repeats", written(frame(2, repeats), dictionary=False,
                                       row_group_rows=1500)),
    ("plain pages of sentences", written(frame(2, distinct), dictionary=False)),
    ("plain pages, repeats and sentences into one block",
     written(pd.concat([frame(5, repeats), frame(5, distinct).add_prefix("d")], axis=1),
             dictionary=False, row_group_rows=2000)),
    ("bytes in dictionary pages", written(frame(2, as_bytes))),
    ("bytes in plain pages", written(frame(2, as_bytes), dictionary=False)),
    ("texts kept as codes", written(frame(2, repeats, "category"))),
    ("lists of texts from a dictionary", built(nested_list_file)),
    ("structs of texts in plain pages", built(nested_struct_file)),
]] + [
    ("csv: repeated texts, empty fields among them", csv_file(3, csv_repeats), read_csv()),
    ("csv: repeated texts a block at a time", csv_file(3, csv_repeats), read_csv(1)),
    ("csv: sentences and empty fields", csv_file(2, csv_sentences), read_csv()),
    ("csv: numbers, then texts in one column", csv_file(2, csv_numbers_then_texts, MIXED_ROWS),
     read_csv()),
    ("csv: quoted texts with doubled quotes", csv_file(2, csv_quoted), read_csv(1)),
]


def held(value, counts, texts):
    """Counts in `counts` every object `value` holds, itself included, through lists and the
    values of dicts; the texts and bytes among them kept in `texts` by their id."""
    counts[id(value)] += 1
    if isinstance(value, (str, bytes, float)):
        texts[id(value)] = value
    elif isinstance(value, list):
        for v in value:
            held(v, counts, texts)
    elif isinstance(value, dict):
        for v in value.values():
            held(v, counts, texts)


def cells_held(frame):
    """(how often each object is held by the frame's object cells, those cells' texts)"""
    counts, texts = collections.Counter(), {}
    for name in frame.columns:
        if frame[name].dtype == np.dtype(object):  # not a category's cells, made afresh
            for v in frame[name].to_numpy():
                held(v, counts, texts)
    return counts, texts


class CellReferences(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_each_road_counts_its_cells(self):
        for road, make, read in ROADS:
            for threads in (0, 1):
                with self.subTest(road=road, threads=threads):
                    path = os.path.join(self.tmp.name, "refs")
                    make(path)
                    # Whatever a first read and this count make once (the interpreter's own
                    # caches among them), made.
                    measure(read, path, threads)
                    self.assertEqual(settled(lambda: measure(read, path, threads)), [], road)


def measure(read, path, threads):
    """[(object, references to it, cells holding it)] where the two differ while the frame
    lives, then (the singles' counts before the read, after the frame is let go) where they
    differ"""
    before = [sys.getrefcount(s) for s in SINGLES]
    back = read(path, threads)
    counts, objects = cells_held(back)
    # What this loop itself holds of an object no cell holds, made afresh.
    probe = {0: "".join(["pro", "be"])}
    for o in probe.values():
        extra = sys.getrefcount(o)
    wrong = []
    for o in objects.values():
        if any(o is s for s in SINGLES) or not isinstance(o, float) and len(o) < 2:
            continue
        if sys.getrefcount(o) - extra != counts[id(o)]:
            wrong.append((o, sys.getrefcount(o) - extra, counts[id(o)]))
    del o, objects, counts, back
    after = [sys.getrefcount(s) for s in SINGLES]
    return wrong + ([(before, after)] if after != before else [])

if __name__ == "__main__":
    unittest.main()
