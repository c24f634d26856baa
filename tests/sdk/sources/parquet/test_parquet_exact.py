# SPDX-License-Identifier: GPL-3.0-or-later
"""Every pandas dtype through our writer and reader: back exactly as written (each object
cell of the same type and text too, which assert_frame_equal does not look at), or refused in
one sentence before anything is written. The note of pandas types in any file is taken only
as our writer writes it."""
import datetime
import decimal
import os
import sys
import tempfile
import unittest

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pqbuild as b  # noqa: E402
import pqread  # noqa: E402
from quorvancore import parquet  # noqa: E402

D = decimal.Decimal


def nullable(dtype, low, high):
    values = np.array([low, 0, high, 0, 0], dtype=pd.api.types.pandas_dtype(dtype).numpy_dtype)
    return pd.arrays.IntegerArray(values, np.array([False, True, False, False, True]))


def cat(values, categories, ordered):
    return pd.Categorical(values, categories=categories, ordered=ordered)


FLOATS_WITH_NAN = pd.arrays.FloatingArray(np.array([np.nan, 1.5, 0.0, -0.0, 2.0]),
                                          np.array([False, False, True, False, False]))

# name: columns of five rows each
FRAMES = {
    "nullable integers at their limits, with gaps": {
        "Int8": nullable("Int8", -128, 127), "Int16": nullable("Int16", -32768, 32767),
        "Int32": nullable("Int32", -2 ** 31, 2 ** 31 - 1),
        "Int64": nullable("Int64", -2 ** 63, 2 ** 63 - 1),
        "odd": nullable("Int64", 9007199254740993, -9007199254740993),
        "UInt8": nullable("UInt8", 0, 255), "UInt16": nullable("UInt16", 0, 65535),
        "UInt32": nullable("UInt32", 0, 2 ** 32 - 1), "UInt64": nullable("UInt64", 1, 2 ** 64 - 1),
    },
    "nullable integers without gaps": {
        "Int64": pd.array([2 ** 63 - 1, 1, 2, 3, -2 ** 63], dtype="Int64"),
        "UInt64": pd.arrays.IntegerArray(np.array([2 ** 64 - 1, 1, 2, 3, 0], dtype=np.uint64),
                                         np.zeros(5, dtype=bool)),
    },
    "nullable floats, booleans and text": {
        "Float32": pd.array([1.5, None, 3.4e38, -0.0, 1e-45], dtype="Float32"),
        "Float64": pd.array([0.1, None, 1e308, 5e-324, None], dtype="Float64"),
        "nan beside missing": FLOATS_WITH_NAN,
        "boolean": pd.array([True, None, False, True, None], dtype="boolean"),
        "string": pd.array(["a", None, "", "é", "x" * 100], dtype="string"),
    },
    "numpy numbers at their limits": {
        "i64": np.array([-2 ** 63, 2 ** 63 - 1, 0, 1, -1], dtype=np.int64),
        "u64": np.array([0, 2 ** 64 - 1, 2 ** 63, 1, 2], dtype=np.uint64),
        "f16": np.array([np.nan, 65504, -0.0, 6e-8, 1], dtype=np.float16),
        "f32": np.array([np.nan, 3.4e38, -0.0, 1e-45, np.inf], dtype=np.float32),
        "f64": np.array([np.nan, -np.inf, 5e-324, 1e308, 0.1]),
        "flag": np.array([True, False, True, True, False]),
    },
    "object numbers with gaps": {
        "ints": pd.Series([1, None, 2 ** 63 - 1, -2 ** 63, 9007199254740993], dtype=object),
        "wide ints": pd.Series([2 ** 70, None, -2 ** 100, 0, 5], dtype=object),
        "floats": pd.Series([1.5, None, np.inf, -0.0, 2.0], dtype=object),
        "bools": pd.Series([True, None, False, True, False], dtype=object),
    },
    "text and numbers with gaps": {
        "text": pd.Series(["a", None, "", "é", "x" * 100], dtype=object),
        "bytes": pd.Series([b"a", None, b"\x00\xff", b"", None], dtype=object),
        "all gaps": pd.Series([None] * 5, dtype=object),
        "f64": np.array([np.nan, 1.5, np.nan, -0.0, 2.0]),
        "f32": np.array([np.nan, 1.5, np.nan, -0.0, 2.0], dtype=np.float32),
    },
    "categories": {
        "ordered, unused": cat(["lo", "hi", None, "lo", "hi"], ["hi", "mid", "lo"], True),
        "numbers with a gap": cat([3, None, 2 ** 62 + 1, 3, 3], [2 ** 62 + 1, 3, 7], False),
        "floats": cat([0.5, 0.25, None, 0.5, 0.5], [0.25, 0.5, 1.5], True),
        "times": cat(pd.to_datetime(["2020-01-01", None, "1999-01-01 00:00:00.000000001",
                                     "2020-01-01", "2020-01-01"]),
                     pd.to_datetime(["2020-01-01", "1999-01-01 00:00:00.000000001",
                                     "1677-09-22"]), False),
        "all used, no gap": cat(["b", "a", "b", "a", "a"], ["a", "b"], False),
    },
    "decimals": {
        "one scale": [D("1.50"), None, D("-0.05"), D("99999999999999999999.99"), D("0.00")],
        "exponents that differ": [D("2"), D("1.50"), None, D("1E+2"), D("0.001")],
        "more than 38 digits": [D("1" * 45), D("-0." + "9" * 50), None, D("1"), D("2")],
        "not numbers": [D("NaN"), D("Infinity"), D("-Infinity"), None, D("1.1")],
        "negative zero": [D("-0"), D("0"), D("1"), D("2"), None],
    },
    "dates and times outside 1677 to 2262": {
        "dates": [datetime.date(1, 1, 1), None, datetime.date(9999, 12, 31),
                  datetime.date(1677, 9, 21), datetime.date(2020, 2, 29)],
        "datetimes": [datetime.datetime(1, 1, 1), None,
                      datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
                      datetime.datetime(2262, 4, 12), datetime.datetime(2020, 1, 1, 0, 0, 0, 1)],
    },
    "pandas times at their limits": {
        "naive": pd.Series([pd.Timestamp.min, pd.NaT, pd.Timestamp.max,
                            pd.Timestamp("2000-01-01 00:00:00.000000001"), pd.NaT]),
        "paris": pd.Series(pd.to_datetime(["2021-03-28 01:30:00", None, "2262-04-11",
                                           "1677-09-22", "2000-01-01"])
                           .tz_localize("UTC").tz_convert("Europe/Paris")),
        "spans": pd.Series([pd.Timedelta.min, pd.NaT, pd.Timedelta.max,
                            pd.Timedelta(2 ** 62 + 1), pd.Timedelta(-1)]),
        "timestamps as objects": pd.Series([pd.Timestamp("2000-01-01 00:00:00.000000001"), None,
                                            pd.Timestamp.max, pd.Timestamp.min, None],
                                           dtype=object),
    },
}

