#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reading a wide Parquet table into the engine's frame against DuckDB reading it into a table:
1,000,000 rows of 200 columns (170 floats with 8% gaps, 10 ints, 20 short texts), written by
our writer and by DuckDB's. Each figure is the minimum of the runs (the median beside it), our
read and DuckDB's taken in turn in the same rounds, with the load; then the peak memory of one
read in a fresh interpreter against the frame it makes. The ratios print last (goals: 1.5x
DuckDB's time, 1.5x the frame's memory).

    PYTHONPATH=<build>/bin/python NODE_PATH=<folder>/node_modules \\
        /usr/bin/python3 bench/engine/bench_parquet_wide_read.py [rows]     (250000 to check)
    QVN_BENCH_RUNS=N ...            runs per figure (default 3)
"""
import os
import subprocess
import sys
import tempfile
import time

import bench_scaling as scaling  # runs this interpreter with the application's malloc arenas
import numpy as np
import pandas as pd

from quorvancore import parquet

FLOATS, INTS, TEXTS = 170, 10, 20


def make_frame(n):
    rng = np.random.default_rng(5)
    words = np.array(["w%03d-%s" % (i, "abcdefgh"[i % 8]) for i in range(500)], dtype=object)
    cols = {}
    for j in range(FLOATS):
        v = rng.normal(100, 30, n)
        v[rng.random(n) < 0.08] = np.nan
        cols["f%d" % j] = v
    for j in range(INTS):
        cols["i%d" % j] = rng.integers(0, 1_000_000, n)
    for j in range(TEXTS):
        cols["t%d" % j] = words[rng.integers(0, len(words), n)]
    return pd.DataFrame(cols)


def in_turn(path):
    """Our read and DuckDB's of `path`, one of each a round: (ours, DuckDB's) minimums."""
    ours, theirs = [], []
    for _ in range(scaling.RUNS):
        t = time.perf_counter()
        got = parquet.read_frame(path)
        ours.append(time.perf_counter() - t)
        del got
        theirs.append(scaling.duck("parquet", path, runs=1))
    for times in (ours, theirs):
        scaling.MEDIANS[min(times)] = float(np.median(times))
    return min(ours), min(theirs)


PEAK = """
import sys
from quorvancore import parquet
def kb(key):
    for line in open('/proc/self/status'):
        if line.startswith(key):
            return int(line.split()[1])
open('/proc/self/clear_refs', 'w').write('5')
base = kb('VmRSS:')
df, _ = parquet.read_frame(sys.argv[1])
print((kb('VmHWM:') - base) * 1024, int(df.memory_usage(index=False).sum()), df._mgr.nblocks)
"""


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    if not scaling.duckdb_found():
        sys.exit("node cannot require @duckdb/node-api (set NODE_PATH)")
    with tempfile.TemporaryDirectory() as tmp:
        ours_file = os.path.join(tmp, "ours.parquet")
        duck_file = os.path.join(tmp, "duck.parquet")
        df = make_frame(n)
        parquet.write_frame(df, ours_file)
        del df
        subprocess.run(["node", "-e", scaling.DUCK_JS, "write", ours_file, duck_file, "1"],
                       check=True, capture_output=True, env=scaling.DUCK_ENV)
        print("%d rows x %d columns: our file %.0f MB, DuckDB's %.0f MB" % (
            n, FLOATS + INTS + TEXTS, os.path.getsize(ours_file) / 1e6,
            os.path.getsize(duck_file) / 1e6))
        ratios = []
        for label, path in (("our file", ours_file), ("DuckDB's file", duck_file)):
            load = os.getloadavg()[0]
            t_ours, t_duck = in_turn(path)
            print("%s: ours %s, DuckDB %s, load %.1f" % (label, scaling.mm(t_ours),
                                                          scaling.mm(t_duck), load))
            out = subprocess.run([sys.executable, "-c", PEAK, path], check=True,
                                 capture_output=True, text=True).stdout.split()
            peak, frame, blocks = (int(v) for v in out)
            print("  peak %.0f MB for a frame of %.0f MB in %d blocks" % (peak / 1e6, frame / 1e6,
                                                                         blocks))
            ratios.append((label, t_ours / t_duck, peak / frame))
        for label, speed, memory in ratios:
            print("%s: ours/DuckDB %.2fx, peak/frame %.2fx" % (label, speed, memory))


if __name__ == "__main__":
    main()
