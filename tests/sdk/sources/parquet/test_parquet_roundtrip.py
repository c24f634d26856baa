# SPDX-License-Identifier: GPL-3.0-or-later
"""Frames written by the engine's Parquet writer read back equal, exactly."""
import datetime
import decimal
import os
import sys
import tempfile
import unittest

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quorvancore import parquet, sources  # noqa: E402


def frame(gaps):
    """Every kind of column the writer takes, with or without missing cells."""
    n = 7

    def gap(values, missing):
        return [missing if gaps and i % 3 == 1 else v for i, v in enumerate(values)]

    cols = {
        "i64": np.array([0, 1, -1, 2 ** 62, -(2 ** 63), 5, 6], dtype=np.int64),
        "i32": np.array([0, 1, -1, 2 ** 31 - 1, -(2 ** 31), 5, 6], dtype=np.int32),
        "i16": np.array([0, 1, -1, 32767, -32768, 5, 6], dtype=np.int16),
        "i8": np.array([0, 1, -1, 127, -128, 5, 6], dtype=np.int8),
        "u64": np.array([0, 1, 2 ** 64 - 1, 2 ** 63, 4, 5, 6], dtype=np.uint64),
        "u32": np.array([0, 1, 2 ** 32 - 1, 2 ** 31, 4, 5, 6], dtype=np.uint32),
        "u16": np.array([0, 1, 65535, 32768, 4, 5, 6], dtype=np.uint16),
        "u8": np.array([0, 1, 255, 128, 4, 5, 6], dtype=np.uint8),
        "f64": gap([0.0, -1.5, 1e308, 5e-324, -0.0, 3.25, 7.0], np.nan),
        "f32": np.array(gap([0.0, -1.5, 3.4e38, 1e-45, 2.5, 3.25, 7.0], np.nan), dtype=np.float32),
        "flag": np.array([True, False, True, True, False, False, True]),
        "text": gap(["a", "", "é ü", "x" * 300, "a", "line\nbreak", "\u4e2d"], None),
        "few": gap(["red", "blue"] * 3 + ["red"], None),
        "when": pd.to_datetime(gap(["2020-01-01", "1677-09-22", "2262-04-11 23:47:16.854775807",
                                    "1970-01-01", "2000-02-29 12:00:00.000000001",
                                    "1999-12-31", "2024-06-30"], None)),
        "when_utc": pd.to_datetime(gap(["2020-01-01 00:00:00", "2021-03-28 01:30:00",
                                        "1970-01-01", "2000-01-01", "2001-01-01",
                                        "2002-01-01", "2003-01-01"], None)).tz_localize("UTC"),
        "when_paris": pd.to_datetime(["2020-01-01 00:00:00", "2021-03-28 03:30:00",
                                      "2020-07-01", "2000-01-01", "2001-01-01", "2002-01-01",
                                      "2003-01-01"]).tz_localize("Europe/Paris"),
        "span": pd.to_timedelta(gap([0, 1, -86_400_000_000_000, 10 ** 15, 5, 6, 7], None),
                                unit="ns"),
        "money": gap([decimal.Decimal("1.10"), decimal.Decimal("-0.05"), decimal.Decimal("0"),
                      decimal.Decimal("99999.99"), decimal.Decimal("12.5"),
                      decimal.Decimal("3"), decimal.Decimal("-7.25")], None),
        "wide_money": gap([decimal.Decimal("12345678901234567890.123"), decimal.Decimal("-1.000"),
                           decimal.Decimal("0.001"), decimal.Decimal("1"), decimal.Decimal("2"),
                           decimal.Decimal("3"), decimal.Decimal("-99999999999999999999.999")],
                          None),
        "day": gap([datetime.date(2020, 1, 1), datetime.date(1900, 3, 1),
                    datetime.date(2100, 12, 31), datetime.date(1970, 1, 1),
                    datetime.date(2000, 2, 29), datetime.date(1999, 1, 2),
                    datetime.date(2024, 5, 6)], None),
        "clock": gap([datetime.time(0, 0), datetime.time(23, 59, 59, 999999),
                      datetime.time(12, 0, 1), datetime.time(1, 2, 3), datetime.time(4, 5, 6),
                      datetime.time(7, 8, 9), datetime.time(10, 11, 12)], None),
        "raw": gap([b"\x00", b"\xff\xfe", b"", b"abc", b"\x01" * 40, b"z", b"q"], None),
        "nested": gap([[1, 2], {"a": [1, None]}, [], {}, ["x"], [None], {"b": "c"}], None),
        "nullable": pd.array(gap([1, 2, 3, 4, 5, 6, 7], None), dtype="Int64"),
        "nullable8": pd.array(gap([1, -2, 3, 4, 5, 6, 7], None), dtype="Int8"),
        "maybe": pd.array(gap([True, False, True, True, False, True, False], None),
                          dtype="boolean"),
        "strings": pd.array(gap(["p", "q", "r", "s", "t", "u", "v"], None), dtype="string"),
        "cat": pd.Categorical(["lo", "hi", "lo", "hi", "lo", "lo", "hi"]),
        "mixed_bools": pd.Series(gap([True, False, True, False, True, True, False], None),
                                 dtype=object),
    }
    df = pd.DataFrame(cols)
    assert len(df) == n
    return df


