# SPDX-License-Identifier: GPL-3.0-or-later
"""A load's rows read, through the package: a capsule of a ReadProgress (made here as the
desktop lays it out: a 64-bit count, then the stop) handed to read_progress.counting is what
the engine's own readers count into on this thread; its stop makes the read raise the engine's
cancel, never hand the file to pandas."""

import os
import tempfile
import threading
import unittest

import pandas as pd

from qvn_native import Progress
from quorvancore import csv_native, engine, parquet, read_progress, sources

# Eight columns: pandas' blocks of a table this wide hold 65,536 rows, so ten of them; and
# row groups of 1,000 rows, so a stopped read ends long before the file's end on any machine.
ROWS = 600003


class ReadProgressTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        df = pd.DataFrame({c: [i % (k + 2) for i in range(ROWS)] for k, c in enumerate("abcdefgh")})
        cls.csv = os.path.join(cls.tmp.name, "rows.csv")
        df.to_csv(cls.csv, index=False)
        cls.parquet = os.path.join(cls.tmp.name, "rows.parquet")
        parquet.write_frame(df, cls.parquet, row_group_rows=1000)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def read(self, kind, progress):
        path = self.csv if kind == "csv" else self.parquet
        with read_progress.counting(progress.capsule):
            return sources.read_file(path, None, None)[0]

    def test_rows_read_are_counted(self):
        for kind in ("csv", "parquet"):
            with self.subTest(kind):
                progress = Progress()
                df = self.read(kind, progress)
                self.assertEqual(len(df), ROWS)
                self.assertEqual(progress.rows, ROWS)

    def test_a_stopped_read_raises_the_cancel(self):
        for kind in ("csv", "parquet"):
            with self.subTest(kind):
                progress = Progress(stop=True)
                with self.assertRaises(engine.RunCancelled):
                    self.read(kind, progress)
                # ended at a block or row group, short of the file
                self.assertLess(progress.rows, ROWS)

    def test_no_capsule_and_other_threads_count_nothing(self):
        progress = Progress()
        seen = []
        with read_progress.counting(progress.capsule):
            t = threading.Thread(target=lambda: seen.append(
                len(csv_native.read_csv(self.csv, dict(sep=",", header=0)))))
            t.start()
            t.join()
        self.assertEqual(seen, [ROWS])
        self.assertEqual(progress.rows, -1)
        self.assertIsNone(read_progress.current())

    def test_a_file_handed_to_pandas_is_not_counted(self):
        # a quote inside a field: the native reader leaves the file to pandas
        path = os.path.join(self.tmp.name, "odd.csv")
        with open(path, "w") as f:
            f.write("a,b\n")
            for i in range(5000):
                f.write('%d,x"y\n' % i)
        progress = Progress()
        with read_progress.counting(progress.capsule):
            df = sources.read_file(path, None, None)[0]
        self.assertEqual(len(df), 5000)
        self.assertEqual(progress.rows, -1)


if __name__ == "__main__":
    unittest.main()
