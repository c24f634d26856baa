# SPDX-License-Identifier: GPL-3.0-or-later
"""Frames read as one block per dtype, their numbers read straight into the blocks, equal the
frames pandas' own constructor makes of the same columns, and stay so when written to."""
import contextlib
import datetime
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import pandas as pd

from quorvancore import parquet

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pqbuild as b  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


@contextlib.contextmanager
def constructor_road():
    """The read with each column its own array and pandas.DataFrame building the frame."""
    plan, frame = parquet._Blocks, parquet._frame
    parquet._Blocks = lambda tops, note, rows: plan([], note, rows)
    parquet._frame = lambda columns, blocks=None: pd.DataFrame(columns)
    try:
        yield
    finally:
        parquet._Blocks, parquet._frame = plan, frame


def both_roads(path, **kw):
    new, _ = parquet.read_frame(path, **kw)
    with constructor_road():
        old, _ = parquet.read_frame(path, **kw)
    return new, old


def wide(n, floats, ints=0, texts=0, seed=3):
    """Floats with gaps, ints and texts with gaps, interleaved so blocks' rows are not in
    column order."""
    rng = np.random.default_rng(seed)
    words = np.array(["north", "south", "east", "west", "é ü", ""], dtype=object)
    cols = {}
    for j in range(max(floats, ints, texts)):
        if j < floats:
            v = rng.normal(size=n)
            v[rng.random(n) < 0.08] = np.nan
            cols["f%d" % j] = v
        if j < ints:
            cols["i%d" % j] = rng.integers(-(2 ** 62), 2 ** 62, n)
        if j < texts:
            t = words[rng.integers(0, len(words), n)]
            t[rng.random(n) < 0.1] = None
            cols["t%d" % j] = t
    return pd.DataFrame(cols)


def texts_and_times(n, seed=4):
    """Twelve text columns (codes of a few values, near-unique texts, with and without gaps,
    one all gaps) and ten of times (dates and times, with and without gaps), interleaved."""
    rng = np.random.default_rng(seed)
    codes = np.array(["K%03d-é" % i for i in range(300)], dtype=object)
    cols = {}
    for j in range(12):
        if j % 3 == 0:
            t = np.char.add("r%d-" % j, rng.integers(0, 10 * n, n).astype(str)).astype(object)
        else:
            t = codes[rng.integers(0, len(codes), n)]
        if j % 2:
            t[rng.random(n) < 0.1] = None
        if j == 11:
            t[:] = None
        cols["t%d" % j] = t
        if j < 10:
            unit = "D" if j % 2 else "us"
            v = rng.integers(0, 3_000_000, n).astype("datetime64[%s]" % unit).astype(
                "datetime64[ns]")
            if j % 4 < 2:
                v[rng.random(n) < 0.05] = np.datetime64("NaT")
            cols["d%d" % j] = v
    return pd.DataFrame(cols)


def mixed(n):
    """Each kind of flat column, with and without gaps, and a nested one."""
    rng = np.random.default_rng(9)
    gaps = rng.random(n) < 0.2
    with_gaps = rng.integers(0, 1000, n).astype(float)
    with_gaps[gaps] = np.nan
    day = pd.Series(pd.Timestamp("2021-03-04") + pd.to_timedelta(rng.integers(0, 900, n),
                                                                 unit="h"))
    day_gaps = day.copy()
    day_gaps[gaps] = pd.NaT
    return pd.DataFrame({
        "f64": rng.normal(size=n),
        "i64": rng.integers(-5, 5, n),
        "f32": rng.normal(size=n).astype(np.float32),
        "i32": rng.integers(-5, 5, n).astype(np.int32),
        "i8": rng.integers(-5, 5, n).astype(np.int8),
        "u64": rng.integers(0, 2 ** 63, n, dtype=np.uint64),
        "int_gaps": with_gaps,
        "flag": rng.random(n) < 0.5,
        "day": day,
        "day_gaps": day_gaps,
        "utc": day.dt.tz_localize("UTC"),
        "f64_b": rng.normal(size=n),
        "text": np.where(gaps, None, "row").astype(object),
        "nested": [[int(i), None] if i % 4 else None for i in range(n)],
        "cat": pd.Categorical(np.where(gaps, "a", "b")),
        "i64_b": np.arange(n, dtype=np.int64),
    })


