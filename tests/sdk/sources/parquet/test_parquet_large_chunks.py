# SPDX-License-Identifier: GPL-3.0-or-later
"""Column chunks of megabytes read back exactly, their buffers from the heap or, where the read
is large for the memory it may take, mapped apart, kept for the chunks still to read and let go
after: including the values an array takes over and frees long after its read, and while two
reads run at once."""
import os
import tempfile
import threading
import unittest

import numpy as np
import pandas as pd

from quorvancore import parquet

GROUP_ROWS = 60_000
GROUPS = 3
N = GROUP_ROWS * GROUPS


def texts(seed, n=N):
    """Distinct texts of some 40 to 70 characters: a chunk's bytes are megabytes."""
    return ["row %d of %d, %s" % (i, seed, "abcdefghij" * (i % 4 + 3)) for i in range(n)]


# Each a column whose chunks (or the values joined over the row groups) pass a mebibyte.
COLUMNS = {
    "distinct text": lambda: pd.Series(texts(1), dtype=object),
    "text with gaps": lambda: pd.Series([None if i % 5 == 2 else t
                                         for i, t in enumerate(texts(2))], dtype=object),
    "text not ascii": lambda: pd.Series([t + (" caf\u00e9" if i % 3 else "")
                                         for i, t in enumerate(texts(3))], dtype=object),
    "bytes": lambda: pd.Series([t.encode() for t in texts(4)], dtype=object),
    "times with gaps": lambda: pd.Series(np.where(
        np.arange(N) % 7 == 3, np.datetime64("NaT"),
        np.datetime64("2020-01-01") + np.arange(N).astype("timedelta64[s]"))),
    "lists of text": lambda: pd.Series([[t, t[:5]] if i % 4 else None
                                        for i, t in enumerate(texts(5))], dtype=object),
}


class LargeChunks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.frame = pd.DataFrame({name: make() for name, make in COLUMNS.items()})
        cls.frame.insert(0, "id", np.arange(N, dtype=np.int64))
        cls.path = os.path.join(cls.tmp.name, "large.parquet")
        parquet.write_frame(cls.frame, cls.path, row_group_rows=GROUP_ROWS)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_file_has_the_row_groups(self):
        self.assertEqual(len(parquet.metadata(self.path)["row_groups"]), GROUPS)

    def test_read_back(self):
        # Twice: the second read's buffers may be blocks the first let go.
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                back, _ = parquet.read_frame(self.path)
                pd.testing.assert_frame_equal(back, self.frame, check_exact=True)

    def test_parts(self):
        cases = [
            ("first rows", dict(max_rows=GROUP_ROWS + 17), self.frame.iloc[:GROUP_ROWS + 17]),
            ("last group", dict(row_groups=[GROUPS - 1]),
             self.frame.iloc[(GROUPS - 1) * GROUP_ROWS:].reset_index(drop=True)),
            ("groups out of order", dict(row_groups=[2, 0]), pd.concat(
                [self.frame.iloc[2 * GROUP_ROWS:], self.frame.iloc[:GROUP_ROWS]],
                ignore_index=True)),
            ("one thread", dict(threads=1), self.frame),
        ]
        for name, kwargs, want in cases:
            with self.subTest(case=name):
                back, _ = parquet.read_frame(self.path, **kwargs)
                pd.testing.assert_frame_equal(back, want, check_exact=True)

    def test_raw_values_outlive_their_read(self):
        # The bytes and offsets of a text column, taken over by arrays, stay intact while other
        # reads reuse and let go of blocks, and are let go only with the arrays.
        leaf = list(self.frame.columns).index("distinct text")
        ((raw_bytes, offsets),) = [d["values"] for d in parquet._ext.read(
            self.path, [leaf], ["raw"])]
        for _ in range(2):
            parquet.read_frame(self.path)
        want = texts(1)
        self.assertEqual(len(offsets), N + 1)
        data = raw_bytes.tobytes()
        for i in (0, 1, GROUP_ROWS - 1, GROUP_ROWS, N - 1):
            self.assertEqual(data[offsets[i]:offsets[i + 1]].decode(), want[i])
        self.assertEqual(offsets[-1], sum(len(t) for t in want))
        del raw_bytes, offsets

    def test_two_reads_at_once(self):
        other = os.path.join(self.tmp.name, "other.parquet")
        other_frame = pd.DataFrame({"text": pd.Series(texts(9), dtype=object),
                                    "n": np.arange(N, dtype=np.float64)})
        parquet.write_frame(other_frame, other, row_group_rows=GROUP_ROWS // 2)
        got, errors = {}, []

        def read(key, path):
            try:
                for k in range(2):
                    got[key, k] = parquet.read_frame(path)[0]
            except Exception as e:  # reported below, with the thread's case
                errors.append((key, e))

        threads = [threading.Thread(target=read, args=("large", self.path)),
                   threading.Thread(target=read, args=("other", other))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        for k in range(2):
            pd.testing.assert_frame_equal(got["large", k], self.frame, check_exact=True)
            pd.testing.assert_frame_equal(got["other", k], other_frame, check_exact=True)

    def test_a_failed_read_leaves_the_next_whole(self):
        # A file cut inside a large chunk fails with a sentence; the read after it, of the
        # whole file, still comes back exactly.
        cut = os.path.join(self.tmp.name, "cut.parquet")
        with open(self.path, "rb") as f:
            data = f.read()
        meta = parquet.metadata(self.path)
        self.assertGreater(len(meta["row_groups"]), 1)
        # The footer kept, a stretch in the middle of the data overwritten.
        middle = len(data) // 2
        with open(cut, "wb") as f:
            f.write(data[:middle] + bytes(4096) + data[middle + 4096:])
        with self.assertRaises(parquet.ParquetError):
            parquet.read_frame(cut)
        back, _ = parquet.read_frame(self.path)
        pd.testing.assert_frame_equal(back, self.frame, check_exact=True)


class LargeChunksInLittleMemory(LargeChunks):
    """The same where the engine's memory limit makes each read a large one."""

    def setUp(self):
        was = os.environ.get("QVN_ENGINE_MEMORY_LIMIT")
        # Eight times the file: its chunks' bytes alone are then an eighth of the room.
        os.environ["QVN_ENGINE_MEMORY_LIMIT"] = str(8 * os.path.getsize(self.path))

        def restore():
            if was is None:
                os.environ.pop("QVN_ENGINE_MEMORY_LIMIT", None)
            else:
                os.environ["QVN_ENGINE_MEMORY_LIMIT"] = was
        self.addCleanup(restore)


if __name__ == "__main__":
    unittest.main()
