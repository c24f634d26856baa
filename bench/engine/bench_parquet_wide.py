#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""DuckDB's read of a wide file the engine wrote against its read of its own file of the same
table, and the engine's read of its file: 1,000,000 rows of 200 columns (170 floats of two
decimals with 8% gaps, 10 ints, 20 texts: 12 of a few words, 4 of 1,000 codes, 4 near-unique),
about 1,350 MB as CSV. DuckDB's file is its own snappy COPY of the table read from ours; both
read back by ours are the frame, cell for cell. Beside them the same rows in sixteen groups
(62,500 rows each at a million), as a narrower frame is cut: DuckDB merges groups under its own
122,880 rows at a copy's cost. The reads of each reader are taken in turn in the same rounds
(DuckDB's each in a fresh DuckDB), timed until the table or frame is made; every figure is the
minimum of the runs (the median beside), with the load average; the ratios print last (goal: at
most 1.2x). Needs the npm package @duckdb/node-api where node can require it (NODE_PATH, or a
node_modules above the working folder).

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/engine/bench_parquet_wide.py [rows]
    QVN_BENCH_RUNS=N ...            runs per figure (default 3)

Why narrow files are cut into up to sixteen groups: one group of the 15 MB text-heavy table was
read on one thread per column, at half the speed.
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
        x = np.round(rng.normal(0, 300, n), 2)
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


def in_turn(fns):
    """Each of `fns` once a round, in turn, so that all see the same load: the minimum of each
    (its median kept beside)."""
    times = [[] for _ in fns]
    for _ in range(scaling.RUNS):
        for fn, got in zip(fns, times):
            got.append(fn())
    for got in times:
        scaling.MEDIANS[min(got)] = float(np.median(got))
    return [min(got) for got in times]


def timed(fn):
    t = time.perf_counter()
    got = fn()
    spent = time.perf_counter() - t
    del got
    return spent


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    if not scaling.duckdb_found():
        sys.exit("DuckDB not found: @duckdb/node-api must be where node can require it")
    with tempfile.TemporaryDirectory() as tmp:
        ours = os.path.join(tmp, "ours.parquet")
        cut = os.path.join(tmp, "cut.parquet")
        own = os.path.join(tmp, "duckdb.parquet")
        df = wide_frame(rows)
        t = time.perf_counter()
        parquet.write_frame(df, ours)
        print("%d rows x %d columns; our write %.3f s, %s" % (
            rows, df.shape[1], time.perf_counter() - t, load()), flush=True)
        # The same rows in sixteen groups, as a narrow frame is cut for the cores.
        parquet.write_frame(df, cut, row_group_rows=-(-rows // 16))
        # DuckDB's file is its read of ours written out: read back by ours, it is the frame.
        scaling.duck("write", ours, own, runs=1)
        for path in (ours, own):
            pd.testing.assert_frame_equal(parquet.read_frame(path)[0], df, check_exact=True)
        del df
        files = (("ours", ours), ("ours in 16 groups", cut), ("duckdb's", own))
        for label, path in files:
            groups = [r for r, _ in parquet.metadata(path)["row_groups"]]
            print("  %-17s file %.0f MB, %d row groups of up to %d rows" % (
                label, os.path.getsize(path) / scaling.MB, len(groups), max(groups)),
                flush=True)
        duck = in_turn([lambda p=path: scaling.duck("parquet", p, runs=1) for _, p in files])
        for (label, _), t in zip(files, duck):
            print("  duckdb read of %-17s %s" % (label, scaling.mm(t)), flush=True)
        print("  (%s)" % load(), flush=True)
        mine = in_turn([lambda p=path: timed(lambda: parquet.read_frame(p))
                        for _, p in files[:2]])
        for (label, _), t in zip(files, mine):
            print("  our read of    %-17s %s" % (label, scaling.mm(t)), flush=True)
        print("  (%s)" % load(), flush=True)
    print()
    print("wide %d rows: duckdb on ours/on its own %.2fx (goal <= 1.2), on ours in 16 groups "
          "%.2fx; our read %.3f s, in 16 groups %.3f s" % (
              rows, duck[0] / duck[2], duck[1] / duck[2], mine[0], mine[1]))


if __name__ == "__main__":
    main()
