# SPDX-License-Identifier: GPL-3.0-or-later
"""A file cut short while another thread reads it: the read ends with a sentence (or with the
whole frame, when it was done first), never with a signal that would end the process. The
reads run in a child process, so a signal shows as its exit status."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

CHILD = r"""
import json, os, sys, threading
import numpy as np, pandas as pd
from quorvancore import parquet
path, tries = sys.argv[1], int(sys.argv[2])
n = 300_000
df = pd.DataFrame({"i": np.arange(n), "x": np.linspace(0.0, 1.0, n),
                   "s": ["row %d" % i for i in range(n)]})
parquet.write_frame(df, path, codec="UNCOMPRESSED", dictionary=False, row_group_rows=10_000)
with open(path, "rb") as fh:
    whole = fh.read()
meta = parquet.metadata(path)
leaves = [c["leaf"] for c in meta["schema"]["children"]]
modes = ["raw", "raw", "str"]

def held_open():
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink("/proc/self/fd/" + fd) == path:
                return True
        except OSError:
            pass
    return False

outcomes = {}
for k in range(tries):
    with open(path, "wb") as fh:
        fh.write(whole)
    result = []
    def read():
        try:
            cols = parquet._ext.read(path, leaves, modes, -1, 1, None)
            result.append("read" if cols[0]["num_levels"] == n else "short")
        except parquet.ParquetError as e:
            result.append("refused")
        except BaseException as e:
            result.append("%s: %s" % (type(e).__name__, e))
    reader = threading.Thread(target=read)
    reader.start()
    # Cut the file once the reader holds it open (or has finished).
    while not result and not held_open():
        pass
    os.truncate(path, len(whole) // 2)
    reader.join()
    outcomes[result[0]] = outcomes.get(result[0], 0) + 1
print(json.dumps(outcomes))
"""


class TestTruncatedWhileRead(unittest.TestCase):
    def test_a_hundred_reads_of_a_file_cut_short_end_without_a_signal(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "cut.parquet")
            proc = subprocess.run([sys.executable, "-c", CHILD, path, "100"],
                                  capture_output=True, text=True, timeout=600)
            self.assertGreaterEqual(proc.returncode, 0,
                                    "ended by %s" % signal.Signals(-proc.returncode).name
                                    if proc.returncode < 0 else "")
            self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
            outcomes = json.loads(proc.stdout.strip().splitlines()[-1])
            self.assertEqual(set(outcomes) - {"read", "refused"}, set(), outcomes)
            self.assertEqual(sum(outcomes.values()), 100)


if __name__ == "__main__":
    unittest.main()
