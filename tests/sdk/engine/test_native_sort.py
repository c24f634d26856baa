# SPDX-License-Identifier: GPL-3.0-or-later
"""The sort step's rows in the order pandas' own stable sort gives them, through the engine's
native sort on every kind of column it takes, and through pandas on every other; a stop set
while it sorts raises the engine's cancel and leaves the worksheet's frame as it was."""

import unittest

import numpy as np
import pandas as pd
from pandas.testing import assert_frame_equal

from qvn_native import Progress
from quorvancore import _qvn_sort, engine, export, read_progress, runtime, sort_native

ROWS = 3001
BIG_ROWS = 300007  # several threads, many blocks and merge passes


def texts(rng, n):
    # ASCII, Latin-1, two- and four-byte kinds, prefixes and the empty text, with gaps
    words = np.array(["b", "ab", "a", "", "abc", "Zebra", "é", "éa", "e\u0301", "ā", "āb",
                      "\u4e2d\u6587", "\U0001f600", "\U0001f600a", "a\U0001f600", "A", "ÿ",
                      "\uffff", "b\u0100"], dtype=object)
    out = words[rng.integers(0, len(words), n)]
    out[rng.random(n) < 0.1] = None
    out[rng.random(n) < 0.05] = np.nan
    return out


def frame(n, seed=7):
    rng = np.random.default_rng(seed)
    gaps = rng.random(n) < 0.1
    floats = rng.choice([-1.5, -0.0, 0.0, 2.25, np.inf, -np.inf, 1e-300, 7.0], n)
    floats[gaps] = np.nan
    when = pd.Series(pd.to_datetime("2020-01-01") + pd.to_timedelta(rng.integers(0, 50, n),
                                                                     unit="h"))
    when[rng.random(n) < 0.1] = pd.NaT
    df = pd.DataFrame({
        "i8": rng.integers(-128, 127, n).astype(np.int8),
        "i16": rng.integers(-5, 5, n).astype(np.int16),
        "i32": rng.integers(-3, 3, n).astype(np.int32),
        "i64": rng.choice([np.iinfo(np.int64).min, -1, 0, 5, np.iinfo(np.int64).max], n),
        "u8": rng.integers(0, 4, n).astype(np.uint8),
        "u16": rng.integers(0, 4, n).astype(np.uint16),
        "u32": rng.integers(0, 4, n).astype(np.uint32),
        "u64": rng.choice(np.array([0, 1, 2**63, 2**64 - 1], dtype=np.uint64), n),
        "f64": floats,
        "f32": floats.astype(np.float32),
        "f16": floats.astype(np.float16),
        "flag": rng.random(n) < 0.5,
        "when": when,
        "span": when - pd.Timestamp("2020-01-02"),
        "text": texts(rng, n),
        "text2": texts(rng, n),
    })
    # Columns of one two-dimensional block: their arrays are strided views.
    block = pd.DataFrame(rng.choice([1.0, 2.0, np.nan, -0.0], (n, 3)), columns=["b0", "b1", "b2"])
    df = pd.concat([df, block], axis=1)
    # Labels out of order, so that a wrong row shows in the index too.
    df.index = pd.Index(rng.permutation(n) * 3 + 11)
    return df


def pandas_sort(df, by, ascending):
    return df.sort_values(by=by, ascending=ascending, kind="mergesort", na_position="last")


NATIVE_CASES = [
    (["i8"], [True]), (["i16"], [False]), (["i32"], [True]), (["i64"], [False]),
    (["i64"], [True]), (["u8"], [False]), (["u16"], [True]), (["u32"], [False]),
    (["u64"], [True]), (["u64"], [False]), (["f64"], [True]), (["f64"], [False]),
    (["f32"], [True]), (["f32"], [False]), (["f16"], [False]), (["flag"], [True]),
    (["flag"], [False]), (["when"], [True]), (["when"], [False]), (["span"], [True]),
    (["span"], [False]), (["text"], [True]), (["text"], [False]), (["b1"], [False]),
    (["f64", "i16"], [True, False]), (["i16", "f64"], [False, True]),
    (["text", "f64"], [False, True]), (["text", "text2"], [True, False]),
    (["flag", "when", "text"], [False, True, True]), (["u8", "b0", "b2"], [True, False, True]),
    (["span", "f32", "i32"], [False, False, False]),
]


