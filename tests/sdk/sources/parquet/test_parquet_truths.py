# SPDX-License-Identifier: GPL-3.0-or-later
"""Truth values with gaps, which pandas keeps as objects, read back from a BOOLEAN column noted
as objects: each cell the interpreter's own True, False or None in its row, whether the column's
pages keep the values in a dictionary or plainly, over several row groups and many rows, and
with the references of True, False and None counted exactly: each cell holds one while the frame
lives, and none is left behind once it is let go."""
import gc
import json
import os
import sys
import tempfile
import unittest

import numpy as np
import pandas as pd

from quorvancore import parquet

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pqbuild as b  # noqa: E402
from qvn_refs import settled  # noqa: E402

NOTE = {parquet.DTYPES_KEY: json.dumps({"flag": "object"})}


def truths(n, gap, true):
    """n cells: None where gap(i), else whether true(i)."""
    return [None if gap(i) else bool(true(i)) for i in range(n)]


def plain_page(cells, required=False):
    present = [v for v in cells if v is not None]
    levels = b"" if required else b.levels_v1(b.hybrid_packed([v is not None for v in cells], 1))
    return b.data_page(levels + b.plain("BOOLEAN", present), len(cells))


def dict_page(cells, entries):
    """A data page of indices into the chunk's dictionary of `entries`."""
    present = [entries.index(v) for v in cells if v is not None]
    levels = b.levels_v1(b.hybrid_packed([v is not None for v in cells], 1))
    return b.data_page(levels + bytes([1]) + b.hybrid_packed(present, 1), len(cells),
                       "RLE_DICTIONARY")


def built(path, groups, required=False):
    """A file of one BOOLEAN column noted as objects: `groups` a list of row groups, each a list
    of pages ("plain" or "dict", cells); a group with a dictionary page holds [True, False]."""
    chunks = []
    for pages in groups:
        entries = [True, False]
        body = [b.dictionary_page(b.plain("BOOLEAN", entries), 2)] \
            if any(kind == "dict" for kind, _ in pages) else []
        body += [plain_page(cells, required) if kind == "plain" else dict_page(cells, entries)
                 for kind, cells in pages]
        n = sum(len(cells) for _, cells in pages)
        chunks.append((n, [b.Column("flag", "BOOLEAN", body, n, dict_first=len(body) > len(pages))]))
    with open(path, "wb") as f:
        f.write(b.build(b.top(b.leaf("flag", "BOOLEAN", "REQUIRED" if required else "OPTIONAL")),
                        chunks, key_values=NOTE))
    return [v for pages in groups for _, cells in pages for v in cells]


def written(path, cells, row_group_rows=None):
    """Our writer's file of the frame of `cells` beside a column of numbers."""
    df = pd.DataFrame({"id": np.arange(len(cells), dtype=np.int64),
                       "flag": pd.Series(cells, dtype=object)})
    parquet.write_frame(df, path, row_group_rows=row_group_rows)
    return cells


def mismatch(got, cells):
    """The first row whose cell is not the very object wanted, as (row, got, wanted), or None:
    a short message where a long column differs."""
    got = list(got)
    for i, (a, w) in enumerate(zip(got, cells)):
        if a is not w:
            return i, a, w
    return None if len(got) == len(cells) else ("rows", len(got), len(cells))


def counts():
    return sys.getrefcount(True), sys.getrefcount(False), sys.getrefcount(None)


def drift(before):
    after = counts()
    return after[0] - before[0], after[1] - before[1], after[2] - before[2]


BIG = 3 * 65_536 + 17  # rows over several of the reader's blocks of cells

CASES = {
    "dictionary then plain pages": lambda p: built(p, [[
        ("dict", truths(23, lambda i: i % 4 == 1, lambda i: i % 3 == 0)),
        ("plain", truths(19, lambda i: i % 5 == 0, lambda i: i % 2 == 0)),
        ("dict", truths(9, lambda i: False, lambda i: i > 4))]]),
    "all gaps": lambda p: built(p, [[("plain", [None] * 30)]]),
    "no gaps": lambda p: built(p, [[("plain", truths(30, lambda i: False, lambda i: i % 3))]]),
    "first and last rows gaps": lambda p: built(p, [[
        ("plain", truths(25, lambda i: i in (0, 24), lambda i: i % 2))]]),
    "required column": lambda p: built(p, [[("plain", truths(20, lambda i: False,
                                                             lambda i: i % 7 < 3))]],
                                       required=True),
    "several row groups": lambda p: built(p, [
        [("plain", truths(11, lambda i: i < 3, lambda i: i % 2))],
        [("dict", [None] * 7)],
        [("dict", truths(13, lambda i: i == 12, lambda i: i % 3 == 1)),
         ("plain", truths(5, lambda i: False, lambda i: True))],
        [("plain", truths(8, lambda i: i % 2, lambda i: False))]]),
    "ours, several row groups": lambda p: written(
        p, truths(1000, lambda i: i % 33 == 0 or i == 999, lambda i: (i * 7) % 5 < 2), 96),
    "ours, many rows": lambda p: written(
        p, truths(BIG, lambda i: i % 31 == 0 or 70_000 <= i < 72_000, lambda i: (i >> 3) % 3)),
}


class TruthObjects(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_cells_and_references(self):
        for name, make in CASES.items():
            with self.subTest(name):
                path = os.path.join(self.tmp.name, "truths.parquet")
                cells = make(path)
                got = parquet.read_frame(path)[0]
                self.assertIsNone(mismatch(got["flag"], cells))
                pd.testing.assert_series_equal(got["flag"], pd.Series(cells, dtype=object,
                                                                      name="flag"),
                                               check_exact=True)
                del got
                wanted = (cells.count(True), cells.count(False), cells.count(None))

                def held():
                    # The column's cells alone: the frame, which its columns' cache keeps in a
                    # cycle, collected.
                    before = counts()
                    frame = parquet.read_frame(path)[0]
                    values = frame["flag"].to_numpy()
                    del frame
                    gc.collect()
                    found = drift(before)
                    del values
                    return None if found == wanted else found

                def dropped():
                    before = counts()
                    parquet.read_frame(path)
                    found = drift(before)
                    return None if found == (0, 0, 0) else found

                self.assertIsNone(settled(held))
                self.assertIsNone(settled(dropped))

    def test_first_rows(self):
        # A read of some rows keeps their cells only, the rest let go.
        path = os.path.join(self.tmp.name, "truths.parquet")
        cells = CASES["ours, many rows"](path)
        for rows in (0, 1, 65_537, 150_000):
            with self.subTest(rows=rows):
                got = parquet.read_frame(path, max_rows=rows)[0]
                self.assertIsNone(mismatch(got["flag"], cells[:rows]))
                self.assertEqual(list(got["id"]), list(range(rows)))

    def test_frame_as_pandas_keeps_it(self):
        # Beside other columns, the frame is the one written, truth values as objects.
        path = os.path.join(self.tmp.name, "truths.parquet")
        cells = truths(500, lambda i: i % 9 == 4, lambda i: i % 2)
        df = pd.DataFrame({"id": np.arange(500, dtype=np.int64),
                           "flag": pd.Series(cells, dtype=object),
                           "text": pd.Series(["t%d" % (i % 5) for i in range(500)], dtype=object),
                           "all": pd.Series([None if i % 3 else i % 2 == 0 for i in range(500)],
                                            dtype=object)})
        parquet.write_frame(df, path, row_group_rows=64)
        pd.testing.assert_frame_equal(parquet.read_frame(path)[0], df, check_exact=True)


if __name__ == "__main__":
    unittest.main()
