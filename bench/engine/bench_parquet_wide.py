#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""DuckDB's read of a wide file the engine wrote against its read of its own file of the same
table, and the engine's read of its file: 1,000,000 rows of 200 columns (170 floats of two
decimals with 8% gaps, 10 ints, 20 texts: 12 of a few words, 4 of 1,000 codes, 4 near-unique),
about 1,350 MB as CSV. DuckDB's file is its own snappy COPY of the table read from ours, and both files read back by
ours are the frame, cell for cell. Both
DuckDB reads are taken in turn in the same rounds, each in a fresh DuckDB, timed until its table
is made, our read until its frame is; every figure is the minimum of the runs (the median beside), with the load average;
the ratio prints last (goal: at most 1.2x). Needs the npm package @duckdb/node-api where node
can require it (NODE_PATH, or a node_modules above the working folder).

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/engine/bench_parquet_wide.py [rows]
    QVN_BENCH_RUNS=N ...            runs per figure (default 3)
"""
import os
import sys
import tempfile
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_scaling as scaling  # noqa: E402
from quorvancore import parquet  # noqa: E402

WORDS = np.array(["north", "south", "east", "west", "spring", "summer", "autumn", "winter"],
                 dtype=object)


def wide_frame(n):
    rng = np.random.default_rng(5)
    cols = {"id": np.arange(n, dtype=np.int64)}
    for j in range(9):
        cols["n%d" % j] = rng.integers(0, 100_000, n)
    for j in range(170):
        x = np.round(rng.normal(0, 10, n), 2)
        x[rng.random(n) < 0.08] = np.nan
        cols["f%d" % j] = x
    for j in range(12):
        cols["w%d" % j] = WORDS[rng.integers(0, len(WORDS), n)]
    for j in range(4):
        cols["c%d" % j] = scaling.CODES[rng.integers(0, len(scaling.CODES), n)]
    for j in range(4):
        cols["r%d" % j] = np.char.add("r%d-" % j, rng.integers(0, 10 * n, n).astype(str)).astype(
            object)
    return pd.DataFrame(cols)


def load():
    return "load %s" % " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    if not scaling.duckdb_found():
        sys.exit("DuckDB not found: @duckdb/node-api must be where node can require it")
    with tempfile.TemporaryDirectory() as tmp:
        ours = os.path.join(tmp, "ours.parquet")
        own = os.path.join(tmp, "duckdb.parquet")
        df = wide_frame(rows)
        t = time.perf_counter()
        parquet.write_frame(df, ours)
        print("%d rows x %d columns; our write %.3f s, %s" % (
            rows, df.shape[1], time.perf_counter() - t, load()), flush=True)
        # DuckDB's file is its read of ours written out: read back by ours, it is the frame.
        scaling.duck("write", ours, own, runs=1)
        pd.testing.assert_frame_equal(parquet.read_frame(ours)[0], df, check_exact=True)
        pd.testing.assert_frame_equal(parquet.read_frame(own)[0], df, check_exact=True)
        del df
        for label, path in (("ours", ours), ("duckdb's", own)):
            print("  %-8s file %.0f MB, %d row groups" % (
                label, os.path.getsize(path) / scaling.MB,
                len(parquet.metadata(path)["row_groups"])), flush=True)
        on_ours, on_own = [], []
        for _ in range(scaling.RUNS):
            on_ours.append(scaling.duck("parquet", ours, runs=1))
            on_own.append(scaling.duck("parquet", own, runs=1))
        for times in (on_ours, on_own):
            scaling.MEDIANS[min(times)] = float(np.median(times))
        t_ours, t_own = min(on_ours), min(on_own)
        print("  duckdb read of our file  %s, %s" % (scaling.mm(t_ours), load()), flush=True)
        print("  duckdb read of its file  %s, %s" % (scaling.mm(t_own), load()), flush=True)
        t_read = scaling.best(lambda: parquet.read_frame(ours))
        print("  our read of our file     %s, %s" % (scaling.mm(t_read), load()), flush=True)
    print()
    print("wide %d rows: duckdb ours/its own %.2fx (goal <= 1.2), our read %.3f s" % (
        rows, t_ours / t_own, t_read))


if __name__ == "__main__":
    main()