EMPTY_DTYPES = ["Int64", "UInt64", "Float32", "boolean", "string", "object", "float16",
                "timedelta64[ns]", "datetime64[ns, Europe/Paris]",
                pd.CategoricalDtype(["x", "y"], ordered=True)]


def cells(series):
    """What assert_frame_equal lets pass unseen in object columns: each cell's type and text."""
    if series.dtype != object:
        return None
    return [(type(v), repr(v)) for v in series]


class TestExact(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "exact.parquet")

    def assert_round_trip(self, df, **write):
        parquet.write_frame(df, self.path, **write)
        back, meta = parquet.read_frame(self.path)
        df = df.reset_index(drop=True)  # the index is dropped, as exported CSV drops it
        pd.testing.assert_frame_equal(back, df, check_exact=True)
        for name in df.columns:
            self.assertEqual(cells(back[name]), cells(df[name]), name)
        self.assertEqual(meta["num_rows"], len(df))

    def test_every_dtype_reads_back_as_written(self):
        for name, columns in FRAMES.items():
            for group_rows in (None, 2):
                with self.subTest(name, row_group_rows=group_rows):
                    self.assert_round_trip(pd.DataFrame(columns), row_group_rows=group_rows)

    def test_long_columns_with_gaps_read_back_as_written(self):
        # Long enough for the reader and writer to share cells out in blocks, with text that
        # is not ASCII in some blocks only, over several row groups or one.
        n = 200_003
        rng = np.random.default_rng(5)
        gaps = rng.random(n) < 0.1
        words = np.array(["alpha", "beta", "", "gamma"], dtype=object)
        few = words[rng.integers(0, 4, n)]
        few[gaps] = None
        many = np.array(["row %d" % i for i in range(n)], dtype=object)
        many[150_000:150_010] = "ünïcode ✓"
        many[gaps] = None
        raw = np.array([b"\xff%d" % (i % 7) for i in range(n)], dtype=object)
        raw[gaps] = None
        numbers = rng.normal(size=n)
        numbers[gaps] = np.nan
        # Few texts in the first row group, then many: a dictionary, then plain pages.
        mixed = few.copy()
        mixed[70_000:] = many[70_000:]
        df = pd.DataFrame({"few": few, "many": many, "mixed": mixed, "bytes": raw, "f64": numbers,
                           "f32": numbers.astype(np.float32), "i64": np.arange(n),
                           # Categories from a dictionary in every group, with one unused and
                           # ordered otherwise than the texts; and from dictionaries then plain
                           # pages.
                           "cats": pd.Categorical(few, ["gamma", "", "unused", "beta", "alpha"],
                                                  ordered=True),
                           "mixed cats": pd.Categorical(mixed)})
        for group_rows in (None, 70_000):
            with self.subTest(row_group_rows=group_rows):
                self.assert_round_trip(df, row_group_rows=group_rows)
                # On one thread the row groups after the first plain page are read the old way
                # at once, and only those read before it again.
                back, _ = parquet.read_frame(self.path, threads=1)
                pd.testing.assert_frame_equal(back, df.reset_index(drop=True), check_exact=True)
                for rows in (0, 1, 69_999, 70_001):
                    back, _ = parquet.read_frame(self.path, max_rows=rows)
                    pd.testing.assert_frame_equal(back, df.iloc[:rows], check_exact=True)
                    self.assertEqual(cells(back["many"]), cells(df["many"].iloc[:rows]))

    def test_text_categories_read_back_in_every_code_width(self):
        # A text category's rows take their codes from the dictionary's indices in blocks of
        # rows, each block from the count of values before it: gaps at the ends, filling a
        # block or none, codes of one, two and four bytes, one row group or several.
        n = 140_001
        rng = np.random.default_rng(11)
        block = np.zeros(n, dtype=bool)
        block[65_536:131_072] = True
        ends = np.zeros(n, dtype=bool)
        ends[[0, n - 1]] = True
        cases = [("no gaps", np.zeros(n, dtype=bool)), ("all gaps", np.ones(n, dtype=bool)),
                 ("the first and last rows gaps", ends), ("a block of rows all gaps", block),
                 ("gaps scattered", rng.random(n) < 0.05)]
        for name, gaps in cases:
            columns = {}
            for k in (3, 200, 40_000):
                # At most 100 of them in use, so that the file keeps them in a dictionary.
                codes = rng.choice(rng.permutation(k)[:100], n)
                codes[gaps] = -1
                columns["of %d" % k] = pd.Categorical.from_codes(
                    codes, ["c%05d" % v for v in range(k)][::-1])
            for group_rows in (None, 50_000):
                with self.subTest(name, row_group_rows=group_rows):
                    self.assert_round_trip(pd.DataFrame(columns), row_group_rows=group_rows)

    def test_a_nan_among_text_is_a_gap(self):
        # As pandas counts it missing, so does the file: it reads back as None.
        df = pd.DataFrame({"t": pd.Series(["a", np.nan, None, "b"], dtype=object)})
        parquet.write_frame(df, self.path, codec="UNCOMPRESSED")
        back, _ = parquet.read_frame(self.path)
        self.assertEqual(cells(back["t"]), cells(pd.Series(["a", None, None, "b"])))
        with open(self.path, "rb") as fh:
            columns, _kv = pqread.read(fh.read())
        self.assertEqual(columns["t"][1], [b"a", None, None, b"b"])

    def test_empty_and_columnless_frames(self):
        cases = [("no rows of every kind",
                  pd.DataFrame({str(d): pd.Series([], dtype=d) for d in EMPTY_DTYPES})),
                 ("rows without columns", pd.DataFrame(index=pd.RangeIndex(3))),
                 ("nothing at all", pd.DataFrame())]
        for name, df in cases:
            with self.subTest(name):
                self.assert_round_trip(df)

    def test_kinds_no_file_can_hold_are_refused_before_writing(self):
        cases = [
            ("sparse", pd.arrays.SparseArray([0, 0, 1]), "sparse", "Sparse"),
            ("period", pd.period_range("2020-01", periods=3, freq="M"), "period", "period"),
            ("interval", pd.interval_range(0, 3), "interval", "interval"),
            ("complex", np.array([1 + 2j, 0, 1]), "complex", "complex"),
            ("category of periods", pd.Categorical(pd.period_range("2020", periods=3, freq="Y")),
             "category of periods", "category of period"),
        ]
        for name, values, column, sentence in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(parquet.ParquetError,
                                            "The column %s .*%s.*convert it first"
                                            % (column, sentence)):
                    parquet.write_frame(pd.DataFrame({column: values}), self.path)
                self.assertEqual(os.listdir(self.tmp.name), [])

    def test_another_reader_finds_what_the_format_says(self):
        # Read apart from our reader: the physical type, the annotation (LogicalType field of
        # the schema element) and the file's own cells, written out by hand.
        date, micros, decimal_, integer, string = 6, 8, 5, 10, 1
        cases = [
            ("dates", [datetime.date(1, 1, 1), None, datetime.date(9999, 12, 31)],
             1, {date: {}}, [-719_162, None, 2_932_896]),
            ("datetimes", [datetime.datetime(1, 1, 1), None,
                           datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)],
             2, {micros: {1: False, 2: {2: {}}}}, [-62_135_596_800_000_000, None,
                                                    253_402_300_799_999_999]),
            ("one scale", [D("1.50"), None, D("-0.05")], 2, {decimal_: {1: 2, 2: 3}},
             [150, None, -5]),
            ("exponents that differ", [D("2"), D("1.50"), D("NaN")], 6, {string: {}},
             [b"2", b"1.50", b"NaN"]),
            ("Int64", pd.arrays.IntegerArray(np.array([2 ** 63 - 1, 0, -2 ** 63]),
                                             np.array([False, True, False])),
             2, {integer: {1: 64, 2: True}}, [2 ** 63 - 1, None, -2 ** 63]),
            ("UInt64", pd.arrays.IntegerArray(np.array([2 ** 64 - 1, 0, 1], dtype=np.uint64),
                                              np.array([False, True, False])),
             2, {integer: {1: 64, 2: False}}, [-1, None, 1]),
            ("Float32", pd.array([1.5, None, -2.0], dtype="Float32"), 4, None, [1.5, None, -2.0]),
            ("ordered", cat(["lo", "hi", None], ["hi", "mid", "lo"], True), 6, {string: {}},
             [b"lo", b"hi", None]),
            ("wide ints", pd.Series([2 ** 70, None, 5], dtype=object), 6, {string: {}},
             [b"1180591620717411303424", None, b"5"]),
        ]
        for name, values, physical, logical, expected in cases:
            with self.subTest(name):
                parquet.write_frame(pd.DataFrame({name: values}), self.path,
                                    codec="UNCOMPRESSED")
                with open(self.path, "rb") as fh:
                    columns, _kv = pqread.read(fh.read())
                element, got = columns[name]
                self.assertEqual(element[1], physical)
                self.assertEqual(element.get(10), logical)
                self.assertEqual(got, expected)


