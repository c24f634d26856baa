# SPDX-License-Identifier: GPL-3.0-or-later
"""Each step type on a small frame: the frame after the step, and the step's errors."""
import os
import tempfile
import unittest

import numpy as np
import pandas as pd
from pandas.testing import assert_series_equal

from stepcase import StepCase, b64, frame, step
from quorvancore import stepgen, steprun, usercode


def col(name, values, dtype=None, index=None):
    return lambda out: assert_series_equal(
        out[name].reset_index(drop=True), pd.Series(values, name=name, dtype=dtype))


def both(*checks):
    def run(out):
        for c in checks:
            c(out)
    return run


def columns(names):
    return lambda out: unittest.TestCase().assertEqual(list(out.columns), names)


def rows(n):
    return lambda out: unittest.TestCase().assertEqual(len(out), n)


class TestFrameSteps(StepCase):
    def test_sort(self):
        df = frame()
        self.check_cases([
            ("descending, missing last", df, step("SORT", COLUMN_LIST=["price"], ASCENDING_LIST=[False]),
             col("id", [1, 4, 3, 2], "int64")),
            ("two keys, stable on ties", pd.DataFrame({"k": [1, 0, 1, 0], "v": ["a", "b", "c", "d"]}),
             step("SORT", COLUMN_LIST=["k"], ASCENDING_LIST=[True]), col("v", ["b", "d", "a", "c"], object)),
            ("text with missing", df, step("SORT", COLUMN_LIST=["city", "id"], ASCENDING_LIST=[True, True]),
             col("id", [1, 2, 4, 3], "int64")),
            ("lists of unequal length", df, step("SORT", COLUMN_LIST=["id"], ASCENDING_LIST=[True, False]),
             "one true or false per sort column"),
            ("unknown column", df, step("SORT", COLUMN_LIST=["nope"], ASCENDING_LIST=[True]),
             "Column not found: nope"),
            ("missing parameter", df, step("SORT", COLUMN_LIST=["id"]), "missing parameter ASCENDING_LIST"),
            ("hostile column name", pd.DataFrame({"a'); import os #\n": [2, 1]}),
             step("SORT", COLUMN_LIST=["a'); import os #\n"], ASCENDING_LIST=[True]),
             col("a'); import os #\n", [1, 2], "int64")),
        ])

    def test_filter(self):
        df = frame()
        self.check_cases([
            ("number", df, step("RUN_FILTER", FILTER_EXPRESSION="col[price] >= 7.25"), col("id", [1, 4], "int64")),
            ("text with inner quote", df, step("RUN_FILTER", FILTER_EXPRESSION="col[city] == 'it's'"),
             col("id", [4], "int64")),
            ("blank", df, step("RUN_FILTER", FILTER_EXPRESSION="col[city] == BLANK"), col("id", [3], "int64")),
            ("two lines", df, step("RUN_FILTER", FILTER_EXPRESSION="col[flag] == True and\ncol[price] > 5"),
             col("id", [1], "int64")),
            ("date text", df, step("RUN_FILTER", FILTER_EXPRESSION="col[when] < '2021-03-05 14:30:00'"),
             col("id", [1], "int64")),
            ("keeps dtypes on no match", df, step("RUN_FILTER", FILTER_EXPRESSION="col[id] > 10"),
             lambda out: self.assertEqual(list(out.dtypes), list(df.dtypes)) or self.assertEqual(len(out), 0)),
            ("not a condition", df, step("RUN_FILTER", FILTER_EXPRESSION="col[price] + 1"),
             "does not give true or false"),
            ("unsafe text", df, step("RUN_FILTER", FILTER_EXPRESSION="__import__('os').system('true')"),
             "Unsupported expression element: Attribute"),
            ("unknown column", df, step("RUN_FILTER", FILTER_EXPRESSION="col[nope] > 1"), "Column not found: nope"),
            ("empty", df, step("RUN_FILTER", FILTER_EXPRESSION=""), "FILTER_EXPRESSION"),
        ])

    def test_formula(self):
        df = frame()
        self.check_cases([
            ("arithmetic keeps missing", df,
             step("RUN_FORMULA", NEW_COLUMN_NAME="double", FORMULA_EXPRESSION="col[price] * 2"),
             col("double", [21.0, np.nan, 6.0, 14.5])),
            ("text join", df,
             step("RUN_FORMULA", NEW_COLUMN_NAME="label", FORMULA_EXPRESSION="UPPER(col[city]) + \n '-' + col[id]"),
             col("label", ["PARIS-1", "ROME-2", None, "IT'S-4"], object)),
            ("statistic broadcast", df,
             step("RUN_FORMULA", NEW_COLUMN_NAME="avg", FORMULA_EXPRESSION="MEAN(col[price])"),
             col("avg", [np.mean([10.5, 3.0, 7.25])] * 4)),
            ("constant", df, step("RUN_FORMULA", NEW_COLUMN_NAME="one", FORMULA_EXPRESSION="1"),
             col("one", [1, 1, 1, 1], "int64")),
            ("overwrites a column", df,
             step("RUN_FORMULA", NEW_COLUMN_NAME="id", FORMULA_EXPRESSION="col[id] + 1"),
             both(col("id", [2, 3, 4, 5], "int64"), columns(list(df.columns)))),
            ("condition", df,
             step("RUN_FORMULA", NEW_COLUMN_NAME="big", FORMULA_EXPRESSION="IF(col[price] > 5, 'big', 'small')"),
             col("big", ["big", "small", "small", "big"], object)),
            ("condition to a gap in numbers", df,
             step("RUN_FORMULA", NEW_COLUMN_NAME="low", FORMULA_EXPRESSION="IF(col[price] > 5, BLANK, col[price])"),
             col("low", [np.nan, np.nan, 3.0, np.nan])),
            ("condition to a gap in text", df,
             step("RUN_FORMULA", NEW_COLUMN_NAME="town", FORMULA_EXPRESSION="IF(col[price] > 5, col[city], BLANK)"),
             both(col("town", ["Paris", None, None, "it's"], object),
                  lambda out: unittest.TestCase().assertEqual(int(out["town"].isna().sum()), 2))),
            ("missing parameter", df,
             step("RUN_FORMULA", NEW_COLUMN_NAME="x", FORMULA_EXPRESSION="ROUND(___MISSING___value___MISSING___)"),
             "Missing parameter value"),
            ("empty name", df, step("RUN_FORMULA", NEW_COLUMN_NAME="", FORMULA_EXPRESSION="1"), "NEW_COLUMN_NAME"),
            ("attribute access", df,
             step("RUN_FORMULA", NEW_COLUMN_NAME="x", FORMULA_EXPRESSION="col[id].__class__"),
             "Unsupported expression element"),
        ])

    def test_delete_and_rename(self):
        df = frame()
        self.check_cases([
            ("delete two", df, step("DELETE_COLUMNS", COLUMN_LIST=["price", "flag"]),
             columns(["id", "city", "when"])),
            ("delete unknown", df, step("DELETE_COLUMNS", COLUMN_LIST=["nope"]), "Column not found: nope"),
            ("rename one", df, step("RENAME_COLUMN", FROM_COLUMN_NAME="city", TO_COLUMN_NAME="town"),
             both(columns(["id", "price", "town", "when", "flag"]), col("town", ["Paris", "Rome", None, "it's"], object))),
            ("rename many", df, step("RENAME_COLUMNS", COLUMNS_DICT={"id": "key", "flag": "ok"}),
             columns(["key", "price", "city", "when", "ok"])),
            ("swap names", df, step("RENAME_COLUMNS", COLUMNS_DICT={"id": "price", "price": "id"}),
             both(columns(["price", "id", "city", "when", "flag"]), col("price", [1, 2, 3, 4], "int64"))),
            ("onto an existing name", df, step("RENAME_COLUMN", FROM_COLUMN_NAME="id", TO_COLUMN_NAME="price"),
             "Two columns would be named price"),
            ("empty new name", df, step("RENAME_COLUMNS", COLUMNS_DICT={"id": ""}), "is empty"),
            ("unknown source", df, step("RENAME_COLUMN", FROM_COLUMN_NAME="nope", TO_COLUMN_NAME="x"),
             "Column not found: nope"),
        ])

    def test_change_column_type(self):
        df = pd.DataFrame({
            "n": ["1", "2", None, "4"], "f": ["1.5", "2", "x", "3"], "b": ["yes", "No", None, "1"],
            "d": ["2021-01-02", "2021-02-03", None, "2022-12-31"], "i": [1.0, 2.5, 3.0, 4.0],
            "k": [1, 2, 3, 4],
            "ymd": [19580329, 20001231, 19700101, 20240229],
            "ymd_gap": pd.Series([19580329, None, 20001231, 19991231], dtype="Int64"),
            "ymd_float": [19580329.0, None, 20001231.0, 19991231.0],
            "whole": [1.0, 2.0, None, 4.0],
            "not_ymd": [19580329, 20001231, 20011301, 20240229],
            "ns": [1600000000000000000, 0, 1500000000123456789, -86400000000000]})
        ymd_text = ["19580329", "20001231", "19700101", "20240229"]

        def ct(c, t):
            return step("CHANGE_COLUMN_TYPE", COLUMN_NAME=c, COLUMN_TYPE=t)

        self.check_cases([
            ("integer with missing", df, ct("n", "Integer"), col("n", [1, 2, None, 4], "Int64")),
            ("integer without missing", df, ct("k", "Integer"), col("k", [1, 2, 3, 4], "int64")),
            ("decimal", df, ct("k", "Decimal"), col("k", [1.0, 2.0, 3.0, 4.0], "float64")),
            ("boolean words", df, ct("b", "Boolean"), col("b", [True, False, None, True], "boolean")),
            ("date", df, ct("d", "Date Time"),
             col("d", pd.to_datetime(["2021-01-02", "2021-02-03", None, "2022-12-31"]))),
            ("text keeps missing", df, ct("k", "Text"), col("k", ["1", "2", "3", "4"], object)),
            ("fraction to integer", df, ct("i", "Integer"), "Column i has non-integer values"),
            ("word to number", df, ct("f", "Decimal"), "not numbers"),
            ("bad date", df, ct("f", "Date Time"), "not dates"),
            # integers that all read as yyyymmdd are dates, as pandas reads their text so
            ("yyyymmdd integers", df, ct("ymd", "Date Time"),
             col("ymd", pd.to_datetime(pd.Series(ymd_text), format="%Y%m%d"))),
            ("yyyymmdd integers with a gap", df, ct("ymd_gap", "Date Time"),
             col("ymd_gap", pd.to_datetime(pd.Series(["19580329", None, "20001231", "19991231"]),
                                           format="%Y%m%d"))),
            ("yyyymmdd integers read as decimals for a gap", df, ct("ymd_float", "Date Time"),
             col("ymd_float", pd.to_datetime(pd.Series(["19580329", None, "20001231",
                                                        "19991231"]), format="%Y%m%d"))),
            ("small whole decimals", df, ct("whole", "Date Time"), "first second of 1970"),
            ("integers of nanoseconds since 1970", df, ct("ns", "Date Time"),
             col("ns", pd.to_datetime(pd.Series([1600000000000000000, 0, 1500000000123456789,
                                                 -86400000000000])))),
            ("small integers", df, ct("k", "Date Time"), "first second of 1970"),
            ("integers with one that is no date", df, ct("not_ymd", "Date Time"),
             "first second of 1970"),
            ("bad boolean", df, ct("f", "Boolean"), "not true or false"),
            ("unknown type", df, ct("k", "Complex"), "unknown column type"),
        ])

    def test_one_hot_and_categorical_map(self):
        df = frame()
        self.check_cases([
            ("one hot keeps source", df, step("ONE_HOT", COLUMN_NAME="city", COLUMN_PREFIX="c"),
             both(columns(["id", "price", "city", "when", "flag", "c_Paris", "c_Rome", "c_it's"]),
                  col("c_Rome", [0, 1, 0, 0], "uint8"))),
            ("one hot empty prefix", pd.DataFrame({"g": ["a", "b", "a"]}),
             step("ONE_HOT", COLUMN_NAME="g", COLUMN_PREFIX=""), columns(["g", "a", "b"])),
            ("one hot clash", pd.DataFrame({"g": ["a", "b"], "g_a": [1, 2]}),
             step("ONE_HOT", COLUMN_NAME="g", COLUMN_PREFIX="g"), "Columns already exist: g_a"),
            ("map with missing", df, step("CATEGORICAL_MAP", COLUMN_NAME="city", COLUMN_SUFFIX="_code"),
             col("city_code", [0, 1, -1, 2], "int8")),
            ("map unknown column", df, step("CATEGORICAL_MAP", COLUMN_NAME="nope", COLUMN_SUFFIX="_c"),
             "Column not found"),
        ])

    def test_split_column(self):
        df = pd.DataFrame({"name": ["a,b", "c", None, "d,e,f"], "z": [1, 2, 3, 4]})
        self.check_cases([
            ("split after source", df, step("SPLIT_COLUMN", COLUMN_NAME="name", SPLIT_USING=",", NUMBER_OF_SPLITS=-1),
             both(columns(["name", "name_1", "name_2", "name_3", "z"]),
                  col("name_2", ["b", None, None, "e"], object), col("name_1", ["a", "c", None, "d"], object))),
            ("longer delimiter", pd.DataFrame({"t": ["1 - 2", "3"]}),
             step("SPLIT_COLUMN", COLUMN_NAME="t", SPLIT_USING=" - ", NUMBER_OF_SPLITS=-1),
             col("t_2", ["2", None], object)),
            ("numbers as text", pd.DataFrame({"t": [1.5, 2.0]}),
             step("SPLIT_COLUMN", COLUMN_NAME="t", SPLIT_USING=".", NUMBER_OF_SPLITS=-1),
             col("t_1", ["1", "2"], object)),
            ("empty delimiter", df, step("SPLIT_COLUMN", COLUMN_NAME="name", SPLIT_USING="", NUMBER_OF_SPLITS=-1),
             "delimiter to split column name is empty"),
        ])

    def test_update_values(self):
        df = frame()

        def up(c, old, new):
            return step("UPDATE_VALUES", COLUMN_NAME=c, OLD_VALUE=old, NEW_VALUE=new)

        self.check_cases([
            ("integer to integer", df, up("id", 2, 20), col("id", [1, 20, 3, 4], "int64")),
            ("integer to fraction", df, up("id", 2, 2.5), col("id", [1.0, 2.5, 3.0, 4.0], "float64")),
            ("missing to number", df, up("price", None, 0), col("price", [10.5, 0.0, 3.0, 7.25])),
            ("text to missing", df, up("city", "Rome", None), col("city", ["Paris", None, None, "it's"], object)),
            ("text to integer", df, up("city", "Paris", 42), col("city", [42, "Rome", None, "it's"], object)),
            ("no match leaves column", df, up("id", 99, 1), col("id", [1, 2, 3, 4], "int64")),
            ("date", df, up("when", pd.Timestamp("2022-01-01"), pd.Timestamp("2023-01-01")),
             col("when", pd.to_datetime(["2021-03-04", "2021-03-05 14:30:00", None, "2023-01-01"]))),
            ("boolean", df, up("flag", True, False), col("flag", [False, False, False, False], bool)),
            ("unknown column", df, up("nope", 1, 2), "Column not found"),
        ])

    def test_handle_missing(self):
        df = pd.DataFrame({"a": [1.0, np.nan, 3.0, np.nan], "b": ["x", None, "y", "z"], "i": [1, 2, 3, 4],
                           "flag": [True, None, False, True]})

        def hm(t, cols, custom=None):
            return step("HANDLE_MISSING", HANDLE_MISSING_TECHNIQUE=t, COLUMN_LIST=cols,
                        HANDLE_MISSING_CUSTOM_VALUE=custom)

        self.check_cases([
            ("delete all", df, hm("delete", []), both(rows(2), col("i", [1, 3], "int64"))),
            ("delete by column", df, hm("delete", ["b"]), col("i", [1, 3, 4], "int64")),
            ("average", df, hm("average", ["a"]), col("a", [1.0, 2.0, 3.0, 2.0])),
            ("minimum", df, hm("minimum", ["a"]), col("a", [1.0, 1.0, 3.0, 1.0])),
            ("maximum", df, hm("maximum", ["a"]), col("a", [1.0, 3.0, 3.0, 3.0])),
            ("custom number", df, hm("custom", ["a"], "0"), col("a", [1.0, 0.0, 3.0, 0.0])),
            ("custom text", df, hm("custom", ["b"], "none"), col("b", ["x", "none", "y", "z"], object)),
            ("custom wrong kind", df, hm("custom", ["a"], "abc"), "does not suit column a"),
            ("polynomial", pd.DataFrame({"a": [1.0, 4.0, np.nan, 16.0, 25.0]}), hm("polynomial", ["a"]),
             lambda out: self.assertAlmostEqual(out["a"][2], 9.0, places=6)),
            ("average of text", df, hm("average", ["b"]), "Column b is not numeric"),
            ("unknown technique", df, hm("median", ["a"]), "unknown technique"),
        ])

    def test_infer_missing(self):
        try:
            import sklearn  # noqa: F401
        except ImportError:
            self.skipTest("python3-sklearn is not installed")
        df = pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0, 5.0], "y": [2.0, 4.0, np.nan, 8.0, 10.0], "t": list("abcde")})
        self.check_cases([
            ("linear relation", df, step("NODE_HANDLE_MISSING_INFER", COLUMN_LIST=[]),
             lambda out: (self.assertAlmostEqual(out["y"][2], 6.0, places=1),
                          self.assertEqual(list(out["t"]), list("abcde")))),
            ("no numeric column", pd.DataFrame({"t": ["a", None]}), step("NODE_HANDLE_MISSING_INFER"),
             "No numeric column"),
        ])

    def test_group_by(self):
        df = pd.DataFrame({"g": ["a", "b", "a", None], "v": [1, 2, 3, 4], "w": [1.0, 2.0, np.nan, 4.0]})
        self.check_cases([
            ("sum and count, missing key kept", df,
             step("GROUP_BY", COLUMN_LIST=["g"], GROUP_BY_AGG_DICT={"v": ["sum", "count"], "w": ["mean"]}),
             both(columns(["g", "v_sum", "v_count", "w_mean"]), col("v_sum", [4, 2, 4], "int64"),
                  col("w_mean", [1.0, 2.0, 4.0]))),
            ("unique count", df, step("GROUP_BY", COLUMN_LIST=["g"], GROUP_BY_AGG_DICT={"v": ["nunique"]}),
             col("v_nunique", [2, 1, 1], "int64")),
            ("method outside the list", df,
             step("GROUP_BY", COLUMN_LIST=["g"], GROUP_BY_AGG_DICT={"v": ["to_csv"]}), "unknown aggregation"),
            ("no summary", df, step("GROUP_BY", COLUMN_LIST=["g"], GROUP_BY_AGG_DICT={}), "is empty"),
            ("unknown column", df, step("GROUP_BY", COLUMN_LIST=["nope"], GROUP_BY_AGG_DICT={"v": ["sum"]}),
             "Column not found"),
        ])

    def test_time_sample(self):
        df = pd.DataFrame({"d": ["2021-01-01", "2021-01-02", "2021-02-10", "2021-04-01"], "v": [1, 2, 3, 4]})

        def ts(method, freq, date="d", value="v"):
            return step("TIME_SAMPLE", TIME_SAMPLE_DATE_COL=date, TIME_SAMPLE_SUMMARY_COL=value,
                        TIME_SAMPLE_AGG_METHOD=method, TIME_SAMPLE_FREQUENCY=freq)

        self.check_cases([
            ("monthly sums, empty months kept", df, ts("sum", "MS"),
             both(columns(["d", "v"]), col("v", [3, 3, 0, 4], "int64"),
                  col("d", pd.to_datetime(["2021-01-01", "2021-02-01", "2021-03-01", "2021-04-01"])))),
            ("daily mean", df.iloc[:2], ts("mean", "D"), col("v", [1.0, 2.0])),
            ("quarterly", df, ts("max", "QS"), col("v", [3, 4], "int64")),
            ("yearly", df, ts("count", "YS"), col("v", [4], "int64")),
            ("hourly", pd.DataFrame({"d": ["2021-01-01 00:10", "2021-01-01 02:00"], "v": [1, 2]}), ts("sum", "H"),
             col("v", [1, 0, 2], "int64")),
            ("bad date", pd.DataFrame({"d": ["x"], "v": [1]}), ts("sum", "D"), "Error"),
            ("bad frequency", df, ts("sum", "1D;x"), "unknown frequency"),
            ("same column", df, ts("sum", "D", "d", "d"), "cannot be the summarized column"),
        ])

    def test_run_code(self):
        df = frame()
        code_fn = "import math\n\ndef add_total(df):\n    df['total'] = df['id'] * 2\n    return df\n"
        code_plain = "df = df[df['id'] > 2]\n"
        snippet = ("def qvn_test_snippet():\n    pass\n\n"
                   "def scale(df, column, factor=1):\n    df[column] = df[column] * factor\n    return df\n")
        self.check_cases([
            ("last function is called", df, step("RUN_CODE", CODE_BLOCK=b64(code_fn)),
             col("total", [2, 4, 6, 8], "int64")),
            ("code without function", df, step("RUN_CODE", CODE_BLOCK=b64(code_plain)), col("id", [3, 4], "int64")),
            ("snippet with parameters", df,
             step("RUN_CODE", SNIPPET_PATH="system:clean/scale.py", CODE_BLOCK=b64(snippet),
                  SNIPPET_PARAMS={"column": "id", "factor": 10}),
             col("id", [10, 20, 30, 40], "int64")),
            ("non-ASCII code", df, step("RUN_CODE", CODE_BLOCK=b64("df['ü'] = 'é'\n")), col("ü", ["é"] * 4, object)),
            ("not a frame", df, step("RUN_CODE", CODE_BLOCK=b64("def f(df):\n    return 3\n")),
             "TypeError: Custom code must return a data frame, got int"),
            ("user error", df, step("RUN_CODE", CODE_BLOCK=b64("def f(df):\n    return x\n")),
             "NameError: name 'x' is not defined"),
            ("bad base64", df, step("RUN_CODE", CODE_BLOCK="%%%"), "not valid Base64"),
        ])

    def test_run_sql(self):
        df = frame()

        def sql(text, table="data"):
            return step("RUN_SQL", CODE_BLOCK=b64(text), TABLE_NAME=table)

        self.check_cases([
            ("select where", df, sql("SELECT id, city FROM data WHERE price > 5 ORDER BY id"),
             both(columns(["id", "city"]), col("id", [1, 4], "int64"))),
            ("table name with blank", df, sql('SELECT COUNT(*) AS n FROM "my sheet"', "my sheet"),
             col("n", [4], "int64")),
            ("dates come back as dates", df, sql("SELECT id, \"when\" FROM data WHERE id = 1"),
             lambda out: self.assertTrue(str(out["when"].dtype).startswith("datetime64"))),
            ("attach refused", df, sql("ATTACH DATABASE '/tmp/x.db' AS x"), "SQL failed"),
            ("writable pragma refused", df, sql("PRAGMA journal_mode = DELETE"), "SQL failed"),
            ("empty table name", df, sql("SELECT 1", ""), "No SQL table name defined"),
            ("bad SQL", df, sql("SELEC nothing"), "SQL failed"),
        ])
        # SQLite's names ignore ASCII case: a frame with year and YEAR (as a join gives) is
        # refused by name, as the package's own error; other letters are told apart.
        self.check_cases([
            ("names that differ in case", pd.DataFrame({"id": [1], "year": [2020], "YEAR": [1]}),
             sql("SELECT * FROM data"),
             "QvStepError: SQL failed: columns year and YEAR differ only in case"),
            ("a name twice", pd.DataFrame([[1, 2]], columns=["a", "a"]), sql("SELECT * FROM data"),
             "QvStepError: SQL failed: the column name a appears twice"),
            ("accented names that differ in case", pd.DataFrame({"\u00e9": [1], "\u00c9": [2]}),
             sql("SELECT * FROM data"), columns(["\u00e9", "\u00c9"])),
        ])


