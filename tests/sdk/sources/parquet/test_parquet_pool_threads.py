# SPDX-License-Identifier: GPL-3.0-or-later
"""The native modules share one pool of threads in a process: once a Parquet read has started
its threads, a CSV read and a sort that need fewer at once start none of their own."""
import os
import subprocess
import sys
import unittest

# In a fresh interpreter: no other test's work has started threads before.
SCRIPT = r"""
import os, sys, tempfile
import numpy as np, pandas as pd
from quorvancore import _qvn_sort, csv_native, parquet

def pool_threads():
    n = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/comm" % task) as f:
                n += f.read().strip() == "qvn-pool"
        except OSError:
            pass  # ended meanwhile
    return n

rows = 200_000
rng = np.random.default_rng(3)
df = pd.DataFrame({"t%d" % k: ["w %d" % v for v in rng.integers(0, 10**6, rows)]
                   for k in range(10)})
with tempfile.TemporaryDirectory() as tmp:
    pq = os.path.join(tmp, "a.parquet")
    parquet.write_frame(df, pq, dictionary=False, row_group_rows=50_000)
    parquet.read_frame(pq, threads=8)
    after_parquet = pool_threads()
    csv = os.path.join(tmp, "a.csv")
    df.to_csv(csv, index=False)
    csv_native.read_csv(csv, {"sep": ","}, threads=4)
    after_csv = pool_threads()
    _qvn_sort.order([np.arange(rows, 0, -1, dtype=np.int64)], [False], 4, None)
    print(after_parquet, after_csv, pool_threads())
"""


class SharedPool(unittest.TestCase):
    def test_later_work_takes_the_threads_started(self):
        out = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                             env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(out.returncode, 0, out.stderr)
        after_parquet, after_csv, after_sort = map(int, out.stdout.split())
        # The Parquet read's eight readers at least, beside its writer's and finishers.
        self.assertGreaterEqual(after_parquet, 8)
        self.assertEqual((after_csv, after_sort), (after_parquet, after_parquet))


if __name__ == "__main__":
    unittest.main()
