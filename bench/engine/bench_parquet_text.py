#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Parquet read of the text-heavy table (most text cells distinct, as real exports are) at
about 15 MB, 150 MB and 1.5 GB of CSV: the engine's Parquet read of its own file of the rows
against the engine's CSV read of the same rows, and against DuckDB's Parquet read where the npm
package @duckdb/node-api can be required by node. The table is bench_scaling.py's. Each figure
is the minimum of three runs (the median beside it), with the load average when it was taken,
and the processor time of our reads beside (all threads, and the one holding the interpreter);
the ratios print last (goals: CSV/Parquet at least 2x, ours/DuckDB at most 1.5x). A read is
timed until its frame is in hand, as DuckDB's is until its table is made: letting the frame
go after is timed apart (DuckDB drops its table before its clock starts).

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/engine/bench_parquet_text.py
    QVN_BENCH_SIZES=15,150 ...      sizes in MB (default 15,150,1500)
    QVN_BENCH_RUNS=N ...            runs per figure (default 3)

Figures the handed strings' rules rest on (1.5 GB, loaded machine):
    arenas faulted ahead by four threads: the fresh pages of new strings took over 40% of the
        interpreter's thread; one region ahead on one thread made the read 1.6 s, not 0.9-1.0 s
    strings laid out by finishing threads, cells faulted in on the reading threads (a third of
        the interpreter's thread before): the read 0.93-1.15 s to 0.51-0.59 s, the interpreter's
        thread 0.75-0.80 s to 0.35-0.42 s
    not kept: strings made on the reading threads from the raw allocator cut the interpreter's
        thread from 0.8 s to 0.25 s, but letting the frame go took 0.8 s instead of 0.35 s
    letting the frame go: about 0.3-0.5 s of a 1.5 GB figure, hence timed apart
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


def load():
    return "load %s" % " ".join(open("/proc/loadavg").read().split()[:3])


def cpu(fn):
    """The seconds of processor time one call takes on all threads, and on this one: on a
    loaded machine they tell what the wall time cannot. What it gives is let go after."""
    p, t = time.process_time(), time.thread_time()
    got = fn()
    spent = time.process_time() - p, time.thread_time() - t
    del got
    return spent


def best_read(fn):
    """The least wall time of the runs of a read (its median kept beside, as bench_scaling's
    figures have it), the frame let go only after the clock stops; and the least time that
    letting it go took."""
    times, frees = [], []
    for _ in range(scaling.RUNS):
        t = time.perf_counter()
        got = fn()
        times.append(time.perf_counter() - t)
        t = time.perf_counter()
        del got
        frees.append(time.perf_counter() - t)
    scaling.MEDIANS[min(times)] = float(np.median(times))
    return min(times), min(frees)


def one_size(tmp, mb, with_duck, lines):
    label = "text %d MB" % mb
    csv = os.path.join(tmp, "text.csv")
    pq = os.path.join(tmp, "text.parquet")
    rows = scaling.write_csv(csv, scaling.text_chunk, mb * scaling.MB)
    df = scaling.native(csv)
    parquet.write_frame(df, pq)
    back, _ = parquet.read_frame(pq)
    pd.testing.assert_frame_equal(back, df, check_exact=True)
    del back, df
    print("%s: %d rows, csv %.0f MB, parquet %.0f MB" % (
        label, rows, os.path.getsize(csv) / scaling.MB, os.path.getsize(pq) / scaling.MB),
        flush=True)
    t_csv, free_csv = best_read(lambda: scaling.native(csv))
    print("  ours csv read     %s, %s; the frame let go in %.3f s" % (
        scaling.mm(t_csv), load(), free_csv), flush=True)
    t_pq, free_pq = best_read(lambda: parquet.read_frame(pq))
    print("  ours parquet read %s, %s; the frame let go in %.3f s" % (
        scaling.mm(t_pq), load(), free_pq), flush=True)
    csv_cpu = min(cpu(lambda: scaling.native(csv)) for _ in range(scaling.RUNS))
    pq_cpu = min(cpu(lambda: parquet.read_frame(pq)) for _ in range(scaling.RUNS))
    print("  processor time, all threads / the calling thread: csv %.3f / %.3f s, parquet "
          "%.3f / %.3f s" % (csv_cpu + pq_cpu), flush=True)
    line = "%-12s parquet: ours-csv/ours-parquet %5.2fx (goal >= 2)" % (label, t_csv / t_pq)
    if with_duck:
        t_duck = scaling.duck("parquet", pq)
        print("  duckdb parquet    %s, %s" % (scaling.mm(t_duck), load()), flush=True)
        line += ", ours/duckdb %5.2fx (goal <= 1.5)" % (t_pq / t_duck)
    lines.append(line)
    os.remove(csv)
    os.remove(pq)


def main():
    sizes = [int(s) for s in os.environ.get("QVN_BENCH_SIZES", "15,150,1500").split(",")]
    with_duck = scaling.duckdb_found()
    print("%d threads; DuckDB %s" % (os.cpu_count(),
                                     "found" if with_duck else "not found (no DuckDB ratio)"))
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        for mb in sizes:
            one_size(tmp, mb, with_duck, lines)
    print()
    for line in lines:
        print(line)


if __name__ == "__main__":
    main()
