#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""DuckDB's read of a wide file the engine wrote against its read of its own file of the same
table, and the engine's read of its file: 1,000,000 rows of 200 columns (170 floats of two
decimals with 8% gaps, 10 ints, 20 texts: 12 of a few words, 4 of 1,000 codes, 4 near-unique),
about 1,350 MB as CSV. DuckDB's file is its own snappy COPY of the table read from ours; both
read back by ours are the frame, cell for cell. Beside them the same rows in sixteen groups
(62,500 rows each at a million), as narrow frames were cut before: DuckDB merges groups under
its own 122,880 rows at a copy's cost. The reads of each reader are taken in turn in the same rounds
(DuckDB's each in a fresh DuckDB), timed until the table or frame is made; every figure is the
minimum of the runs (the median beside), with the load average; the ratios print last (goal: at
most 1.2x). Needs the npm package @duckdb/node-api where node can require it (NODE_PATH, or a
node_modules above the working folder).

The coded table beside it: 1,000,000 rows of 200 columns (170 floats of two decimals, 10 ints,
5 texts of 12 words, 15 texts drawn from 20,000 codes; floats and texts with 5% gaps), and its
15 coded columns alone. Our read of our file and of DuckDB's copy (which keeps those codes in
plain pages) against DuckDB's read of its own file into a table, all in the same rounds (goal:
at most 1.0x), with DuckDB's read of ours against its own.

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/engine/bench_parquet_wide.py [rows]
    QVN_BENCH_RUNS=N ...            runs per figure (default 3)
    QVN_BENCH_ONLY=wide|coded ...   only one table

Narrow files were once cut into up to sixteen groups, since one group of the 15 MB text-heavy
table was read on one thread per column, at half the speed; the reader now reads a large chunk's
pages in runs on several threads, and the writer's groups hold 122,880 rows.

Figures of the coded table (15 cores, Debug tree, native modules -O2):
    the row groups' dictionaries joined entry after entry (each group's 20,000 codes an object
        slot of their own, the cells' references counted per thread over all of them), loads
        5-20: our read of ours 0.591 s (median 0.612), of DuckDB's 0.569 s, DuckDB's of its own
        1.006 s: 0.59x and 0.57x; the coded columns alone 0.277 s, of DuckDB's 0.231 s, DuckDB
        0.067 s: 4.14x and 3.45x; DuckDB on ours/on its own 0.94x and 4.52x (groups of 111,112)
    one object per distinct entry over the groups, each group's indices mapped onto them, load
        2-4: our read of ours 0.429 s (median 0.448), of DuckDB's 0.430 s, DuckDB's 1.023 s:
        0.42x both; the coded columns alone 0.149 s (median 0.151), of DuckDB's 0.245 s, DuckDB
        0.070 s: 2.12x and 3.49x. The coded file alone, old and new reader in turn in fresh
        processes (load 3): 0.429-0.452 s against 0.214-0.222 s
    where a read of the coded columns alone goes (0.200 s profiled): the native read 0.118 s,
        joining the 15 object columns into one block (`_frame`) 0.080 s, of which the block's
        cells set to None 0.045 s. DuckDB's copy keeps the codes in plain pages, read as other
        plain text, equal texts found within each chunk
    the coded columns' objects made by the reader in the rows of one block (no join), their
        entries joined and cells filled over all columns at once, load 4-6: the coded table,
        our read of ours 0.326 s (median 0.347), of DuckDB's 0.311 s, DuckDB 0.939 s: 0.35x and
        0.33x; the coded columns alone 0.082 s (median 0.085), of DuckDB's 0.141 s, DuckDB
        0.066 s: 1.25x and 2.15x (the block alone; the columns at once made ours 0.064 s)
    DuckDB's plain-page codes: its file's chunks had stopped looking for repeats after 4,096
        values (a tenth repeated, under the eighth asked), so each of its 15 M cells was an
        object of its own, all made holding the interpreter (0.067 s of its 0.12 s read). Now
        one in 64 keeps them looking, and a chunk of repeats shares the column's objects, its
        cells written by the finishing threads; 5 rounds, load 4-6: the coded table, our read
        of ours 0.299 s (median 0.321), of DuckDB's 0.290 s (median 0.365), DuckDB 1.038 s
        (median 1.143): 0.29x and 0.28x; the coded columns alone 0.047 s (median 0.054), of
        DuckDB's 0.098 s (median 0.103), DuckDB 0.067 s (median 0.090): 0.71x and 1.47x
    the same with the repeats' table grown as distinct values come and short texts compared
        without a call, 5 rounds, load 4-6: the coded table 0.318 s (median 0.339), of DuckDB's
        0.308 s, DuckDB 0.981 s: 0.32x and 0.31x; the coded columns alone 0.049 s (median
        0.053), of DuckDB's 0.104 s (median 0.105), DuckDB 0.068 s (median 0.091): 0.73x and
        1.54x. Where DuckDB's file still goes (0.09-0.12 s): its chunks' reading threads, 0.5
        processor-seconds, most of it finding each cell's equal among the chunk's values
    the writer's groups of 122,880 rows (the reader's runs of pages beside), a last group of
        16,960 whose coded texts went plain: the coded columns alone 0.107 s (median 0.108),
        1.52x; the rows spread evenly (eight groups of 125,000), load 1-3: the coded table
        0.294 s (median 0.306), of DuckDB's 0.299 s, DuckDB 0.996 s: 0.29x and 0.30x, DuckDB on
        ours 1.05x; the coded columns alone 0.046 s (median 0.050), of DuckDB's 0.101 s, DuckDB
        0.066 s: 0.70x and 1.52x
    groups of 122,880 rows and the rest again (DuckDB takes a longer group on one thread), the
        short last group's coded texts allowed a whole group's share of a dictionary, load 2-4:
        the coded table 0.379 s (median 0.383), of DuckDB's 0.321 s, DuckDB 1.129 s: 0.34x and
        0.28x, DuckDB on ours 0.94x; the coded columns alone 0.058 s, of DuckDB's 0.108 s,
        DuckDB 0.090 s: 0.65x and 1.20x. Our read of the coded table's file in eight even
        groups, in these nine and in nine even ones, in turn (7 rounds): 0.299, 0.298 and
        0.300 s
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