# ---------------------------------------------------------------------------------------------
# Notes in other files

def noted(note, ptype="INT64", values=(1000, 2), **leaf):
    """A file of one optional column "a" whose footer carries `note` as the note of types."""
    page = b.data_page(b.levels_v1(b.hybrid_packed([1] * len(values), 1))
                       + b.plain(ptype, list(values)), len(values))
    return b.build(b.top(b.leaf("a", ptype, "OPTIONAL", **leaf)),
                   [(len(values), [b.Column("a", ptype, [page], len(values))])],
                   key_values={"quorvan.dtypes": note})


def noted_dictionary(note, entries, indices):
    """A file of one optional text column "a" in a dictionary of `entries`, its rows the
    `indices` into them, whose footer carries `note` as the note of types."""
    n = len(indices)
    pages = [b.dictionary_page(b.plain("BYTE_ARRAY", list(entries)), len(entries)),
             b.data_page(b.levels_v1(b.hybrid_packed([1] * n, 1)) + bytes([2])
                         + b.hybrid_packed(list(indices), 2), n, "RLE_DICTIONARY")]
    return b.build(b.top(b.leaf("a", "BYTE_ARRAY", "OPTIONAL", converted="UTF8")),
                   [(n, [b.Column("a", "BYTE_ARRAY", pages, n, dict_first=True)])],
                   key_values={"quorvan.dtypes": note})


