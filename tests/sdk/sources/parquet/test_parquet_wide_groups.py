# SPDX-License-Identifier: GPL-3.0-or-later
"""A frame of rows wider than a kilobyte is written in groups of 122,880 rows and the rest, and
reads back cell for cell: floats with gaps, ints, texts through a dictionary and near-unique
ones."""
import os
import tempfile
import unittest

import numpy as np
import pandas as pd

from quorvancore import parquet


class WideGroups(unittest.TestCase):
    def test_wide_rows_make_large_groups_that_read_back(self):
        n = 250_000
        rng = np.random.default_rng(3)
        cols = {"id": np.arange(n, dtype=np.int64)}
        for j in range(130):
            x = np.round(rng.normal(0, 10, n), 2)
            x[rng.random(n) < 0.08] = np.nan
            cols["f%d" % j] = x
        words = np.array(["north", "south", None, "east"], dtype=object)
        cols["word"] = words[rng.integers(0, len(words), n)]
        cols["ref"] = np.char.add("r-", rng.integers(0, 10 * n, n).astype(str)).astype(object)
        df = pd.DataFrame(cols)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "wide.parquet")
            parquet.write_frame(df, path)
            groups = [rows for rows, _ in parquet.metadata(path)["row_groups"]]
            self.assertEqual(groups, [122_880, 122_880, 4_240])
            back, _ = parquet.read_frame(path)
            pd.testing.assert_frame_equal(back, df, check_exact=True)
            # The second group alone and the short last one, as a partial read takes them.
            for g, rows in ((1, slice(122_880, 245_760)), (2, slice(245_760, n))):
                part, _ = parquet.read_frame(path, row_groups=[g])
                pd.testing.assert_frame_equal(part, df.iloc[rows].reset_index(drop=True),
                                              check_exact=True)


if __name__ == "__main__":
    unittest.main()