def floats(rng, n, gaps, cols):
    """170 columns of floats of two decimals, a share `gaps` of each NaN."""
    for j in range(170):
        x = np.round(rng.normal(0, 300, n), 2)
        x[rng.random(n) < gaps] = np.nan
        cols["f%d" % j] = x


def wide_frame(n):
    rng = np.random.default_rng(5)
    cols = {"id": np.arange(n, dtype=np.int64)}
    for j in range(9):
        cols["n%d" % j] = rng.integers(0, 100_000, n)
    floats(rng, n, 0.08, cols)
    for j in range(12):
        cols["w%d" % j] = WORDS[rng.integers(0, len(WORDS), n)]
    for j in range(4):
        cols["c%d" % j] = scaling.CODES[rng.integers(0, len(scaling.CODES), n)]
    for j in range(4):
        cols["r%d" % j] = np.char.add("r%d-" % j, rng.integers(0, 10 * n, n).astype(str)).astype(
            object)
    return pd.DataFrame(cols)


def coded_frame(n, coded_only=False):
    rng = np.random.default_rng(11)
    codes = np.array(["K%05d-%s" % (i, "ABCD"[i % 4]) for i in range(20_000)], dtype=object)
    phrases = np.array([" ".join(scaling.VOCAB[rng.integers(0, len(scaling.VOCAB), 4)])
                        for _ in range(5_000)], dtype=object)
    cols = {}
    if not coded_only:
        for j in range(10):
            cols["n%d" % j] = rng.integers(0, 1_000_000, n)
        floats(rng, n, 0.05, cols)
        for j in range(5):
            pick = [phrases[rng.integers(0, len(phrases), n)] for _ in range(3)]
            x = pick[0] + " " + pick[1] + " " + pick[2]
            x[rng.random(n) < 0.05] = None
            cols["s%d" % j] = x
    for j in range(15):
        x = codes[rng.integers(0, len(codes), n)]
        x[rng.random(n) < 0.05] = None
        cols["k%d" % j] = x
    return pd.DataFrame(cols)