class TestSourceAndJoinSteps(StepCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.right = pd.DataFrame({"key": [1, 2, 5], "name": ["one", "two", "five"], "price": [9.0, 8.0, 7.0]})
        self.frames = {"inmem-r": self.right}

    def join(self, how, summary=False, left="id", right="key"):
        return step("JOIN", CONN_CONF={"conn_type": "IN_MEMORY", "ws_uuid": "r", "frame": "inmem-r"},
                    RIGHT_WS_UUID="r", RIGHT_WS_NAME="Right", LEFT_KEY_COLUMN_NAME=left,
                    RIGHT_KEY_COLUMN_NAME=right, JOIN_TECHNIQUE=how, JOIN_SUFFIX_FOR_OVERLAP="_r",
                    JOIN_SUMMARY_COLUMN=summary)

    def test_join(self):
        df = frame()
        path = os.path.join(self.tmp.name, "right.csv")
        self.right.to_csv(path, index=False)
        self.check_cases([
            ("left with suffix", df, self.join("left"),
             both(columns(["id", "price", "city", "when", "flag", "key", "name", "price_r"]),
                  col("name", ["one", "two", None, None], object), rows(4))),
            ("inner", df, self.join("inner"), col("id", [1, 2], "int64")),
            ("outer with summary", df, self.join("outer", True),
             col("join_summary", ["both", "both", "left_only", "left_only", "right_only"], object)),
            ("right", df, self.join("right"), rows(3)),
            ("cross", df, self.join("cross", False, "", ""), rows(12)),
            ("from a file", df,
             step("JOIN", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": path}, RIGHT_WS_UUID="r",
                  RIGHT_WS_NAME="Right", LEFT_KEY_COLUMN_NAME="id", RIGHT_KEY_COLUMN_NAME="key",
                  JOIN_TECHNIQUE="inner", JOIN_SUFFIX_FOR_OVERLAP="_r", JOIN_SUMMARY_COLUMN=False),
             col("name", ["one", "two"], object)),
            ("unknown right key", df, self.join("left", False, "id", "nope"), "Column not found in the joined"),
            ("unknown technique", df, self.join("sideways"), "unknown join technique"),
        ])

    def test_save_and_load(self):
        df = frame()
        out_csv = os.path.join(self.tmp.name, "out.csv")
        self.apply(df, step("SAVE", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": out_csv}),
                   check_export=False)
        back = steprun.run_step(None, step("LOAD", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": out_csv}))
        self.assertEqual(list(back["id"]), [1, 2, 3, 4])
        self.assertTrue(pd.isna(back["city"][2]))
        top = steprun.run_step(None, step("LOAD", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": out_csv,
                                                             "sampling_method": "TOP", "sample_size": 2}))
        self.assertEqual(len(top), 2)
        with self.assertRaisesRegex(ValueError, "Parquet"):
            steprun.run_step(None, step("LOAD", CONN_CONF={"conn_type": "LOCAL_FILE",
                                                           "file_path": out_csv.replace(".csv", ".parquet")}))


class TestModelSteps(StepCase):
    def test_model_steps_on_the_desktop(self):
        df = frame()
        self.check_cases([
            ("build is a worker job", df, step("NODE_MODEL_BUILD", MODEL_CONF={"model_name": "m"}),
             "run as a job on the Worker"),
            ("registry model", df, step("NODE_PREDICT", NODE_MODEL_MLFLOW_MODEL_URI="models:/m/1",
                                        NEW_COLUMN_NAME="p", COLUMN_LIST=["id"], MODEL_PROBLEM_TYPE="REGRESSION"),
             "predicted on the Worker"),
            ("model outside the models folder", df,
             step("NODE_PREDICT", MODEL_CONF_FILE="/tmp/evil/model.json", NEW_COLUMN_NAME="p",
                  COLUMN_LIST=["id"], MODEL_PROBLEM_TYPE="REGRESSION"),
             "only from this Worker's models folder"),
            ("prediction address", df,
             step("PREDICT_API", PREDICT_API_URL="file:///etc/passwd", PREDICT_API_MODEL_ID="m",
                  PREDICT_API_TOKEN="t", PREDICT_API_BATCH_SIZE=10),
             "must start with http"),
            ("batch size", df,
             step("PREDICT_API", PREDICT_API_URL="http://127.0.0.1:9", PREDICT_API_MODEL_ID="m",
                  PREDICT_API_TOKEN="t", PREDICT_API_BATCH_SIZE=0),
             "above zero"),
        ])


class TestStepRun(unittest.TestCase):
    def test_failure_leaves_frame_and_names_the_step(self):
        df = frame()
        steps = [step("SORT", COLUMN_LIST=["id"], ASCENDING_LIST=[False]),
                 step("DELETE_COLUMNS", COLUMN_LIST=["nope"]),
                 step("DELETE_COLUMNS", COLUMN_LIST=["price"])]
        out, results = steprun.run_step_list(df, steps)
        self.assertIs(out, df)
        self.assertEqual([r["ok"] for r in results], [True, False])
        self.assertEqual(results[1]["index"], 1)
        self.assertEqual(results[1]["step_type"], "DELETE_COLUMNS")
        self.assertIn("Column not found: nope", results[1]["error"])
        self.assertIn("Traceback", results[1]["traceback"])

    def test_a_failing_step_shows_the_users_frames_and_names_a_missing_column(self):
        # (code, error type, error text, a line the traceback shows)
        cases = [
            ("def f(df):\n    return df['nope']\n", "MissingColumnError",
             "no column 'nope'; columns are id, price, city, when, flag", "in f\n"),
            ("def f(df):\n    return pick(df)\n\ndef pick(df):\n    return df.loc[:, 'nope']\n",
             "MissingColumnError", "no column 'nope'; columns are id, price", "in pick"),
            ("def f(df):\n    return {}['nope'] and df\n", "KeyError", "'nope'", "in f"),
            ("def f(df):\n    df['id'] = df['id'] / 0 + 1 / 0\n    return df\n",
             "ZeroDivisionError", "division by zero", "in f"),
        ]
        for code, kind, text, shown in cases:
            with self.subTest(code=code):
                df = frame()
                out, results = steprun.run_step_list(df, [step("RUN_CODE", CODE_BLOCK=b64(code))])
                self.assertIs(out, df)
                self.assertEqual(results[0]["error_type"], kind)
                self.assertIn(text, results[0]["error"])
                trace = results[0]["traceback"]
                self.assertTrue(trace.startswith("Traceback (most recent call last):"), trace)
                self.assertIn(shown, trace)
                for own in ("stepgen.py", "steprun.py", "usercode.py", "dataprep.py", "engine.py",
                            "<qvn_step_1>"):
                    self.assertNotIn(own, trace)
                # The single-step road (Apply, Test Code) raises the same.
                with self.assertRaises(KeyError if "Key" in kind or "Column" in kind
                                       else ZeroDivisionError) as caught:
                    usercode.run_step_captured(df, step("RUN_CODE", CODE_BLOCK=b64(code)))
                self.assertEqual(type(caught.exception).__name__, kind)
                self.assertIn(text, str(caught.exception))

    def test_a_failure_inside_the_application_alone_keeps_its_frames(self):
        held = dict(step("DELETE_COLUMNS", COLUMN_LIST=["price"]), held=True)
        _out, results = steprun.run_step_list(frame(), [held])
        self.assertEqual(results[0]["error_type"], "StepCodeError")
        self.assertIn("steprun.py", results[0]["traceback"])
        self.assertIn("in _refuse_held", results[0]["traceback"])

    def test_load_step_is_skipped_and_results_are_per_step(self):
        df = frame()
        steps = [step("LOAD", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": "/nonexistent.csv"}),
                 step("DELETE_COLUMNS", COLUMN_LIST=["price"])]
        out, results = steprun.run_step_list(df, steps)
        self.assertEqual([r["ok"] for r in results], [True, True])
        self.assertNotIn("price", out.columns)
        self.assertIn("def qvn_step_2(df, ctx):", results[1]["code"])

    def test_every_step_type_has_a_generator(self):
        from quorvancore.stepdict import STEP_TYPES
        self.assertEqual(sorted(stepgen.GENERATORS), sorted(STEP_TYPES))


if __name__ == "__main__":
    unittest.main()