class TestBlocks(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def write(self, df, name, **kw):
        path = os.path.join(self.tmp.name, name)
        parquet.write_frame(df, path, **kw)
        return path

    def assert_same(self, new, old, written=None, blocks=None):
        pd.testing.assert_frame_equal(new, old, check_exact=True)
        self.assertEqual(list(new.dtypes), list(old.dtypes))
        self.assertEqual(new.columns.dtype, old.columns.dtype)
        pd.testing.assert_index_equal(new.index, old.index, exact=True)
        if written is not None:
            pd.testing.assert_frame_equal(new, written, check_exact=True)
        # One block of floats; the others as each case counts them.
        for dtype in ("float64", "float32"):
            self.assertLessEqual(sum(str(b.dtype) == dtype for b in new._mgr.blocks), 1)
        if blocks is not None:
            self.assertEqual(new._mgr.nblocks, blocks)

    def test_shapes_equal_pandas_constructor(self):
        # (label, frame, writer's rows per group, read's max_rows, the frame's blocks): floats
        # and ints one block each; mixed kinds 7 of numbers apart from two datetimes, one
        # tz-aware, two objects and a category.
        cases = [
            ("one column", wide(1000, 1), 300, None, 1),
            ("100 columns", wide(500, 60, 20, 20), 200, None, 3),
            ("101 columns", wide(500, 61, 20, 20), 200, None, 3),
            ("250 columns", wide(400, 200, 25, 25), 150, None, 3),
            ("mixed kinds", mixed(600), 250, None, 13),
            ("cut inside a group", wide(1000, 120, 5, 5), 300, 450, 7),
            ("cut at a group's end", wide(1000, 120, 5, 5), 300, 600, 7),
            ("cut to no rows", wide(100, 120, 5, 5), 50, 0, 7),
            ("mixed kinds cut", mixed(600), 250, 301, 13),
            ("no rows", wide(0, 120, 5, 5), None, None, 7),
            ("many texts", wide(1000, 20, 5, 12), 300, None, 3),
            ("many texts cut", wide(1000, 20, 5, 12), 300, 450, 3),
            ("texts and times", texts_and_times(1000), 300, None, 2),
            ("texts and times cut", texts_and_times(1000), 300, 301, 2),
            ("texts and times, no rows", texts_and_times(0), None, None, 2),
        ]
        for label, df, group_rows, max_rows, blocks in cases:
            with self.subTest(label):
                path = self.write(df, "t.parquet", row_group_rows=group_rows)
                new, old = both_roads(path, max_rows=max_rows)
                written = df if max_rows is None else df.iloc[:max_rows]
                self.assert_same(new, old, written, blocks)

    def test_other_writers_files_equal_pandas_constructor(self):
        files = sorted(f for f in os.listdir(DATA) if f.endswith(".parquet"))
        self.assertTrue(files)
        for name in files:
            with self.subTest(name):
                new, old = both_roads(os.path.join(DATA, name))
                pd.testing.assert_frame_equal(new, old, check_exact=True)

    def test_optional_integers_with_and_without_gaps(self):
        """Optional integer columns, as other writers make every column: those with gaps are
        floats in the floats' block, those without keep their integers' own."""
        def column(name, ptype, values):
            page = b.data_page(b.levels_v1(b.hybrid_packed([int(v is not None) for v in values], 1))
                               + b.plain(ptype, [v for v in values if v is not None]),
                               len(values))
            return b.Column(name, ptype, [page], len(values))

        rows = 10
        spec = [("f%d" % j, "DOUBLE") for j in range(10)] + [
            ("full", "INT64"), ("gappy", "INT64"), ("full32", "INT32"), ("late_gap", "INT64"),
            ("g", "DOUBLE")]

        def values(name, group):
            base = [group * rows + i for i in range(rows)]
            if name.startswith("f") and name != "full" and name != "full32":
                return [None if (i + int(name[1:])) % 4 == 0 else v * 0.5
                        for i, v in enumerate(base)]
            if name == "gappy":
                return [None if i % 3 == 0 else v for i, v in enumerate(base)]
            if name == "late_gap":
                return [None if group == 1 and i == 9 else v for i, v in enumerate(base)]
            if name == "g":
                return [float(v) for v in base]
            return base

        groups = [(rows, [column(n, t, values(n, g)) for n, t in spec]) for g in range(2)]
        path = os.path.join(self.tmp.name, "optional.parquet")
        with open(path, "wb") as f:
            f.write(b.build(b.top(*[b.leaf(n, t, "OPTIONAL") for n, t in spec]), groups))
        new, old = both_roads(path)
        self.assert_same(new, old, blocks=3)
        # The floats, and the integers with gaps, are the rows the reader read into.
        read, given = parquet._ext.read, []
        parquet._ext.read = lambda *args: given.append(args[-1]) or read(*args)
        try:
            again, _ = parquet.read_frame(path)
        finally:
            parquet._ext.read = read
        into = next(a for a in given[0] if a is not None and a.dtype == np.float64).base
        for name in ("f0", "f9", "g", "gappy", "late_gap"):
            self.assertTrue(np.shares_memory(again[name].to_numpy(), into), name)
        expected = pd.DataFrame({n: [np.nan if v is None else v
                                     for g in range(2) for v in values(n, g)] for n, _ in spec})
        expected["full"] = expected["full"].astype(np.int64)
        expected["full32"] = expected["full32"].astype(np.int32)
        pd.testing.assert_frame_equal(new, expected, check_exact=True)
        self.assertEqual(sorted(str(blk.dtype) for blk in new._mgr.blocks),
                         ["float64", "int32", "int64"])
        # Cut to the first group, late_gap has no gaps; cut to none, no integer has.
        for max_rows, blocks in ((0, 5), (5, 4), (10, 4), (15, 3)):
            with self.subTest(max_rows=max_rows):
                new, old = both_roads(path, max_rows=max_rows)
                self.assert_same(new, old, blocks=blocks)
                # Integers are whole numbers where the rows read have no gaps.
                pd.testing.assert_frame_equal(new, expected.iloc[:max_rows], check_exact=True,
                                              check_dtype=False)

    def test_texts_and_times_made_in_their_blocks(self):
        """Past a few text or time columns, the reader makes the texts' objects in the rows of
        one block and the times go to the rows of another: the frame holds those blocks, not
        copies of them, and is the frame written, from dictionaries or plain pages alike."""
        made = []

        class Recorded(parquet._Blocks):
            def __init__(self, *args):
                super().__init__(*args)
                made.append(self.arrays)

        df = texts_and_times(5000)
        for dictionary in (True, False):
            with self.subTest(dictionary=dictionary):
                path = self.write(df, "tt.parquet", row_group_rows=1200, dictionary=dictionary)
                made.clear()
                plan, parquet._Blocks = parquet._Blocks, Recorded
                try:
                    new, _ = parquet.read_frame(path)
                finally:
                    parquet._Blocks = plan
                pd.testing.assert_frame_equal(new, df, check_exact=True)
                self.assertEqual(sorted(str(b.dtype) for b in new._mgr.blocks),
                                 ["datetime64[ns]", "object"])
                for dtype, prefix in ((np.dtype(object), "t"), (np.dtype("M8[ns]"), "d")):
                    block = made[0][dtype]
                    for name in (c for c in df.columns if c.startswith(prefix)):
                        self.assertTrue(np.shares_memory(new[name].to_numpy(), block), name)
                # The frame's text block is one a writer may change.
                new.loc[3, "t1"] = "changed"
                self.assertEqual(new["t1"].iloc[3], "changed")
                self.assertEqual(new["t2"].iloc[3], df["t2"].iloc[3])

    def test_dates_beyond_times_leave_the_times_block(self):
        """A date column holding a day a time cannot hold reads as dates, the others of the
        file still in their block."""
        days = [[j * 1000 + i - 500 for i in range(6)] for j in range(10)]
        days[4][2] = -200_000  # in the year 1422
        days[7][5] = None
        groups = []
        for lo, hi in ((0, 3), (3, 6)):
            cols = []
            for j in range(10):
                values = days[j][lo:hi]
                page = b.data_page(
                    b.levels_v1(b.hybrid_packed([int(v is not None) for v in values], 1))
                    + b.plain("INT32", [v for v in values if v is not None]), len(values))
                cols.append(b.Column("d%d" % j, "INT32", [page], len(values)))
            groups.append((hi - lo, cols))
        path = os.path.join(self.tmp.name, "dates.parquet")
        with open(path, "wb") as f:
            f.write(b.build(b.top(*[b.leaf("d%d" % j, "INT32", converted="DATE",
                                           logical=b.lt_simple(6)) for j in range(10)]),
                            groups))
        new, old = both_roads(path)
        pd.testing.assert_frame_equal(new, old, check_exact=True)
        self.assertEqual(new["d4"].dtype, object)
        self.assertEqual(new["d4"].iloc[2], datetime.date(1422, 6, 3))
        self.assertEqual(new["d4"].iloc[0], datetime.date(1970, 1, 1) + datetime.timedelta(3500))
        self.assertTrue(pd.isna(new["d7"].iloc[5]))
        self.assertEqual(new["d9"].iloc[1], pd.Timestamp("1970-01-01") + pd.Timedelta(days=8501))
        self.assertEqual(sorted(str(blk.dtype) for blk in new._mgr.blocks),
                         ["datetime64[ns]", "object"])

    def test_row_groups_chosen_equal_pandas_constructor(self):
        df = wide(900, 150, 3, 3)
        path = self.write(df, "g.parquet", row_group_rows=300)
        new, old = both_roads(path, row_groups=[2, 0])
        self.assert_same(new, old)
        np.testing.assert_array_equal(new["f0"].to_numpy()[:300], df["f0"].to_numpy()[600:])

    def test_wide_frame_is_one_block_per_dtype_written_in_place(self):
        df = wide(2000, 170, 10, 20)
        path = self.write(df, "w.parquet", row_group_rows=700)
        new, _ = parquet.read_frame(path)
        self.assertEqual(sorted(str(b.dtype) for b in new._mgr.blocks),
                         ["float64", "int64", "object"])
        floats = next(b for b in new._mgr.blocks if b.dtype == np.float64)
        self.assertEqual(floats.values.shape, (170, 2000))
        self.assertTrue(all(row.flags.c_contiguous for row in floats.values))
        # The column is a view of its block: writing to the frame changes the block, without
        # a copy, and leaves the other columns as read.
        column = new["f7"].to_numpy()
        self.assertTrue(np.shares_memory(column, floats.values))
        self.assertTrue(column.flags.writeable)
        new.iloc[5, new.columns.get_loc("f7")] = 123.5
        new.loc[6, "i3"] = 7
        self.assertEqual(new["f7"].iloc[5], 123.5)
        self.assertEqual(new["i3"].iloc[6], 7)
        self.assertEqual(new._mgr.nblocks, 3)
        expected = df.copy()
        expected.loc[5, "f7"] = 123.5
        expected.loc[6, "i3"] = 7
        pd.testing.assert_frame_equal(new, expected, check_exact=True)

    def test_arrays_read_into_only_where_they_fit(self):
        df = pd.DataFrame({"f": [1.5, np.nan, 3.0, 4.0], "i": np.array([1, 2, 3, 4]),
                           "t": ["a", "b", None, "d"]})
        path = self.write(df, "into.parquet")
        ext = parquet._ext
        leaves = [0, 1, 2]
        modes = ["raw", "raw", "str"]
        spread = [True, False, True]

        def read(into):
            return ext.read(path, leaves, modes, -1, 0, None, spread, None, None, into)

        for cells in (ext.object_block(1, 4)[0], np.empty(4, dtype=object)):
            fits = [np.full(4, -1.0), np.full(4, -1, dtype=np.int64), cells]
            got = read(fits)
            self.assertIs(got[0]["values"], fits[0])
            self.assertIs(got[1]["values"], fits[1])
            self.assertIs(got[2]["values"], fits[2])
            np.testing.assert_array_equal(fits[0], [1.5, np.nan, 3.0, 4.0])
            np.testing.assert_array_equal(fits[1], [1, 2, 3, 4])
            self.assertEqual(list(fits[2]), ["a", "b", None, "d"])
        cases = [  # arrays the reader must leave alone, reading into its own instead
            ("too short", [np.full(3, -1.0), np.full(3, -1, dtype=np.int64), None]),
            ("too long", [np.full(5, -1.0), np.full(5, -1, dtype=np.int64), None]),
            ("other width", [np.full(4, -1.0, dtype=np.float32),
                             np.full(4, -1, dtype=np.int32), None]),
            ("other kind", [np.full(4, -1, dtype=np.int64), np.full(4, -1.0), None]),
            ("a text column's", [None, None, np.full(4, -1.0)]),
            ("cells for a number", [np.empty(4, dtype=object), None, None]),
            ("too few cells", [None, None, np.empty(3, dtype=object)]),
        ]
        for label, into in cases:
            with self.subTest(label):
                kept = [None if a is None else a.copy() for a in into]
                got = read(into)
                for a, k in zip(into, kept):
                    if a is not None:
                        np.testing.assert_array_equal(a, k)
                np.testing.assert_array_equal(got[0]["values"], [1.5, np.nan, 3.0, 4.0])
                np.testing.assert_array_equal(got[1]["values"], [1, 2, 3, 4])
                self.assertEqual(list(got[2]["values"]), ["a", "b", None, "d"])
        refused = [  # arrays it cannot write to as rows
            ("read-only", np.full(4, -1.0)),
            ("strided", np.full(8, -1.0)[::2]),
            ("two-dimensional", np.full((2, 2), -1.0)),
            ("cells holding texts", np.full(4, "x", dtype=object)),
        ]
        refused[0][1].flags.writeable = False
        for label, array in refused:
            with self.subTest(label):
                with self.assertRaises(ValueError):
                    read([array, None, None])
        with self.assertRaises(ValueError):
            read([None, None])

    def test_wide_read_peaks_near_its_frame(self):
        """A read of many float columns in many row groups holds little beyond its frame: no
        second copy of the columns, and no chunk's page buffers kept until all are read."""
        path = self.write(wide(60_000, 170), "p.parquet", row_group_rows=4000)
        script = (
            "import sys\n"
            "from quorvancore import parquet\n"
            "def kb(key):\n"
            "    for line in open('/proc/self/status'):\n"
            "        if line.startswith(key):\n"
            "            return int(line.split()[1]) * 1024\n"
            "open('/proc/self/clear_refs', 'w').write('5')\n"
            "base = kb('VmRSS:')\n"
            "df, _ = parquet.read_frame(sys.argv[1])\n"
            "print(kb('VmHWM:') - base, int(df.memory_usage(index=False).sum()))\n")
        env = dict(os.environ, MALLOC_ARENA_MAX="1")  # as the application's processes run
        out = subprocess.run([sys.executable, "-c", script, path], check=True,
                             capture_output=True, text=True, env=env).stdout.split()
        peak, frame = int(out[0]), int(out[1])
        self.assertEqual(frame, 170 * 60_000 * 8)
        self.assertLess(peak, frame * 1.5, "peak %d bytes for a frame of %d" % (peak, frame))


if __name__ == "__main__":
    unittest.main()
