#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reading a 2M-row, 8-column snappy Parquet file into the engine's frame (the reader the
engine's registry uses) against pandas.read_csv of the same rows; the ratio prints last
(goal: 6x or more).

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/engine/bench_parquet.py [rows]

Figures (15 cores, load about 3; seven reads each, least and median):
    row groups of 122,880 rows, large chunks read a run of pages per thread: 2M rows in 17
        groups (16 of 125,000 before); the engine's read of the old file with the old module
        0.0148 s (median 0.0149), of the new file with the new 0.0138 s (median 0.0140), each
        module on the other's file 0.0138-0.0144 s. This bench's own best of three after its
        CSV write: 0.020-0.022 s against 0.026 s in two rounds each, in turn (load 3)
"""
import os
import sys
import tempfile
import time

import numpy as np
import pandas as pd

from quorvancore import parquet, sources


def make_frame(n):
    rng = np.random.default_rng(11)
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"],
                     dtype=object)
    gaps = rng.random(n) < 0.1
    score = rng.normal(size=n)
    score[gaps] = np.nan
    label = words[rng.integers(0, 8, n)]
    label[rng.random(n) < 0.05] = None
    return pd.DataFrame({
        "id": np.arange(n, dtype=np.int64),
        "qty": rng.integers(0, 100_000, n),
        "price": np.round(rng.uniform(-1000, 1000, n), 2),
        "score": score,
        "name": words[np.arange(n) % 8],
        "label": label,
        "flag": rng.random(n) < 0.3,
        "day": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 2000, n), unit="D"),
    })


def best(fn, runs=3):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000
    df = make_frame(n)
    with tempfile.TemporaryDirectory() as tmp:
        pq_path = os.path.join(tmp, "bench.parquet")
        csv_path = os.path.join(tmp, "bench.csv")
        parquet.write_frame(df, pq_path)
        df.to_csv(csv_path, index=False)
        print("rows %d: parquet %.1f MB, csv %.1f MB" % (
            n, os.path.getsize(pq_path) / 1e6, os.path.getsize(csv_path) / 1e6))
        back, _ = sources.read_file(pq_path, "ALL", None)
        assert back.shape == df.shape
        t_pq = best(lambda: sources.read_file(pq_path, "ALL", None))
        t_csv = best(lambda: pd.read_csv(csv_path, parse_dates=["day"]))
        print("parquet through the engine's reader: %.3f s" % t_pq)
        print("pandas.read_csv of the same rows:    %.3f s" % t_csv)
        print("ratio (read_csv / parquet): %.1fx" % (t_csv / t_pq))


if __name__ == "__main__":
    main()
