# SPDX-License-Identifier: GPL-3.0-or-later
"""The rows a sort or a filter step keeps, taken by the engine's own code: the same frame as
pandas' take and boolean selection on every kind of block and index, the same objects with
their references counted, and pandas' own road for what it leaves to pandas."""

import sys
import unittest

import numpy as np
import pandas as pd
from pandas.testing import assert_frame_equal

from quorvancore import _qvn_sort, export, sort_native, steprun

ROWS = 2003


def frame(n, seed=3):
    rng = np.random.default_rng(seed)
    words = np.array(["a", "", "é", "\u4e2d", "\U0001f600", None, np.nan, "Zoë"], dtype=object)
    when = pd.Series(pd.to_datetime("2021-03-01") + pd.to_timedelta(rng.integers(0, 90, n),
                                                                     unit="D"))
    when[rng.random(n) < 0.1] = pd.NaT
    mixed = np.array([1, "one", 2.5, None, (1, 2), b"x"], dtype=object)[rng.integers(0, 6, n)]
    df = pd.DataFrame({
        "i8": rng.integers(-128, 127, n).astype(np.int8),
        "i64": rng.integers(-10, 10, n),
        "u32": rng.integers(0, 9, n).astype(np.uint32),
        "f32": rng.random(n).astype(np.float32),
        "f64": np.where(rng.random(n) < 0.1, np.nan, rng.random(n)),
        "flag": rng.random(n) < 0.5,
        "text": words[rng.integers(0, len(words), n)],
        # distinct objects, as a real text column holds
        "name": np.array(["customer %d" % i for i in range(n)], dtype=object),
        "mixed": mixed,
        "when": when,
        "zoned": when.dt.tz_localize("Europe/Oslo", nonexistent="NaT", ambiguous="NaT"),
        "span": when - pd.Timestamp("2021-01-01"),
        "kind": pd.Categorical(rng.choice(["x", "y", "z"], n)),
        "count": pd.array(np.where(rng.random(n) < 0.2, None, rng.integers(0, 5, n)),
                          dtype="Int64"),
        "label": pd.array(words[rng.integers(0, 5, n)], dtype="string"),
        "period": pd.period_range("2020-01", periods=n, freq="M"),
    })
    # a two-dimensional object block of its own, stored the other way round (F order)
    grid = np.asfortranarray(np.array(["p", "q", None], dtype=object)[rng.integers(0, 3, (n, 2))])
    df = pd.concat([df, pd.DataFrame(grid, columns=["g0", "g1"])], axis=1)
    df.index = pd.Index(rng.permutation(n) * 2 + 5)
    return df


def indexes(n):
    rng = np.random.default_rng(11)
    return [
        ("range", pd.RangeIndex(n)),
        ("labels out of order", pd.Index(rng.permutation(n) * 3 + 1)),
        ("repeated labels", pd.Index(rng.integers(0, 50, n))),
        ("texts", pd.Index(["r%d" % i for i in range(n)])),
        ("two levels", pd.MultiIndex.from_arrays([rng.integers(0, 4, n), np.arange(n)])),
    ]