TEXT_CATEGORY = '{"a": {"category": ["x", "z"], "ordered": false, "of": "object"}}'

HOSTILE = [
    ("nested a hundred thousand deep", noted("[" * 100_000 + "]" * 100_000),
     "is not valid JSON"),
    ("not JSON", noted("{'a': 'Int64'"), "is not valid JSON"),
    ("a list", noted('["Int64"]'), "is not a list of columns and their types"),
    ("another column", noted('{"b": "Int64"}'), "names a column the file does not have (b)"),
    ("a type needing a library", noted('{"a": "string[pyarrow]"}'),
     "the type string[pyarrow], which our writer does not write"),
    ("two billion byte texts", noted('{"a": "S2000000000"}'), "S2000000000, which our writer"),
    ("raw bytes", noted('{"a": "V8"}'), "V8, which our writer"),
    ("long complex", noted('{"a": "complex256"}'), "complex256, which our writer"),
    ("sparse", noted('{"a": "Sparse[int64]"}'), "Sparse[int64], which our writer"),
    ("days", noted('{"a": "M8[D]"}'), "M8[D], which our writer"),
    ("small numpy integers", noted('{"a": "int8"}'), "int8, which our writer"),
    ("a number", noted('{"a": 5}'), "the type 5, which our writer"),
    ("a time zone that is none", noted('{"a": "datetime64[ns, Not/A_Zone]"}'),
     "which our writer does not write"),
    ("categories twice", noted('{"a": {"category": [1, 1], "ordered": false, "of": "int64"}}'),
     'the type {"category": [1, 1], "ordered": false, "of": "int64"}, which our writer'),
    ("categories of another kind", noted('{"a": {"category": ["x"], "ordered": false, '
                                         '"of": "int64"}}'), "which our writer"),
    ("nullable integers too small", noted('{"a": "Int8"}'),
     "gives the column a the type Int8, which its values do not fit"),
    ("unsigned for negatives", noted('{"a": "UInt64"}', values=(-1, 2)),
     "the type UInt64, which its values do not fit"),
    ("a value outside the categories",
     noted('{"a": {"category": [1, 2], "ordered": true, "of": "int64"}}'),
     "the type category, which its values do not fit"),
    # Text categories, from plain pages and from a dictionary whose entries are looked up.
    ("a text outside the categories", noted(TEXT_CATEGORY, ptype="BYTE_ARRAY", values=(b"x", b"y"),
                                            converted="UTF8"),
     "the type category, which its values do not fit"),
    ("a dictionary entry outside the categories", noted_dictionary(TEXT_CATEGORY, (b"x", b"y"),
                                                                   (0, 1, 0)),
     "the type category, which its values do not fit"),
    ("dates of numbers", noted('{"a": "object:date"}'), "object:date, which its values"),
    ("text for numbers", noted('{"a": "string"}'), "string, which its values do not fit"),
    ("half floats too large", noted('{"a": "float16"}', ptype="FLOAT", values=(1e10, 1.0)),
     "float16, which its values do not fit"),
    ("decimals of words", noted('{"a": "object:decimal"}', ptype="BYTE_ARRAY",
                                values=(b"many", b"1"), converted="UTF8"),
     "object:decimal, which its values do not fit"),
    ("JSON nested too deeply", noted('{"a": "object:json"}', ptype="BYTE_ARRAY",
                                     values=(b"[" * 100_000, b"1"), converted="UTF8"),
     "object:json, which its values do not fit"),
]