class NativeSortTest(unittest.TestCase):
    def setUp(self):
        _qvn_sort._stop_after_pieces(-1)

    def tearDown(self):
        _qvn_sort._stop_after_pieces(-1)

    def check(self, df, by, ascending, native=True):
        try:
            want = pandas_sort(df, by, ascending)
        except TypeError:
            # pandas cannot order these values: the step fails as pandas fails
            self.assertIsNone(sort_native.order(df, by, ascending))
            with self.assertRaises(TypeError):
                runtime.qv_sort(df, by, ascending)
            return
        if native:
            self.assertIsNotNone(sort_native.order(df, by, ascending))
        else:
            self.assertIsNone(sort_native.order(df, by, ascending))
        assert_frame_equal(runtime.qv_sort(df, by, ascending), want)

    def test_order_is_pandas_order(self):
        self.assertTrue(sort_native.available())
        for n in (ROWS, BIG_ROWS):
            df = frame(n)
            for by, ascending in NATIVE_CASES:
                with self.subTest(rows=n, by=by, ascending=ascending):
                    self.check(df, by, ascending)

    def test_small_frames(self):
        df = frame(ROWS)
        for name, part in (("empty", df.iloc[:0]), ("one row", df.iloc[3:4]),
                           ("two equal rows", df.iloc[[5, 5]])):
            for by, ascending in NATIVE_CASES:
                with self.subTest(name, by=by, ascending=ascending):
                    self.check(part, by, ascending)

    def test_texts_of_one_kind_and_another(self):
        # equal texts of differing storage kinds tie; a wider kind's prefix sorts first
        df = pd.DataFrame({"t": np.array(["\U0001f600", "a", "\u0101", "ab", "a\u0101",
                                          "\xe9", "a\U0001f600", "a", "\xe9\u0101"],
                                         dtype=object),
                           "n": range(9)})
        for ascending in (True, False):
            with self.subTest(ascending=ascending):
                self.check(df, ["t"], [ascending])
                self.check(df, ["t", "n"], [ascending, not ascending])

    def test_what_the_native_sort_leaves_to_pandas(self):
        n = 200
        rng = np.random.default_rng(3)
        base = pd.DataFrame({"k": rng.integers(0, 5, n), "x": rng.random(n)})
        cases = {
            "categorical": base["k"].astype("category"),
            "nullable integers": base["k"].astype("Int64").where(base["k"] != 2),
            "string kind": base["k"].astype(str).astype("string"),
            "tz-aware": pd.Series(pd.date_range("2020", periods=n, freq="h", tz="UTC")[::-1]),
            "mixed objects": pd.Series(np.array([1, "a"] * (n // 2), dtype=object)),
            "texts and pd.NA": pd.Series(np.array(["a", pd.NA, "b", "c"] * (n // 4),
                                                  dtype=object)),
            "str subclass": pd.Series(np.array([type("S", (str,), {})("v%d" % (i % 7))
                                                for i in range(n)], dtype=object)),
            "complex": pd.Series(rng.random(n) + 1j),
        }
        for name, column in cases.items():
            df = base.copy()
            df["c"] = column.array
            for by, ascending in ((["c"], [True]), (["c", "k"], [False, True])):
                with self.subTest(name, by=by):
                    self.check(df, by, ascending, native=False)

    def test_names_pandas_refuses_or_reads_otherwise(self):
        df = pd.DataFrame({"a": [3, 1, 2], "b": [1, 1, 0]})
        twice = pd.DataFrame([[1, 2], [0, 1]], columns=["a", "a"])
        level = df.set_index(pd.Index([5, 6, 7], name="a"))
        for name, frame_, by in (("missing name", df, ["nope"]), ("twice in by", df, ["a", "a"]),
                                 ("two columns so named", twice, ["a"]),
                                 ("an index level too", level, ["a"])):
            with self.subTest(name):
                self.assertIsNone(sort_native.order(frame_, by, [True] * len(by)))
                try:
                    want = pandas_sort(frame_, by, [True] * len(by))
                except Exception as e:
                    with self.assertRaises(type(e)):
                        runtime.qv_sort(frame_, by, [True] * len(by))
                else:
                    assert_frame_equal(runtime.qv_sort(frame_, by, [True] * len(by)), want)


class ExportedSortTest(unittest.TestCase):
    def tearDown(self):
        _qvn_sort._stop_after_pieces(-1)

    def test_exported_script_sorts_with_pandas_alike(self):
        df = frame(BIG_ROWS)
        step = {"step_type": "SORT", "run_on_node": False,
                "step_params": {"COLUMN_LIST": ["text", "f64"], "ASCENDING_LIST": [False, True]}}
        text = export.export_code([step], original_df=df)
        self.assertIn("qv_sort(df, ['text', 'f64'], [False, True])", text)
        ns = {"__name__": "qvn_export_test"}
        exec(compile(text, "<export>", "exec"), ns)
        # the engine's sort would stop at once here: the script does not reach it
        progress = Progress()
        _qvn_sort._stop_after_pieces(0)
        with read_progress.counting(progress.capsule):
            out = ns["run"](df.copy())
        self.assertFalse(progress.stopped)
        _qvn_sort._stop_after_pieces(-1)
        assert_frame_equal(out, runtime.qv_sort(df, ["text", "f64"], [False, True]))
        assert_frame_equal(out, pandas_sort(df, ["text", "f64"], [False, True]))


class NativeSortCancelTest(unittest.TestCase):
    def setUp(self):
        _qvn_sort._stop_after_pieces(-1)

    def tearDown(self):
        _qvn_sort._stop_after_pieces(-1)

    def test_stop_set_mid_sort_cancels_it(self):
        df = frame(BIG_ROWS)
        for by in (["f64"], ["text", "i16"]):
            with self.subTest(by=by):
                sort_native.order(df, by, [True] * len(by))
                whole = _qvn_sort._last_pieces()
                progress = Progress()
                _qvn_sort._stop_after_pieces(1)
                with read_progress.counting(progress.capsule):
                    with self.assertRaises(engine.RunCancelled):
                        sort_native.order(df, by, [True] * len(by))
                self.assertTrue(progress.stopped)
                # stopped within the pieces the threads had in hand, far from the end
                self.assertLess(_qvn_sort._last_pieces(), whole // 2)

    def test_cancelled_sort_step_leaves_the_frame(self):
        df = frame(BIG_ROWS)
        ws = "native-sort-cancel"
        engine._put(ws, df, df)
        step = {"step_type": "SORT", "run_on_node": False,
                "step_params": {"COLUMN_LIST": ["text", "f64"], "ASCENDING_LIST": [False, True]}}
        try:
            progress = Progress()
            _qvn_sort._stop_after_pieces(2)
            ok, results, out, _before = engine.run_registered(ws, [step],
                                                              progress=progress.capsule)
            self.assertFalse(ok)
            self.assertEqual(results[-1]["error_type"], "RunCancelled")
            self.assertIsNone(out)
            assert_frame_equal(engine.get(ws), frame(BIG_ROWS))
            # the same step not stopped sorts as pandas does
            _qvn_sort._stop_after_pieces(-1)
            progress = Progress()
            ok, results, out, _before = engine.run_registered(ws, [step],
                                                              progress=progress.capsule)
            self.assertTrue(ok, results)
            assert_frame_equal(engine.get(ws), pandas_sort(df, ["text", "f64"], [False, True]))
        finally:
            engine.drop(ws)


if __name__ == "__main__":
    unittest.main()
