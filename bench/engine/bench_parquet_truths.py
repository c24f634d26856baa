#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Truth values with gaps, which pandas keeps as objects: bench_scaling.py's mixed rows with a
column of True/False where 3% of the cells are empty, as a CSV of such a column reads into
pandas. Our writer keeps the column an optional BOOLEAN noted as objects. Each round reads our
file by our reader in a fresh interpreter, then by DuckDB into a table in a fresh node process
(the npm package @duckdb/node-api, found by NODE_PATH), then DuckDB's copy of the file by our
reader: which side goes first alternates by round, and each read prints with the load. The
frame read is checked equal to the one written (objects True, False and None), and to our read
of DuckDB's copy, before the rounds. Goal: ours at most 1.2x DuckDB's table on our file.

By default the file holds as many rows as bench_scaling.py's 1.5 GB mixed CSV (whole chunks of
50,000 until the text reaches 1.5 GB), the column of truth values among them. The file the
speed issue measured is not in the tree; any other Parquet file is read instead through
QVN_BENCH_FILE (where it does not exist yet, this bench writes its file there and keeps it, so
that runs before and after a change read the same bytes).

    PYTHONPATH=<build>/bin/python NODE_PATH=<node_modules> /usr/bin/python3 \\
        bench/engine/bench_parquet_truths.py [rows]     (default: the 1.5 GB mixed rows)
    QVN_BENCH_RUNS=N ...     rounds (default 3)
    QVN_BENCH_FILE=path ...  read this Parquet file (written there first if missing)

Figures: see bench/engine/notes.md ("Truth values with gaps").
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_scaling as scaling  # noqa: E402
from quorvancore import parquet  # noqa: E402

OURS = (
    "import sys, time\n"
    "from quorvancore import parquet\n"
    "t = time.perf_counter()\n"
    "df = parquet.read_frame(sys.argv[1])[0]\n"
    "print('%.4f' % (time.perf_counter() - t))\n")

COPY_JS = r"""
const { DuckDBInstance } = require('@duckdb/node-api');
(async () => {
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  await con.run(`COPY (SELECT * FROM read_parquet('${process.argv[1]}')) TO '${process.argv[2]}'
                 (FORMAT parquet)`);
})();
"""


def load():
    return "load %s" % " ".join(open("/proc/loadavg").read().split()[:3])


def ours(path):
    out = subprocess.run([sys.executable, "-c", OURS, path], check=True, capture_output=True,
                         text=True).stdout
    return float(out.split()[-1])


def frame(rows):
    rng = np.random.default_rng(5)
    df = scaling.mixed_chunk(rng, 0, rows)
    maybe = (rng.random(rows) < 0.5).astype(object)
    maybe[rng.random(rows) < 0.03] = None
    df["maybe"] = maybe
    return df


def mixed_rows(target_bytes):
    """The rows of bench_scaling.py's mixed CSV of `target_bytes`: whole chunks until the text
    reaches that size, a chunk's text measured once."""
    chunk = 50_000
    one = len(scaling.mixed_chunk(np.random.default_rng(7), 0, chunk).to_csv(index=False))
    return -(-target_bytes // one) * chunk


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else mixed_rows(1500 * scaling.MB)
    if not scaling.duckdb_found():
        sys.exit("DuckDB not found: @duckdb/node-api must be where node can require it")
    with tempfile.TemporaryDirectory() as tmp:
        mine = os.environ.get("QVN_BENCH_FILE") or os.path.join(tmp, "ours.parquet")
        theirs = os.path.join(tmp, "duckdb.parquet")
        df = None
        if not os.path.exists(mine):
            df = frame(rows)
            parquet.write_frame(df, mine)
        back = parquet.read_frame(mine)[0]
        rows = len(back)
        if df is not None:
            pd.testing.assert_frame_equal(back, df, check_exact=True)
            if not all(v is None or type(v) is bool for v in back["maybe"]):
                sys.exit("the truth values did not read back as the interpreter's own")
        del df
        subprocess.run(["node", "-e", COPY_JS, mine, theirs], check=True, env=scaling.DUCK_ENV)
        pd.testing.assert_frame_equal(parquet.read_frame(theirs)[0], back, check_exact=True)
        del back
        print("%d rows: ours %.0f MB, DuckDB's copy %.0f MB, %s" % (
            rows, os.path.getsize(mine) / scaling.MB, os.path.getsize(theirs) / scaling.MB,
            load()), flush=True)
        got = {"ours": [], "duckdb": [], "ours on duckdb's": []}
        for r in range(scaling.RUNS):
            sides = [("ours", lambda: ours(mine)),
                     ("duckdb", lambda: scaling.duck("parquet", mine, runs=1)),
                     ("ours on duckdb's", lambda: ours(theirs))]
            if r % 2:
                sides.reverse()
            for name, fn in sides:
                got[name].append(fn())
            print("  round %d: ours %.3f s, duckdb %.3f s, ours on duckdb's copy %.3f s, %s" % (
                r + 1, got["ours"][-1], got["duckdb"][-1], got["ours on duckdb's"][-1], load()),
                flush=True)
    ratios = [a / b for a, b in zip(got["ours"], got["duckdb"])]
    print()
    print("truths with gaps, %d rows: ours/duckdb by round %s, median %.2fx (goal <= 1.2); ours "
          "on duckdb's copy over ours on our file, median %.2fx" % (
              rows, " ".join("%.2f" % x for x in ratios), float(np.median(ratios)),
              float(np.median(got["ours on duckdb's"])) / float(np.median(got["ours"]))))


if __name__ == "__main__":
    main()