def coded(tmp, rows, label, coded_only):
    """Our reads of our file and of DuckDB's copy against DuckDB's of both, in the same rounds:
    (our read of ours / DuckDB's table of its own, of its own / the same, DuckDB on ours / on
    its own)."""
    ours = os.path.join(tmp, "coded.parquet")
    own = os.path.join(tmp, "coded.duckdb.parquet")
    df = coded_frame(rows, coded_only)
    parquet.write_frame(df, ours)
    scaling.duck("write", ours, own, runs=1)
    for path in (ours, own):
        pd.testing.assert_frame_equal(parquet.read_frame(path)[0], df, check_exact=True)
    print("%s: %d rows x %d columns, %s" % (label, rows, df.shape[1], load()), flush=True)
    del df
    for name, path in (("ours", ours), ("duckdb's", own)):
        groups = [r for r, _ in parquet.metadata(path)["row_groups"]]
        print("  %-8s file %.0f MB, %d row groups of up to %d rows" % (
            name, os.path.getsize(path) / scaling.MB, len(groups), max(groups)), flush=True)
    got = scaling.in_turn([lambda: scaling.timed(lambda: parquet.read_frame(ours)),
                           lambda: scaling.timed(lambda: parquet.read_frame(own)),
                           lambda: scaling.duck("parquet", ours, runs=1),
                           lambda: scaling.duck("parquet", own, runs=1)])
    for name, t in zip(("our read of ours", "our read of duckdb's", "duckdb read of ours",
                        "duckdb read of its own"), got):
        print("  %-22s %s" % (name, scaling.mm(t)), flush=True)
    print("  (%s)" % load(), flush=True)
    os.remove(ours)
    os.remove(own)
    return got[0] / got[3], got[1] / got[3], got[2] / got[3]


def load():
    return "load %s" % " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    if not scaling.duckdb_found():
        sys.exit("DuckDB not found: @duckdb/node-api must be where node can require it")
    only = os.environ.get("QVN_BENCH_ONLY", "")
    lines = []
    if only in ("", "coded"):
        with tempfile.TemporaryDirectory() as tmp:
            for label, alone in (("coded", False), ("coded columns alone", True)):
                r = coded(tmp, rows, label, alone)
                lines.append("%s %d rows: our read of ours/duckdb's table %.2fx, of duckdb's "
                             "file %.2fx (goal <= 1.0); duckdb on ours/on its own %.2fx" % (
                                 label, rows, r[0], r[1], r[2]))
    if only in ("", "wide"):
        lines.append(wide(rows))
    print()
    for line in lines:
        print(line)


def wide(rows):
    with tempfile.TemporaryDirectory() as tmp:
        ours = os.path.join(tmp, "ours.parquet")
        cut = os.path.join(tmp, "cut.parquet")
        own = os.path.join(tmp, "duckdb.parquet")
        df = wide_frame(rows)
        t = time.perf_counter()
        parquet.write_frame(df, ours)
        print("%d rows x %d columns; our write %.3f s, %s" % (
            rows, df.shape[1], time.perf_counter() - t, load()), flush=True)
        # The same rows in sixteen groups, as narrow frames were cut for the cores before.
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
        duck = scaling.in_turn([lambda p=path: scaling.duck("parquet", p, runs=1)
                                for _, p in files])
        for (label, _), t in zip(files, duck):
            print("  duckdb read of %-17s %s" % (label, scaling.mm(t)), flush=True)
        print("  (%s)" % load(), flush=True)
        mine = scaling.in_turn([lambda p=path: scaling.timed(lambda: parquet.read_frame(p))
                                for _, p in files[:2]])
        for (label, _), t in zip(files, mine):
            print("  our read of    %-17s %s" % (label, scaling.mm(t)), flush=True)
        print("  (%s)" % load(), flush=True)
    return ("wide %d rows: duckdb on ours/on its own %.2fx (goal <= 1.2), on ours in 16 groups "
            "%.2fx; our read %.3f s, in 16 groups %.3f s" % (
                rows, duck[0] / duck[2], duck[1] / duck[2], mine[0], mine[1]))


if __name__ == "__main__":
    main()
