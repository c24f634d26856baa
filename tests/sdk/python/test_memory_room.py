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


class StepRoomTest(unittest.TestCase):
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
