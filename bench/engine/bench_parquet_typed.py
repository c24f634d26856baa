#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The engine's read of a typed frame it wrote against DuckDB's read of the same file into a
table: 1,000,000 rows of 40 columns (10 dates, 10 timestamps with zones, 10 decimals as text,
10 categories of 3 to 1,000 values; 2-3% gaps in each), and of a file of the 10 category
columns alone. Each round reads each file once by each reader, ours and DuckDB's in turn, so
that a round's ratio sees one load; every figure is the minimum of the rounds (the median
beside) with the load average, the ratios last (goal: the typed file within 1.5x DuckDB's
table). Our reads give back the frame written, checked before the rounds. Then the first read
as a user meets it: each round the typed file read once in a fresh interpreter (timed inside it,
from the call to the frame) and once by DuckDB in a fresh node process, which goes first
alternating by round; each round's ratio prints with the load, then their median (goal: at most
1.3x). Needs the npm package @duckdb/node-api where node can require it (NODE_PATH, or a
node_modules above the working folder).

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/engine/bench_parquet_typed.py [rows]
    QVN_BENCH_RUNS=N ...            rounds (default 3)
    QVN_BENCH_AGAINST=<dir> ...     the first reads of the package in <dir> (another build's
                                    bin/python) taken in the same rounds, beside ours

Figures (15 cores, Debug tree, whose native modules are built -O2; load 6-17):
    categories looked up cell by cell (`pd.Categorical(values)`, two scans for gaps): the
        typed file 0.914 s (median 1.231), 3.28-4.49x DuckDB's 0.279 s; the categories alone
        0.575 s, 2.09-2.29x DuckDB's 0.260 s
    from the dictionary's entries and `from_codes`: the typed file 0.383 s (median 0.458),
        1.37-2.96x DuckDB's 0.270 s (median 1.65x); the categories alone 0.051 s, 0.20-0.22x
    the same again, 5 rounds (load 5.9): 0.282 s (median 0.450), 1.06-2.49x DuckDB's 0.266 s
        (median 1.64x). Where a read went (0.35-1.07 s): the native read 0.10 s, the ten dates'
        and ten texts' columns copied into a block each (`_frame`) 0.07-0.25 s (each text's
        reference counted again), the zoned times' localising and converting copies 0.03-0.36 s
    the texts' objects made by the reader in the rows of one block, the dates put in the rows
        of another, the zoned times made on their values without a copy, 5 rounds (load 3.5):
        the typed file 0.194 s (median 0.211), 0.75-1.42x DuckDB's 0.251 s (median 0.82x); the
        categories alone 0.044 s, 0.18-0.22x
    with the coded and plain-page text changes of bench_parquet_wide.py beside, 5 rounds (load
        4.6-10.8): the typed file 0.176 s (median 0.188), 0.63-0.86x DuckDB's 0.271 s (median
        0.65x); the categories alone 0.046 s, 0.19-0.23x
    Release build, 9 rounds (load 2.3-2.6), the old package then the categories' codes spread
        by the reader's module: the typed file 0.129 s (median 0.135), 0.96-1.10x DuckDB's
        0.125 s (median 1.05x), to 0.101 s (median 0.110), 0.81-0.92x (median 0.83x); the
        categories alone 0.032 s, 0.76-1.12x, to 0.019 s, 0.50-0.66x
    first reads in fresh processes: see bench/engine/notes.md ("A typed file's first read")
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_scaling as scaling  # noqa: E402
from bench_parquet_wide import load  # noqa: E402
from quorvancore import parquet  # noqa: E402

CATEGORY_SIZES = (3, 10, 30, 60, 100, 200, 300, 500, 800, 1000)
ZONES = ("UTC", "Europe/Paris", "America/New_York", "Asia/Tokyo", "Australia/Sydney")


def gaps(rng, n):
    return rng.random(n) < rng.uniform(0.02, 0.03)