class TakeTest(unittest.TestCase):
    def test_take_is_pandas_take(self):
        df = frame(ROWS)
        rng = np.random.default_rng(5)
        cases = [
            ("every row shuffled", rng.permutation(ROWS)),
            ("some rows again", rng.integers(0, ROWS, ROWS * 2)),
            ("from the end", np.array([-1, -ROWS, 0, -2])),
            ("none", np.array([], dtype=np.int64)),
            ("one", np.array([7])),
            ("in order, as a filter keeps them", np.flatnonzero(rng.random(ROWS) < 0.3)),
            ("positions of another width", rng.integers(0, ROWS, 99).astype(np.int32)),
        ]
        for index_name, index in indexes(ROWS):
            df.index = index
            for name, positions in cases:
                with self.subTest(index=index_name, positions=name):
                    assert_frame_equal(sort_native.take(df, positions), df.take(positions),
                                       check_exact=True)

    def test_positions_outside_the_rows_are_refused_as_pandas_does(self):
        df = frame(50)
        for positions in ([50], [-51], [3, 100]):
            with self.subTest(positions=positions):
                with self.assertRaises(IndexError):
                    df.take(positions)
                with self.assertRaises(IndexError):
                    sort_native.take(df, positions)

    def test_the_objects_are_shared_and_counted(self):
        values = np.array(["a" * 40 + str(i) for i in range(1000)], dtype=object)
        positions = np.array([3, 3, 999, 0, 3])
        counts = [sys.getrefcount(values[p]) for p in range(1000)]
        out = _qvn_sort.take_objects(values, positions)
        self.assertEqual(out.dtype, object)
        self.assertEqual([id(v) for v in out], [id(values[p]) for p in positions])
        self.assertEqual(sys.getrefcount(values[3]) - counts[3], 3)
        self.assertEqual(sys.getrefcount(values[999]) - counts[999], 1)
        del out
        self.assertEqual([sys.getrefcount(values[p]) for p in range(1000)], counts)

    def test_two_dimensional_blocks_and_bad_calls(self):
        grid = np.array([["a", "b", "c"], [None, 1.5, "f"]], dtype=object)
        for layout in (grid, np.asfortranarray(grid), grid[:, ::-1]):
            with self.subTest(strides=layout.strides):
                out = _qvn_sort.take_objects(layout, np.array([2, 0, 2]))
                self.assertEqual(out.tolist(), layout.take([2, 0, 2], axis=1).tolist())
        with self.assertRaises(IndexError):
            _qvn_sort.take_objects(grid, np.array([3]))
        with self.assertRaises(IndexError):
            _qvn_sort.take_objects(grid, np.array([-1]))
        with self.assertRaises(TypeError):
            _qvn_sort.take_objects(np.arange(3), np.array([0]))
        with self.assertRaises(TypeError):
            _qvn_sort.take_objects(grid, np.array([[0]]))


class FilterRowsTest(unittest.TestCase):
    def test_filter_is_pandas_selection(self):
        df = frame(ROWS)
        rng = np.random.default_rng(8)
        for index_name, index in indexes(ROWS):
            df.index = index
            for name, mask in [("some", rng.random(ROWS) < 0.4), ("all", np.ones(ROWS, bool)),
                               ("none", np.zeros(ROWS, bool))]:
                with self.subTest(index=index_name, rows=name):
                    series = pd.Series(mask, index=df.index)
                    ours = sort_native.filter_rows(df, series)
                    self.assertIsNotNone(ours)
                    theirs = df[series]
                    assert_frame_equal(ours, theirs, check_exact=True)
                    # a later change of a column warns as it does on pandas' own result
                    self.assertEqual(ours._is_copy is None, theirs._is_copy is None)

    def test_what_it_leaves_to_pandas(self):
        df = frame(40)
        flags = df["flag"]
        other_index = pd.Series(flags.to_numpy(), index=df.index[::-1])
        cases = [
            ("a mask on other labels", other_index),
            ("nullable true/false", flags.astype("boolean")),
            ("an array, not a column", flags.to_numpy()),
            ("a shorter mask", flags.iloc[:10]),
            ("numbers", df["i8"]),
        ]
        for name, mask in cases:
            with self.subTest(mask=name):
                self.assertIsNone(sort_native.filter_rows(df, mask))

    def test_filter_step_and_its_exported_script(self):
        df = frame(ROWS)
        step = {"step_type": "RUN_FILTER", "run_on_node": False,
                "step_params": {"FILTER_EXPRESSION": "col[f64] > 0.5 and col[text] != \"a\""}}
        expected = df[(df["f64"] > 0.5) & (df["text"] != "a").fillna(False)]
        out, (res,) = steprun.run_step_list(df, [step])
        self.assertTrue(res["ok"], res["error"])
        assert_frame_equal(out, expected, check_exact=True)
        text = export.export_code([step], original_df=df)
        self.assertIn("df = qv_filter(df, ", text)
        ns = {"__name__": "qvn_export_test"}
        exec(compile(text, "<export>", "exec"), ns)
        assert_frame_equal(ns["run"](df.copy()), expected, check_exact=True)


if __name__ == "__main__":
    unittest.main()
