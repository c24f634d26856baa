# SPDX-License-Identifier: GPL-3.0-or-later
"""Loads and step runs that would not fit in this computer's memory are refused in words,
before they take it; the free memory is given as a figure, so no test needs gigabytes."""

import os
import re
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np
import pandas as pd

from quorvancore import engine, sources

KEY = "memory-room-test"
NEEDS = re.compile(r"needs about [\d.]+ [KMG]?B")


def _write_texts(path, rows):
    # Short texts: a frame of them takes many times the file's size.
    with open(path, "w", encoding="utf-8") as f:
        f.write("name,city,n\n")
        for i in range(rows):
            f.write("w%d,c%d,%d\n" % (i, i % 97, i))
    return os.path.getsize(path)


class LoadRoomTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.addCleanup(engine.drop, KEY)
        self.path = os.path.join(self.dir.name, "texts.csv")
        self.file_size = _write_texts(self.path, 20000)

    def test_a_sample_without_room_for_a_step_is_refused_and_keeps_nothing(self):
        # name, method, size, free memory in file sizes, refused
        cases = [
            ("all, room for the read alone", "ALL", None, 3.5, True),
            ("all, far more than enough", "ALL", None, 400, False),
            ("a small top sample, same memory", "TOP", 100, 3.5, False),
            ("all, too little even for the read", "ALL", None, 1.0, True),
        ]
        conn = {"conn_type": "LOCAL_FILE", "file_path": self.path}
        for name, method, size, memory, refused in cases:
            with self.subTest(name):
                engine.drop(KEY)
                free = int(self.file_size * memory)
                if not refused:
                    engine.load(KEY, conn, method, size, free)
                    self.assertTrue(engine.has(KEY))
                    continue
                with self.assertRaises(engine.UserError) as caught:
                    engine.load(KEY, conn, method, size, free)
                text = str(caught.exception)
                self.assertIn("Not enough memory", text)
                self.assertRegex(text, NEEDS)
                self.assertIn("Worker", text)
                self.assertIn("Dask", text)
                self.assertFalse(engine.has(KEY))

    def test_frame_bytes_is_close_to_what_pandas_measures(self):
        rng = np.random.default_rng(3)
        long_texts = pd.Series(["x" * int(k) for k in rng.integers(1, 200, 120000)])
        cases = [
            ("numbers", pd.DataFrame({"a": np.arange(50000), "b": rng.random(50000)})),
            ("texts of many lengths, sampled", pd.DataFrame({"t": long_texts,
                                                             "n": np.arange(120000)})),
            ("category", pd.DataFrame({"c": pd.Categorical(["a", "bb", "ccc"] * 40000)})),
            ("no rows", pd.DataFrame({"t": pd.Series([], dtype=object)})),
        ]
        for name, df in cases:
            with self.subTest(name):
                want = int(df.memory_usage(deep=True, index=True).sum())
                self.assertAlmostEqual(sources.frame_bytes(df), want, delta=want * 0.05 + 256)

    def test_frame_bytes_counts_a_shared_text_once(self):
        # Our reader gives equal texts one object; pandas' deep measure counts it per cell.
        rng = np.random.default_rng(5)
        n = 200000
        regions = ["north", "south", "east", "west", "centre"]
        shared = np.array(regions, dtype=object)[rng.integers(0, 5, n)]
        unique = np.array(["row %d of the file" % i for i in range(n)], dtype=object)
        mixed = np.where(rng.random(n) < 0.5, shared, unique)
        cases = [
            ("five shared texts", shared),
            ("every text its own", unique),
            ("half shared, half unique", mixed),
            ("gaps: one NaN object", np.where(rng.random(n) < 0.9, np.nan, shared)),
        ]
        for name, texts in cases:
            with self.subTest(name):
                df = pd.DataFrame({"t": texts, "n": np.arange(n)})
                held = {id(v): sys.getsizeof(v) for v in texts}
                want = int(df.memory_usage(deep=False, index=True).sum()) + sum(held.values())
                self.assertGreaterEqual(sources.frame_bytes(df), want * 0.95)
                self.assertLessEqual(sources.frame_bytes(df), want * 1.25 + 4096)


def _true_bytes(df):
    """Pointers plus each object a text column holds, once."""
    want = int(df.memory_usage(deep=False, index=True).sum())
    for name in df.columns:
        if df[name].dtype == object:
            want += sum({id(v): sys.getsizeof(v) for v in df[name].to_numpy()}.values())
    return want


def _per_block(values, n, block, rng):
    """A text column as our readers make it: one object per distinct text and block."""
    out = np.empty(n, dtype=object)
    for start in range(0, n, block):
        fresh = np.array(["%s" % "".join(v) for v in values], dtype=object)
        out[start:start + block] = fresh[rng.integers(0, len(values), min(block, n - start))]
    return out


