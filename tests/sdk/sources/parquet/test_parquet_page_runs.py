# SPDX-License-Identifier: GPL-3.0-or-later
"""Large column chunks read a run of pages per thread, cell for cell as read whole: many pages of
odd lengths, a dictionary then plain pages after it (a writer whose dictionary grew too large),
dictionary pages alone sharing one dictionary, gaps running across page borders, and a nested
column beside them, which is read whole. Files built byte by byte (pqbuild), each chunk a few
megabytes so that a read on four threads cuts it."""
import gzip
import os
import sys
import tempfile
import unittest

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pqbuild as b  # noqa: E402
from quorvancore import parquet  # noqa: E402

N = 360_000
PAGE = 7_001  # rows a page: borders fall anywhere among the gaps
WORDS = ["word-%03d" % i for i in range(500)]
CODES = ["code-%06d" % i for i in range(100_000)]


def packed(values, bw):
    """One bit-packed run of the hybrid encoding, for bit widths that divide a byte or are
    whole bytes."""
    values = np.asarray(values, dtype=np.uint64)
    values = np.concatenate([values, np.zeros(-len(values) % 8, dtype=np.uint64)])
    if bw % 8 == 0:
        body = values.astype("<u%d" % (bw // 8)).tobytes()
    else:
        per = 8 // bw
        shifted = values.reshape(-1, per) << (np.arange(per, dtype=np.uint64) * bw)
        body = shifted.sum(axis=1).astype(np.uint8).tobytes()
    return b.uleb(((len(values) // 8) << 1) | 1) + body


def defs_of(present):
    return b.levels_v1(packed(present.astype(np.uint64), 1))


def pages(rows, make):
    """make(r0, r1) -> (page bytes) for each page's rows."""
    return [make(r0, min(rows, r0 + PAGE)) for r0 in range(0, rows, PAGE)]


def table(rows, seed):
    rng = np.random.default_rng(seed)
    n = np.arange(rows, dtype=np.int64) * 3 - 7
    f = rng.normal(size=rows)
    f_present = np.arange(rows) % 11 != 0
    f_present[PAGE - 20:PAGE + 30] = False  # a gap across the first page border
    f_present[4 * PAGE - 1] = False  # the last row of a page
    f_present[5 * PAGE] = False  # the first row of another
    s_present = np.arange(rows) % 13 != 5
    s_present[2 * PAGE - 3:2 * PAGE + 3] = False
    # The first third of the rows are coded by the dictionary, the rest plain.
    coded_rows = (rows // 3) // PAGE * PAGE
    s_codes = rng.integers(0, len(WORDS), rows)
    s = [None if not s_present[i] else
         WORDS[s_codes[i]] if i < coded_rows else "text %d of %d" % (i, seed)
         for i in range(rows)]
    d_codes = rng.integers(0, len(CODES), rows)
    # Plain text alone, with gaps: read as each run's objects are made.
    text = [None if i % 17 == 3 else "note %d" % (i * 7 % 100_003) for i in range(rows)]
    return dict(n=n, f=f, f_present=f_present, s=s, s_present=s_present, s_codes=s_codes,
                coded_rows=coded_rows, d_codes=d_codes, t=text)


def chunks(t, r0, r1):
    """The row group [r0, r1) of table t as pqbuild columns."""
    rows = r1 - r0
    n, f, fp = t["n"][r0:r1], t["f"][r0:r1], t["f_present"][r0:r1]
    sp, sc, s = t["s_present"][r0:r1], t["s_codes"][r0:r1], t["s"][r0:r1]
    coded = max(0, min(rows, t["coded_rows"] - r0))
    dc = t["d_codes"][r0:r1]
    text = t["t"][r0:r1]

    def n_page(a, z):
        return b.data_page(b.plain("INT64", list(n[a:z])), z - a)

    def f_page(a, z):
        body = defs_of(fp[a:z]) + f[a:z][fp[a:z]].astype("<f8").tobytes()
        # Gzip pages: each run unpacks its own.
        return b.data_page(body, z - a, compress=gzip.compress)

    def s_page(a, z):
        if z <= coded:
            body = defs_of(sp[a:z]) + bytes([16]) + packed(sc[a:z][sp[a:z]], 16)
            return b.data_page(body, z - a, encoding="RLE_DICTIONARY")
        texts = [x.encode() for x in s[a:z] if x is not None]
        return b.data_page(defs_of(sp[a:z]) + b.plain("BYTE_ARRAY", texts), z - a)

    # Each group's dictionary in an order of its own: an index read against another group's
    # dictionary is another code.
    shift = r0 % 997 + 1
    order = CODES[shift:] + CODES[:shift]

    def d_page(a, z):
        return b.data_page(bytes([32]) + packed((dc[a:z] - shift) % len(CODES), 32), z - a,
                           encoding="RLE_DICTIONARY")

    def t_page(a, z):
        present = np.array([x is not None for x in text[a:z]])
        return b.data_page(defs_of(present) + b.plain(
            "BYTE_ARRAY", [x.encode() for x in text[a:z] if x is not None]), z - a)

    def l_page(a, z):
        # Each row a list of two items, the second missing in every fifth row.
        k = z - a
        reps = np.tile([0, 1], k)
        defs = np.tile([3, 3], k)
        defs[1::2][np.arange(a, z) % 5 == 0] = 2
        items = np.stack([n[a:z], n[a:z] + 1], axis=1).reshape(-1)[defs == 3]
        body = (b.levels_v1(packed(reps, 1)) + b.levels_v1(packed(defs, 2)) +
                items.astype("<i8").tobytes())
        return b.data_page(body, 2 * k)

    words = b.dictionary_page(b.plain("BYTE_ARRAY", [w.encode() for w in WORDS]), len(WORDS))
    codes = b.dictionary_page(b.plain("BYTE_ARRAY", [c.encode() for c in order]), len(order))
    return [
        b.Column("n", "INT64", pages(rows, n_page), rows),
        b.Column("f", "DOUBLE", pages(rows, f_page), rows, codec="GZIP"),
        b.Column("s", "BYTE_ARRAY", [words] + pages(rows, s_page), rows, dict_first=True),
        b.Column("d", "BYTE_ARRAY", [codes] + pages(rows, d_page), rows, dict_first=True),
        b.Column("t", "BYTE_ARRAY", pages(rows, t_page), rows),
        b.Column(["l", "list", "element"], "INT64", pages(rows, l_page), 2 * rows),
    ]


def schema():
    return b.top(
        b.leaf("n", "INT64", "REQUIRED"), b.leaf("f", "DOUBLE", "OPTIONAL"),
        b.leaf("s", "BYTE_ARRAY", "OPTIONAL", converted="UTF8"),
        b.leaf("d", "BYTE_ARRAY", "REQUIRED", converted="UTF8"),
        b.leaf("t", "BYTE_ARRAY", "OPTIONAL", converted="UTF8"),
        b.group("l", [b.group("list", [b.leaf("element", "INT64", "OPTIONAL")],
                              rep="REPEATED")], converted="LIST"))


def expected(t):
    n = t["n"]
    f = np.where(t["f_present"], t["f"], np.nan)
    lists = [[int(v), None if i % 5 == 0 else int(v) + 1] for i, v in enumerate(n)]
    return pd.DataFrame({
        "n": n, "f": f, "s": pd.Series(t["s"], dtype=object),
        "d": pd.Series([CODES[c] for c in t["d_codes"]], dtype=object),
        "t": pd.Series(t["t"], dtype=object),
        "l": pd.Series(lists, dtype=object)})


class PageRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.table = table(N, 3)
        cls.want = expected(cls.table)
        # (name, the row groups' first rows): one group, and two of unequal size.
        cls.files = {}
        for name, starts in (("one group", [0]), ("two groups", [0, N - 60_000])):
            bounds = starts + [N]
            groups = [(z - a, chunks(cls.table, a, z)) for a, z in zip(bounds, bounds[1:])]
            path = os.path.join(cls.tmp.name, name.replace(" ", "_") + ".parquet")
            with open(path, "wb") as out:
                out.write(b.build(schema(), groups))
            cls.files[name] = path

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_chunks_are_megabytes(self):
        # What makes a read on four threads cut them: two mebibytes a chunk at least.
        meta = parquet._ext.meta(self.files["one group"])
        self.assertGreaterEqual(min(nbytes for _, nbytes in meta["row_groups"]), 10 << 20)

    def test_read_in_runs_as_whole(self):
        for name, path in self.files.items():
            for threads in (4, 7, 1):
                with self.subTest(file=name, threads=threads):
                    back, _ = parquet.read_frame(path, threads=threads)
                    pd.testing.assert_frame_equal(back, self.want, check_exact=True)

    def test_parts_of_the_file(self):
        path = self.files["two groups"]
        first = N - 60_000
        cases = [
            ("the second group", dict(row_groups=[1]), self.want.iloc[first:]),
            ("groups out of order", dict(row_groups=[1, 0]),
             pd.concat([self.want.iloc[first:], self.want.iloc[:first]])),
            ("the first rows", dict(max_rows=10), self.want.iloc[:10]),
        ]
        for name, kwargs, want in cases:
            with self.subTest(case=name):
                back, _ = parquet.read_frame(path, threads=7, **kwargs)
                pd.testing.assert_frame_equal(back, want.reset_index(drop=True),
                                              check_exact=True)

    def test_a_damaged_page_in_a_run_is_reported(self):
        # A page header in the middle of a chunk overwritten: the read fails in a sentence,
        # on as many threads as a whole chunk's read does.
        path = self.files["one group"]
        with open(path, "rb") as f:
            data = bytearray(f.read())
        page = b.data_page(b.plain("INT64", list(self.table["n"][PAGE * 40:PAGE * 41])), PAGE)
        at = data.index(page)
        data[at:at + 8] = b"\xff" * 8
        cut = os.path.join(self.tmp.name, "damaged.parquet")
        with open(cut, "wb") as f:
            f.write(data)
        for threads in (4, 1):
            with self.subTest(threads=threads):
                with self.assertRaises(parquet.ParquetError):
                    parquet.read_frame(cut, threads=threads)


if __name__ == "__main__":
    unittest.main()
