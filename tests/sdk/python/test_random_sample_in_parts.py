# SPDX-License-Identifier: GPL-3.0-or-later
"""A RANDOM sample of delimited text larger than the engine's memory: read in parts, the same
rows and types as the sample of the whole file's frame, and no more than a part held at once."""

import os
import tempfile
import unittest
import warnings

import numpy as np
import pandas as pd

from quorvancore import sampling, sources


def _wide_frame(rows, seed):
    # 64 columns keep the parser's blocks small (8,192 rows), so a small file has many.
    rng = np.random.RandomState(seed)
    df = pd.DataFrame({"c%d" % j: rng.randint(0, 9, rows) for j in range(60)})
    late_text = df["c0"].astype(object)
    late_text[rows - 7000] = "x"                 # a text in the last blocks only
    df["late_text"] = late_text
    late_gap = df["c1"].astype(float)
    late_gap[rows - 1000] = np.nan               # a gap in the last block only
    df["late_gap"] = late_gap
    df["word"] = rng.choice(["alpha", "beta", "gamma, quoted", "line\nbreak"], rows)
    flag = df["c2"].map(lambda v: "True" if v % 2 else "False").astype(object)
    flag[rows // 2] = "7"                         # one block of booleans reads as text
    df["flag"] = flag
    return df


class RandomSampleInPartsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.addCleanup(setattr, sources, "_memory_override", None)

    def _write(self, name, df, **options):
        path = os.path.join(self.dir.name, name)
        df.to_csv(path, index=False, **options)
        return path

    def _whole_sample(self, path, size, **options):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")     # pandas warns of the mixed columns
            whole = pd.read_csv(path, **options)
        return sampling.renumber(sampling.sample_frame(whole, "RANDOM", size))

    def test_same_rows_and_types_as_the_whole_frame_within_a_part_of_memory(self):
        # name, frame, write options, read options for the reference, sample size, memory
        # in file sizes (a whole read needs three)
        cases = [
            ("header, types settled late", _wide_frame(40000, 1), {}, {}, 500, 1.0),
            ("semicolons, more rows asked than a part", _wide_frame(30000, 2), {"sep": ";"},
             {"sep": ";"}, 12000, 2.5),
        ]
        for name, df, write, read, size, memory in cases:
            with self.subTest(name):
                path = self._write(name.replace(" ", "_") + ".csv", df, **write)
                file_size = os.path.getsize(path)
                sources._memory_override = int(file_size * memory)
                self.assertFalse(sources.fits_memory(file_size))
                got, meta = sources.read_file(path, "RANDOM", size)
                stats = dict(sources.last_read_in_parts)
                sources._memory_override = None
                want = self._whole_sample(path, size, **read)
                pd.testing.assert_frame_equal(got, want, check_exact=True)
                self.assertEqual(meta["total_rows"], len(df))
                self.assertFalse(meta["total_rows_is_estimated"])
                self.assertEqual(stats["rows"], len(df))
                self.assertFalse(stats["drawn_by_keys"])
                # Parts are whole blocks, far fewer rows than the file; never more held at
                # once than a part, the rows kept and a row per part.
                self.assertEqual(stats["chunk_rows"] % sources._block_rows(df.shape[1]), 0)
                self.assertLess(stats["chunk_rows"] * 3, len(df))
                self.assertLessEqual(stats["most_rows_held"],
                                     stats["chunk_rows"] + size + stats["parts"])
                self.assertLess(stats["most_rows_held"], len(df) // 2 + size)

    def test_a_file_that_fits_is_read_whole_as_before(self):
        df = _wide_frame(20000, 3)
        path = self._write("fits.csv", df)
        sources.last_read_in_parts.clear()
        got, _meta = sources.read_file(path, "RANDOM", 300)
        self.assertEqual(sources.last_read_in_parts, {})
        pd.testing.assert_frame_equal(got, self._whole_sample(path, 300), check_exact=True)

    def test_too_little_memory_even_for_a_part_is_refused_with_a_sentence(self):
        path = self._write("tight.csv", _wide_frame(20000, 4))
        sources._memory_override = 200000
        with self.assertRaises(sources.SourceError) as caught:
            sources.read_file(path, "RANDOM", 10)
        self.assertIn("Not enough memory", str(caught.exception))


class DrawTest(unittest.TestCase):
    def test_positions_are_those_the_frame_sample_keeps(self):
        for total, size in [(10, 3), (1000, 999), (100000, 17), (5, 5), (5, 9), (7, 0)]:
            with self.subTest(total=total, size=size):
                df = pd.DataFrame({"n": np.arange(total)})
                want = list(sampling.sample_frame(df, "RANDOM", size)["n"])
                self.assertEqual(list(sampling.random_positions(total, size)), want)

    def test_keyed_draw_does_not_depend_on_how_the_rows_come(self):
        def draw(parts, size):
            d = sampling.KeyedDraw(size)
            for rows in parts:
                d.add(rows)
            return list(d.positions())

        one = draw([1000], 50)
        self.assertEqual(draw([1, 499, 250, 250], 50), one)
        self.assertEqual(len(set(one)), 50)
        self.assertEqual(one, sorted(one))
        self.assertTrue(all(0 <= p < 1000 for p in one))
        self.assertEqual(draw([3, 4], 10), list(range(7)))
        self.assertEqual(draw([5], 0), [])


if __name__ == "__main__":
    unittest.main()