def typed_frame(n):
    rng = np.random.default_rng(9)
    cols = {}
    for j in range(10):
        days = rng.integers(10_957, 19_723, n).astype("datetime64[D]").astype("datetime64[ns]")
        days[gaps(rng, n)] = np.datetime64("NaT")
        cols["d%d" % j] = days
    for j in range(10):
        ns = rng.integers(946_684_800, 1_893_456_000, n) * 1_000_000_000
        ts = pd.Series(pd.to_datetime(ns).tz_localize("UTC").tz_convert(ZONES[j % len(ZONES)]))
        ts[gaps(rng, n)] = pd.NaT
        cols["t%d" % j] = ts
    for j in range(10):
        cents = rng.integers(-10_000_000, 10_000_000, n)
        cells = np.char.add(np.char.add((cents // 100).astype(str), "."),
                            np.char.zfill((cents % 100).astype(str), 2)).astype(object)
        cells[gaps(rng, n)] = None
        cols["m%d" % j] = cells
    for j, k in enumerate(CATEGORY_SIZES):
        codes = rng.integers(0, k, n)
        codes[gaps(rng, n)] = -1
        cols["c%d" % j] = pd.Categorical.from_codes(codes, ["v%04d" % v for v in range(k)])
    return pd.DataFrame(cols)


FIRST_READ = (
    "import sys, time\n"
    "from quorvancore import parquet\n"
    "t = time.perf_counter()\n"
    "df = parquet.read_frame(sys.argv[1])[0]\n"
    "print('%.4f' % (time.perf_counter() - t))\n")


def first_read(path, package=None):
    """One first read in a fresh interpreter, of this package or of the one in `package`."""
    env = None if package is None else dict(os.environ, PYTHONPATH=package)
    return float(subprocess.run([sys.executable, "-c", FIRST_READ, path], check=True,
                                capture_output=True, text=True, env=env).stdout.split()[-1])


def first_reads(path, against=None):
    """Each round's first read by each side in a fresh process: (ours, DuckDB's, the other
    package's or None), seconds."""
    ours, duck, other = [], [], []
    for r in range(scaling.RUNS):
        sides = [lambda: ours.append(first_read(path)),
                 lambda: duck.append(scaling.duck("parquet", path, runs=1))]
        if against:
            sides.append(lambda: other.append(first_read(path, against)))
        for side in sides if r % 2 == 0 else reversed(sides):
            side()
        beside = (", the other package %.3f s, %.2fx" % (other[-1], other[-1] / duck[-1])
                  if against else "")
        print("  first read in a fresh process, round %d: ours %.3f s, duckdb %.3f s, %.2fx%s "
              "(%s)" % (r + 1, ours[-1], duck[-1], ours[-1] / duck[-1], beside, load()),
              flush=True)
    return ours, duck, other if against else None


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    if not scaling.duckdb_found():
        sys.exit("DuckDB not found: @duckdb/node-api must be where node can require it")
    with tempfile.TemporaryDirectory() as tmp:
        typed = os.path.join(tmp, "typed.parquet")
        cats = os.path.join(tmp, "categories.parquet")
        df = typed_frame(rows)
        parquet.write_frame(df, typed)
        parquet.write_frame(df[[c for c in df.columns if c.startswith("c")]], cats)
        for path, want in ((typed, df), (cats, df[[c for c in df.columns if c[0] == "c"]])):
            pd.testing.assert_frame_equal(parquet.read_frame(path)[0], want, check_exact=True)
        del df
        files = (("typed", typed), ("categories", cats))
        ours = {label: [] for label, _ in files}
        duck = {label: [] for label, _ in files}
        for _ in range(scaling.RUNS):
            for label, path in files:
                ours[label].append(scaling.timed(lambda: parquet.read_frame(path)))
                duck[label].append(scaling.duck("parquet", path, runs=1))
        print("%d rows (%s)" % (rows, load()))
        for label, _ in files:
            ratios = [o / d for o, d in zip(ours[label], duck[label])]
            print("  %-10s ours %.3f s (median %.3f), duckdb %.3f s (median %.3f), ours/duckdb "
                  "by round %s" % (label, min(ours[label]), np.median(ours[label]),
                                   min(duck[label]), np.median(duck[label]),
                                   " ".join("%.2f" % r for r in ratios)))
        first_ours, first_duck, first_other = first_reads(
            typed, os.environ.get("QVN_BENCH_AGAINST"))
    print()
    for label, _ in files:
        ratios = [o / d for o, d in zip(ours[label], duck[label])]
        print("%s: ours/duckdb min %.2fx, median %.2fx%s" % (
            label, min(ratios), float(np.median(ratios)),
            " (goal <= 1.5)" if label == "typed" else ""))
    ratios = [o / d for o, d in zip(first_ours, first_duck)]
    print("typed, first read in a fresh process: ours/duckdb by round %s, median %.2fx (goal "
          "<= 1.3)" % (" ".join("%.2f" % r for r in ratios), float(np.median(ratios))))
    if first_other:
        ratios = [o / d for o, d in zip(first_other, first_duck)]
        print("  the other package's/duckdb by round %s, median %.2fx" % (
            " ".join("%.2f" % r for r in ratios), float(np.median(ratios))))


if __name__ == "__main__":
    main()