class CountedBytesTest(unittest.TestCase):
    def test_texts_made_once_per_block_are_counted(self):
        # Spread rows meet such an object once, so the quick figure takes it for one per cell.
        rng = np.random.default_rng(7)
        n = 400_000
        days = ["day %d" % k for k in range(2000)]
        unique = np.array(["row %d of the file" % i for i in range(n)], dtype=object)
        per_block = _per_block(days, n, 16384, rng)
        cases = [
            ("2,000 texts, one object per block", per_block),
            ("300 texts, one object per cell",
             np.array(["%s" % "".join(days[k]) for k in rng.integers(0, 300, n)], dtype=object)),
            ("every text its own", unique),
            ("half per block, half unique", np.where(rng.random(n) < 0.5, per_block, unique)),
        ]
        for name, texts in cases:
            with self.subTest(name):
                df = pd.DataFrame({"t": texts, "n": np.arange(n)})
                want = _true_bytes(df)
                got = sources.frame_bytes_counted(df)
                self.assertGreaterEqual(got, want * 0.97)
                self.assertLessEqual(got, want * 1.05 + 4096)
        self.assertGreater(sources.frame_bytes(pd.DataFrame({"t": per_block})),
                           _true_bytes(pd.DataFrame({"t": per_block})) * 1.5)

    def test_a_load_that_fits_once_counted_is_not_refused(self):
        # Our reader makes one object per text and block of the file; the memory given leaves
        # room for the frame, its snapshot and a step only by the counted figure.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "days.csv")
            rng = np.random.default_rng(11)
            n = 1_500_000
            with open(path, "w", encoding="utf-8") as f:
                f.write("id,day,city\n")
                f.write("".join("%d,d%04d,c%03d\n" % (i, k, c) for i, k, c in zip(
                    range(n), rng.integers(0, 5000, n).tolist(), rng.integers(0, 300, n).tolist())))
            conn = {"conn_type": "LOCAL_FILE", "file_path": path}
            self.addCleanup(engine.drop, KEY)
            engine.drop(KEY)
            engine.load(KEY, conn, "ALL", None, None)
            true = _true_bytes(engine.get(KEY))
            self.assertGreater(sources.frame_bytes(engine.get(KEY)), true * 1.3)
            for name, free, refused in [("room once counted", int(true * 3.3), False),
                                        ("too little by any count", int(true * 2.5), True)]:
                with self.subTest(name):
                    engine.drop(KEY)
                    if not refused:
                        engine.load(KEY, conn, "ALL", None, free)
                        ok, results, _out, _before = engine.run_registered(
                            KEY, StepRoomTest.SORT, memory=int(true * 1.6))
                        self.assertTrue(ok, results)
                        continue
                    with self.assertRaises(engine.UserError) as caught:
                        engine.load(KEY, conn, "ALL", None, free)
                    # The sentence gives the frame's counted size.
                    said = re.search(r"it takes about ([\d.]+) MB", str(caught.exception))
                    self.assertIsNotNone(said, str(caught.exception))
                    self.assertAlmostEqual(float(said.group(1)) * 1024 * 1024, true,
                                           delta=true * 0.05)
                    self.assertFalse(engine.has(KEY))


class StepRoomTest(unittest.TestCase):
    SORT = [{"step_type": "SORT", "step_params": {"COLUMN_LIST": ["id"], "ASCENDING_LIST": [False]},
             "run_on_node": False}]

    def setUp(self):
        self.df = pd.DataFrame({"t": ["v%d" % (i % 500) for i in range(30000)],
                                "n": np.arange(30000)[::-1]})
        engine._put(KEY, self.df, self.df)
        self.addCleanup(engine.drop, KEY)
        self.size = int(self.df.memory_usage(deep=True).sum())
        self.sort = [{"step_type": "SORT", "step_params": {"COLUMN_LIST": ["n"],
                                                           "ASCENDING_LIST": [True]},
                      "run_on_node": False}]

    def test_a_run_that_would_not_fit_is_refused_before_it_starts(self):
        # name, free memory given by the caller, the engine's memory limit, refused
        cases = [
            ("given figure below the frame", self.size // 2, None, True),
            ("limit setting below the frame", None, str(self.size // 2), True),
            ("given figure with room", self.size * 10, None, False),
        ]
        for name, memory, limit, refused in cases:
            with self.subTest(name):
                env = {} if limit is None else {sources.MEMORY_LIMIT_VARIABLE: limit}
                with mock.patch.dict(os.environ, env):
                    ok, results, out, _before = engine.run_registered(
                        KEY, self.sort, memory=memory)
                if not refused:
                    self.assertTrue(ok)
                    self.assertEqual(list(out["n"][:3]), [0, 1, 2])
                    continue
                self.assertFalse(ok)
                self.assertIsNone(out)
                self.assertEqual(len(results), 1)
                text = results[0]["error"]
                self.assertRegex(text, NEEDS)
                self.assertIn("nothing was run", text)
                self.assertIn("Dask", text)
                self.assertIs(engine.get(KEY), self.df)

    def test_a_frame_changed_in_place_is_measured_again(self):
        # The frame's figure is kept between runs; a change to the same frame object must
        # still count. name, change made in place between two runs from the loaded frame
        cases = [
            ("a column replaced by longer texts",
             lambda df: df.__setitem__("t", ["x" * 400 + str(i) for i in range(len(df))])),
            # Distinct texts: one object shared by every cell takes its room once.
            ("a column of long texts added",
             lambda df: df.insert(2, "u", ["y" * 400 + str(i) for i in range(len(df))])),
            ("long texts written into the column's cells",
             lambda df: df.loc.__setitem__((slice(None), "t"),
                                           ["z" * 400 + str(i) for i in range(len(df))])),
        ]
        memory = self.size * 3
        for name, change in cases:
            with self.subTest(name):
                df = self.df.copy()
                engine._put(KEY, df, df)
                ok, results, _out, _before = engine.run_registered(
                    KEY, self.sort, reset_steps=True, commit=False, memory=memory)
                self.assertTrue(ok, results)
                change(df)
                ok, results, out, _before = engine.run_registered(
                    KEY, self.sort, reset_steps=True, commit=False, memory=memory)
                self.assertFalse(ok)
                self.assertIsNone(out)
                self.assertRegex(results[0]["error"], NEEDS)


if __name__ == "__main__":
    unittest.main()