class TestRoundTrip(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "out.parquet")

    def test_every_type_each_codec_one_and_several_row_groups(self):
        for gaps in (False, True):
            df = frame(gaps)
            for codec in ("SNAPPY", "GZIP", "ZSTD", "LZ4_RAW", "BROTLI", "UNCOMPRESSED"):
                for group_rows in (None, 2):
                    with self.subTest(gaps=gaps, codec=codec, group_rows=group_rows):
                        parquet.write_frame(df, self.path, codec=codec, row_group_rows=group_rows)
                        back, meta = parquet.read_frame(self.path)
                        pd.testing.assert_frame_equal(back, df, check_exact=True)
                        self.assertEqual(len(meta["row_groups"]), 1 if group_rows is None else 4)

    def test_text_columns_and_codec_shown_in_the_footer(self):
        # Independent of our reader: the footer's column metadata names what was written.
        import struct
        df = pd.DataFrame({"few": ["a", "b"] * 50, "many": [str(i) for i in range(100)]})
        parquet.write_frame(df, self.path)
        with open(self.path, "rb") as fh:
            data = fh.read()
        self.assertEqual(data[:4], b"PAR1")
        self.assertEqual(data[-4:], b"PAR1")
        footer_len = struct.unpack("<I", data[-8:-4])[0]
        # Snappy's stream starts with the uncompressed length; the dictionary page of "few" is
        # the first page in the file: header type 2 (DICTIONARY_PAGE) as the first field.
        self.assertEqual(data[4], 0x15)         # field 1, i32
        self.assertEqual(data[5], 2 << 1)       # zig-zag 2: DICTIONARY_PAGE
        self.assertLess(footer_len, len(data))
        back, _ = parquet.read_frame(self.path)
        pd.testing.assert_frame_equal(back, df, check_exact=True)

    def test_statistics_in_the_footer(self):
        # Min and max in their plain bytes, as the footer's Statistics fields 5 (max_value) and
        # 6 (min_value) hold them; NaN and missing cells take no part, unsigned columns compare
        # unsigned, text compares byte by byte.
        import struct
        cases = [
            ("int64", pd.Series([5, -3, 9], dtype=np.int64), struct.pack("<q", -3),
             struct.pack("<q", 9)),
            ("double", pd.Series([np.nan, 2.5, -1.0]), struct.pack("<d", -1.0),
             struct.pack("<d", 2.5)),
            ("uint32", pd.Series([1, 4_000_000_000], dtype=np.uint32),
             struct.pack("<I", 1), struct.pack("<I", 4_000_000_000)),
            ("text", pd.Series(["pear", None, "Zebra", "apple"]), b"Zebra", b"pear"),
        ]
        for name, series, low, high in cases:
            with self.subTest(name):
                parquet.write_frame(pd.DataFrame({"c": series}), self.path)
                with open(self.path, "rb") as fh:
                    data = fh.read()
                footer = data[-8 - struct.unpack("<I", data[-8:-4])[0]:-8]
                stats = (bytes([0x28, len(high)]) + high + bytes([0x18, len(low)]) + low)
                self.assertIn(stats, footer)

    def test_index_dropped_as_csv_drops_it(self):
        df = pd.DataFrame({"a": [1, 2, 3]}, index=[10, 20, 30])
        parquet.write_frame(df, self.path)
        back, _ = parquet.read_frame(self.path)
        pd.testing.assert_frame_equal(back, df.reset_index(drop=True), check_exact=True)

    def test_empty_and_columnless_frames(self):
        cases = [
            ("no rows", pd.DataFrame({"a": pd.Series([], dtype=np.int64),
                                      "s": pd.Series([], dtype=object)})),
            ("all missing", pd.DataFrame({"s": pd.Series([None, None], dtype=object)})),
        ]
        for name, df in cases:
            with self.subTest(name):
                parquet.write_frame(df, self.path)
                back, meta = parquet.read_frame(self.path)
                pd.testing.assert_frame_equal(back, df, check_exact=True)
                self.assertEqual(meta["num_rows"], len(df))

    def test_large_frame_spans_pages_and_row_groups_and_reads_in_parallel(self):
        n = 300_000
        rng = np.random.default_rng(7)
        df = pd.DataFrame({
            "id": np.arange(n, dtype=np.int64),
            "x": rng.normal(size=n),
            "city": rng.choice(["Oslo", "Lima", "Pune", None], size=n),
            "flag": rng.random(n) < 0.5,
        })
        parquet.write_frame(df, self.path, row_group_rows=70_000)
        for threads in (1, 4):
            with self.subTest(threads=threads):
                back, meta = parquet.read_frame(self.path, threads=threads)
                pd.testing.assert_frame_equal(back, df, check_exact=True)
        self.assertEqual([r for r, _ in meta["row_groups"]], [70_000] * 4 + [20_000])
        top, _ = parquet.read_frame(self.path, max_rows=5)
        pd.testing.assert_frame_equal(top, df.iloc[:5], check_exact=True)

    def test_row_groups_hold_122880_rows_whatever_the_file(self):
        # As other readers take a group of so many rows whole: a file of fewer rows is one
        # group (the reader shares its large chunks out to its threads a run of pages at a
        # time), a longer one groups of 122,880 rows and the rest.
        for n, want in ((100_000, [100_000]), (5_000, [5_000]), (200_000, [122_880, 77_120]),
                        (300_000, [122_880, 122_880, 54_240]),
                        (1_000_000, [122_880] * 8 + [16_960])):
            with self.subTest(rows=n):
                df = pd.DataFrame({"id": np.arange(n, dtype=np.int64),
                                   "note": ["note %d of the file" % i for i in range(n)]})
                parquet.write_frame(df, self.path)
                back, meta = parquet.read_frame(self.path)
                pd.testing.assert_frame_equal(back, df, check_exact=True)
                self.assertEqual([r for r, _ in meta["row_groups"]], want)

    def test_many_distinct_texts_without_a_dictionary(self):
        # More distinct texts than the reader keeps shared, then texts seen before, one-letter
        # texts the interpreter shares, and text that is not ASCII: each cell its own value.
        n = 150_000
        words = ["w%d" % i for i in range(80_000)] + ["a", "\u00e9", "", None] * 5_000
        words += ["w%d" % (i % 50) for i in range(n - len(words))]
        df = pd.DataFrame({"t": words, "n": np.arange(n, dtype=np.int64),
                           "u": ["\u4e2d%d" % (i % 7) for i in range(n)]})
        before = sys.getrefcount("a")
        for group_rows in (None, 40_000):
            with self.subTest(group_rows=group_rows):
                parquet.write_frame(df, self.path, dictionary=False, row_group_rows=group_rows)
                back, _ = parquet.read_frame(self.path)
                pd.testing.assert_frame_equal(back, df, check_exact=True)
                del back
        self.assertEqual(sys.getrefcount("a"), before)

    def test_dictionary_texts_share_one_object_across_row_groups(self):
        # Each row group has a dictionary of its own; a text in several is still one object,
        # each cell holding one reference to it, and None's references are given back.
        n = 90_000
        df = pd.DataFrame({"t": ["alpha", "beta", None, "gamma"] * (n // 4)})
        parquet.write_frame(df, self.path, row_group_rows=20_000)
        back, meta = parquet.read_frame(self.path)
        self.assertEqual(len(meta["row_groups"]), 5)
        pd.testing.assert_frame_equal(back, df, check_exact=True)
        del back, meta
        nones = sys.getrefcount(None)
        back, _ = parquet.read_frame(self.path)
        cells_ = back["t"].to_numpy()
        word = cells_[0]
        shared = cells_[n - 4] is word  # the last row group's "alpha"
        held = sys.getrefcount(word)
        del back, cells_, _
        self.assertTrue(shared)
        self.assertEqual(held, n // 4 + 2)  # the cells, `word` and the call's own
        self.assertEqual(sys.getrefcount(word), 2)
        del word
        # A read's 22,500 Nones are all given back: what else moves None's count is a few.
        self.assertLess(abs(sys.getrefcount(None) - nones), 100)

    def test_names_and_mixed_cells_read_back_as_written(self):
        cases = [
            ("whole-number and text names", pd.DataFrame({1: [1, 2], "x": ["a", "b"]})),
            ("whole-number names alone", pd.DataFrame([[1, "p"], [2, "q"]])),
            ("a true/false name", pd.DataFrame({True: [1], "t": [2]})),
            ("ints, texts, decimals and flags in one column",
             pd.DataFrame({"m": pd.Series([1, "a", 2.5, None, True, 2 ** 70], dtype=object)})),
            ("texts and lists in one column",
             pd.DataFrame({"m": pd.Series(["a", [1, "b"], {"k": [None]}, -3], dtype=object)})),
        ]
        for name, df in cases:
            with self.subTest(name):
                parquet.write_frame(df, self.path)
                back, _ = parquet.read_frame(self.path)
                pd.testing.assert_frame_equal(back, df, check_exact=True)
                self.assertEqual([type(c) for c in back.columns], [type(c) for c in df.columns])
                for col in range(df.shape[1]):
                    self.assertEqual([type(v) for v in back.iloc[:, col]],
                                     [type(v) for v in df.iloc[:, col]])

    def test_refused_frames_leave_no_file(self):
        cases = [
            ("duplicate names", pd.DataFrame([[1, 2]], columns=["a", "a"]), "two columns"),
            ("texts and bytes in one column",
             pd.DataFrame({"m": pd.Series(["a", b"b"], dtype=object)}),
             r"The column m holds values of several kinds \(bytes, str\)"),
            ("texts and tuples in one column",
             pd.DataFrame({"m": pd.Series(["a", (1, 2)], dtype=object)}),
             r"several kinds \(str, tuple\)"),
            ("a decimal name", pd.DataFrame({1.5: [1]}), "The column name 1.5 is neither text"),
        ]
        for name, df, sentence in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(parquet.ParquetError, sentence):
                    parquet.write_frame(df, self.path)
                self.assertEqual(os.listdir(self.tmp.name), [])

    def test_failed_write_keeps_the_old_file(self):
        parquet.write_frame(pd.DataFrame({"a": [1]}), self.path)
        with self.assertRaises(parquet.ParquetError):
            parquet.write_frame(pd.DataFrame([[1, 2]], columns=["b", "b"]), self.path)
        back, _ = parquet.read_frame(self.path)
        self.assertEqual(back["a"].tolist(), [1])
        self.assertEqual(os.listdir(self.tmp.name), ["out.parquet"])

    def test_registry_reads_our_files(self):
        df = frame(True)
        parquet.write_frame(df, self.path, row_group_rows=3)
        back, meta = sources.read_file(self.path, "ALL", None)
        pd.testing.assert_frame_equal(back, df, check_exact=True)
        self.assertEqual(meta["total_rows"], 7)
        rnd, _ = sources.read_file(self.path, "RANDOM", 3)
        self.assertEqual(len(rnd), 3)


if __name__ == "__main__":
    unittest.main()
