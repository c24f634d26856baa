#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A large read as a user meets it: the first one in a fresh process, right after another
program's read, or after an idle pause. The text-heavy table of bench_scaling.py at about 1.5 GB
of CSV (QVN_BENCH_SIZES=150 for a quick look) is read by our native reader in a fresh
interpreter and into a table by DuckDB in a fresh node process (the npm package
@duckdb/node-api, found by NODE_PATH), each timed in its own process from the call to the frame
or table in hand. Each round, for each case, ours and DuckDB's in turn (which goes first
alternates by round):
    after a peer   the other side's read runs in its own fresh process just before
    after idle     QVN_BENCH_IDLE seconds (default 5) of nothing before it
    back to back   a second read in the same process as a first (the warm figure)
Each read prints with the load average, then every case's ratio (ours over DuckDB's) by round
and their median. Goals: after a peer and after idle at most 1.0x, back to back kept.

    PYTHONPATH=<build>/bin/python NODE_PATH=<node_modules> /usr/bin/python3 \\
        bench/engine/bench_first_read.py
    QVN_BENCH_RUNS=N ...     rounds (default 3)
    QVN_BENCH_FILE=path ...  read this CSV of the table (as this bench wrote it) instead

Figures: see bench/engine/notes.md ("A first large read").
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_scaling as scaling  # noqa: E402

import numpy as np  # noqa: E402

IDLE = float(os.environ.get("QVN_BENCH_IDLE", "5"))

# Our reads, then the system time of the last (the kernel's share: its page faults).
OURS = (
    "import resource, sys, time\n"
    "from quorvancore import csv_native\n"
    "kw = dict(sep=',', header=0, encoding='utf-8', skip_blank_lines=True)\n"
    "times = []\n"
    "for _ in range(int(sys.argv[2])):\n"
    "    s = resource.getrusage(resource.RUSAGE_SELF).ru_stime\n"
    "    t = time.perf_counter()\n"
    "    df = csv_native.read_csv(sys.argv[1], kw)\n"
    "    times.append(time.perf_counter() - t)\n"
    "    s = resource.getrusage(resource.RUSAGE_SELF).ru_stime - s\n"
    "    assert df is not None, 'handed back'\n"
    "    del df\n"
    "print(' '.join('%.4f' % x for x in times + [s]))\n")

DUCK = r"""
const { DuckDBInstance } = require('@duckdb/node-api');
(async () => {
  const [path, runs] = process.argv.slice(1);
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  const times = [];
  for (let i = 0; i < Number(runs); ++i) {
    await con.run('DROP TABLE IF EXISTS t');
    const t0 = performance.now();
    await con.run(`CREATE TABLE t AS SELECT * FROM read_csv('${path}')`);
    times.push(((performance.now() - t0) / 1000).toFixed(4));
  }
  console.log(times.join(' '));
})();
"""


SYSTEM = []  # the system time of each of our reads timed


def ours(path, runs=1):
    out = subprocess.run([sys.executable, "-c", OURS, path, str(runs)], check=True,
                         capture_output=True, text=True).stdout
    got = [float(x) for x in out.split()]
    SYSTEM.append(got.pop())
    return got


def duck(path, runs=1):
    out = subprocess.run(["node", "-e", DUCK, path, str(runs)], check=True,
                         capture_output=True, text=True, env=scaling.DUCK_ENV).stdout
    return [float(x) for x in out.split()]


def load():
    return "load %s" % " ".join(open("/proc/loadavg").read().split()[:3])


SYSTEM_BY_CASE = {}


def note_system(name, case):
    if name == "ours":
        SYSTEM_BY_CASE.setdefault(case, []).append(SYSTEM[-1])


def one_round(path, r, got):
    sides = [("ours", ours), ("duckdb", duck)]
    if r % 2:
        sides.reverse()
    # After a peer: each side's read right after the other's, in a fresh process each.
    first, second = sides
    first[1](path)
    t = second[1](path)[0]
    note_system(second[0], "after a peer")
    got.setdefault(("after a peer", second[0]), []).append(t)
    t = first[1](path)[0]
    note_system(first[0], "after a peer")
    got.setdefault(("after a peer", first[0]), []).append(t)
    print("  round %d after a peer: %s %.3f s, %s %.3f s, %s" % (
        r + 1, second[0], got[("after a peer", second[0])][-1], first[0],
        got[("after a peer", first[0])][-1], load()), flush=True)
    for name, fn in sides:
        time.sleep(IDLE)
        got.setdefault(("after idle", name), []).append(fn(path)[0])
        note_system(name, "after idle")
    print("  round %d after %.0f s idle: ours %.3f s, duckdb %.3f s, %s" % (
        r + 1, IDLE, got[("after idle", "ours")][-1], got[("after idle", "duckdb")][-1],
        load()), flush=True)
    for name, fn in sides:
        got.setdefault(("back to back", name), []).append(fn(path, 2)[1])
        note_system(name, "back to back")
    print("  round %d back to back: ours %.3f s, duckdb %.3f s, %s" % (
        r + 1, got[("back to back", "ours")][-1], got[("back to back", "duckdb")][-1],
        load()), flush=True)


def main():
    if not scaling.duckdb_found():
        print("DuckDB's node API not found (NODE_PATH): nothing to compare")
        return
    mb = int(os.environ.get("QVN_BENCH_SIZES", "1500").split(",")[0])
    got = {}
    with tempfile.TemporaryDirectory() as tmp:
        path = os.environ.get("QVN_BENCH_FILE")
        if not path:
            path = os.path.join(tmp, "text.csv")
            scaling.write_csv(path, scaling.text_chunk, mb * scaling.MB)
        mb = round(os.path.getsize(path) / scaling.MB)
        print("%d threads; text %d MB, %s" % (os.cpu_count(), mb, load()), flush=True)
        for r in range(scaling.RUNS):
            one_round(path, r, got)
    print()
    for case in ("after a peer", "after idle", "back to back"):
        ratios = [a / b for a, b in zip(got[(case, "ours")], got[(case, "duckdb")])]
        goal = "kept" if case == "back to back" else "<= 1.0"
        print("text %d MB first read %-12s ours/duckdb by round %s, median %.2fx (goal %s); "
              "our system time %s s" % (
                  mb, case, " ".join("%.2f" % x for x in ratios), float(np.median(ratios)), goal,
                  " ".join("%.2f" % x for x in SYSTEM_BY_CASE[case])))


if __name__ == "__main__":
    main()
