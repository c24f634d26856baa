# SPDX-License-Identifier: GPL-3.0-or-later
"""Files of other writers (data/: from the Apache parquet-testing corpus, and DuckDB's) read as
their own writers' readers read them. The expected values are decoded by hand from the files'
pages."""
import datetime
import os
import unittest

import pandas as pd

from quorvancore import frame_codec, parquet

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
HOME = {"number": 1111111111, "kind": "home"}

# (file, rows, dtypes, values of each column)
CASES = [
    # Spark wrote 290000-12-31 01:00 (+02:00) past 64-bit microseconds; its fifth row is null.
    ("int96_from_spark.parquet", 6, {"a": "object"}, {"a": [
        pd.Timestamp("2024-01-01 20:34:56.123456"), pd.Timestamp("2024-01-01 01:00:00"),
        datetime.datetime(9999, 12, 31, 3, 0), pd.Timestamp("2024-12-30 23:00:00"), None,
        "290000-12-30 23:00:00"]}),
    # No rows: each chunk is a dictionary page of no values, its data pages given at 0.
    ("column_chunk_key_value_metadata.parquet", 0, {"column1": "int32", "column2": "int32"},
     {"column1": [], "column2": []}),
    # The footer says 0 rows; the row group holds 6, counted where a repetition starts.
    ("repeated_no_annotation.parquet", 6, {"id": "int32", "phoneNumbers": "object"}, {
        "id": [1, 2, 3, 4, 5, 6],
        "phoneNumbers": [
            None, None, {"phone": []}, {"phone": [{"number": 5555555555, "kind": None}]},
            {"phone": [HOME]},
            {"phone": [HOME, {"number": 2222222222, "kind": None},
                       {"number": 3333333333, "kind": "mobile"}]}]}),
    # The missing array of two items is two entries, both missing.
    ("duckdb_null_fixed_array.parquet", 3, {"a": "object"}, {"a": [[1, 2], None, [3, None]]}),
]


def typed(values):
    return [(type(v), v) for v in values]


class TestOtherWritersFiles(unittest.TestCase):
    def test_each_file_reads_as_written(self):
        for name, rows, dtypes, values in CASES:
            with self.subTest(name):
                path = os.path.join(DATA, name)
                self.assertEqual(parquet.metadata(path)["num_rows"], rows)
                df, meta = parquet.read_frame(path)
                self.assertEqual(meta["num_rows"], rows)
                self.assertEqual(len(df), rows)
                self.assertEqual({c: str(t) for c, t in df.dtypes.items()}, dtypes)
                for column, expected in values.items():
                    self.assertEqual(typed(df[column].tolist()), typed(expected), column)

    def test_spark_times_through_the_frame_codec(self):
        # As a frame travels: the times past nanoseconds as the text the worksheet shows.
        df, _meta = parquet.read_frame(os.path.join(DATA, "int96_from_spark.parquet"))
        back = frame_codec.decode_frame(frame_codec.entries_getter(frame_codec.encode_frame(df)))
        self.assertEqual(typed(back["a"].tolist()), typed([
            pd.Timestamp("2024-01-01 20:34:56.123456"), pd.Timestamp("2024-01-01 01:00:00"),
            "9999-12-31 03:00:00", pd.Timestamp("2024-12-30 23:00:00"), None,
            "290000-12-30 23:00:00"]))


if __name__ == "__main__":
    unittest.main()