class TestNotes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "noted.parquet")

    def read(self, data):
        with open(self.path, "wb") as fh:
            fh.write(data)
        return parquet.read_frame(self.path)[0]

    def test_a_note_our_writer_would_not_write_is_one_sentence(self):
        for name, data, sentence in HOSTILE:
            with self.subTest(name):
                with self.assertRaises(parquet.ParquetError) as caught:
                    self.read(data)
                self.assertIn(sentence, str(caught.exception))
                self.assertIn("note of pandas types", str(caught.exception))

    def test_text_categories_from_a_dictionary(self):
        # Rows pointing at dictionary entries in another order than the categories; an entry
        # no row uses need not be a category.
        got = self.read(noted_dictionary(TEXT_CATEGORY, (b"z", b"x", b"w"), (0, 1, 0, 1)))
        want = pd.Categorical(["z", "x", "z", "x"], ["x", "z"])
        pd.testing.assert_series_equal(got["a"], pd.Series(want, name="a"), check_exact=True)

    def test_notes_of_earlier_files_still_apply(self):
        # The note as files written before held it: one text per column.
        note = ('{"n": "Int64", "c": "category", "d": "object:date", "s": "string", '
                '"t": "timedelta64[ns]", "z": "datetime64[ns, Europe/Paris]", '
                '"j": "object:json", "o": "object", "h": "float16", "f": "boolean"}')
        opt = b.levels_v1(b.hybrid_packed([1, 0], 1))

        def col(name, ptype, values, **leaf):
            page = b.data_page(opt + b.plain(ptype, values), 2)
            return b.leaf(name, ptype, "OPTIONAL", **leaf), b.Column(name, ptype, [page], 2)

        parts = [col("n", "INT64", [7]), col("c", "BYTE_ARRAY", [b"x"], converted="UTF8"),
                 col("d", "INT32", [-1], converted="DATE"),
                 col("s", "BYTE_ARRAY", [b"y"], converted="UTF8"), col("t", "INT64", [5]),
                 col("z", "INT64", [0], logical=b.lt_timestamp(3, True)),
                 col("j", "BYTE_ARRAY", [b'{"k": [1]}'], converted="JSON"),
                 col("o", "DOUBLE", [0.5]), col("h", "FLOAT", [0.5]), col("f", "BOOLEAN", [True])]
        data = b.build(b.top(*[p[0] for p in parts]), [(2, [p[1] for p in parts])],
                       key_values={"quorvan.dtypes": note})
        expected = pd.DataFrame({
            "n": pd.array([7, None], dtype="Int64"),
            "c": pd.Categorical(["x", None]),
            "d": [datetime.date(1969, 12, 31), None],
            "s": pd.array(["y", None], dtype="string"),
            "t": pd.to_timedelta([5, None], unit="ns"),
            "z": pd.to_datetime(["1970-01-01", None]).tz_localize("UTC")
            .tz_convert("Europe/Paris"),
            "j": [{"k": [1]}, None],
            "o": pd.Series([0.5, None], dtype=object),
            "h": np.array([0.5, np.nan], dtype=np.float16),
            "f": pd.array([True, None], dtype="boolean"),
        })
        back = self.read(data)
        pd.testing.assert_frame_equal(back, expected, check_exact=True)
        for name in expected.columns:
            self.assertEqual(cells(back[name]), cells(expected[name]), name)


if __name__ == "__main__":
    unittest.main()
