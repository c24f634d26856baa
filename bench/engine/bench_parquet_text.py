#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Parquet read of the text-heavy table (most text cells distinct, as real exports are) at
about 15 MB, 150 MB and 1.5 GB of CSV: the engine's Parquet read of its own file of the rows
against the engine's CSV read of the same rows, and against DuckDB's Parquet read where the npm
package @duckdb/node-api can be required by node. The table is bench_scaling.py's. The CSV
figure is the minimum of three runs (the median beside it), with the load average when it was
taken, and the processor time of our reads beside (all threads, and the one holding the
interpreter). Our Parquet read and DuckDB's run in the same rounds, one of each a round, DuckDB
in one node process kept open for them, so that each round's ratio sees one load: each round's
ratio prints, then their minimum and median. The peak memory of one read in a fresh process of
each (the whole process, its interpreter or runtime too) prints after, the least and median of
three. The ratios print last (goals: CSV/Parquet at least 2x, ours/DuckDB at most 1.3x in every
round, our peak at most DuckDB's). A read is timed until its frame is in hand, as DuckDB's is
until its table is made: letting the frame go after is timed apart (DuckDB drops its table
before its clock starts).

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/engine/bench_parquet_text.py
    QVN_BENCH_SIZES=15,150 ...      sizes in MB (default 15,150,1500)
    QVN_BENCH_RUNS=N ...            runs (and rounds) per figure (default 3)

Row groups of 122,880 rows, large chunks read a run of pages per thread, dictionaries for a
quarter of the values distinct at most; the old module's runs and the new one's in turn, two of
each (load 4-7; least and median of three): 15 MB read 0.011-0.012 s (medians 0.012) both, its
peak 118-120 MB to 127-129 MB (one group instead of five, read in runs); 150 MB 0.074-0.079 s
(medians 0.077-0.083) to 0.053-0.056 s (medians 0.058-0.061), its peak 453-457 MB to
393-425 MB; DuckDB's read of our file 0.031 s to 0.052-0.053 s at 15 MB (its own 1.6x ours
still), 0.163-0.173 s to 0.052-0.058 s at 150 MB. 1.5 GB, one run each (25 groups, then 54;
load 12-13, then 10-11): 0.591/0.615 s to 0.345/0.361 s, DuckDB on our file 0.344/0.374 s to
0.163/0.188 s, our peak 2,658 MB to 2,642 MB.

Figures the handed strings' rules rest on (1.5 GB, loaded machine):
    arenas faulted ahead by other threads (four at first): the fresh pages of new strings took
        over 40% of the interpreter's thread; one region ahead on one thread made the read
        1.6 s, not 0.9-1.0 s
    strings laid out by finishing threads, cells faulted in on the reading threads (a third of
        the interpreter's thread before): the read 0.93-1.15 s to 0.51-0.59 s, the interpreter's
        thread 0.75-0.80 s to 0.35-0.42 s
    not kept: strings made on the reading threads from the raw allocator cut the interpreter's
        thread from 0.8 s to 0.25 s, but letting the frame go took 0.8 s instead of 0.35 s
        (glibc's per-thread heaps grew under the lock the other threads' page faults wait on);
        strings made a block size after another, and the values' bytes fetched ahead, saved
        nothing
    the block eight ahead prefetched at each allocation: 70% of the allocator's samples were the
        load of the next fresh block's first word; the interpreter's thread 0.21-0.22 s to
        0.13-0.15 s of processor time, the read 0.34-0.37 s to 0.29-0.30 s at least (load 10);
        four to twelve blocks ahead did the same
    space for eight regions mapped at once, and the allocator's own arenas taken from it when
        none is ready: each filler's mapping of a region had waited 1.2-3.3 ms for the memory
        map's lock, and reads where the interpreter's thread mapped its own arenas and faulted
        200-380 MB of them in small pages took 0.47-0.66 s against 0.30-0.35 s
    eight fillers, not four: with 3 s idle before each read (fresh pages then come slowly)
        0.36-0.45 s against 0.38-0.56 s, back to back 0.30-0.31 s against 0.32-0.41 s, the
        peak as before
    letting the frame go: about 0.3-0.5 s of a 1.5 GB figure, hence timed apart
    fresh memory on the machine measured (a virtual one, whose host takes back what is let go),
        2 GiB faulted in on eight threads: in small pages 0.13-0.14 s, idle or not; in huge
        pages 0.026-0.030 s back to back, 0.36-0.52 s after 1-3 s idle. Clearing fresh pages was
        a third of a 1.5 GB read's samples (quiet machine); DuckDB's rounds after its first took
        0.185-0.229 s against 0.266 s
    the strings' arenas in small pages, not kept: a process's first 1.5 GB read 0.33-0.39 s
        against 0.40-0.73 s, but reads 0.3-1 s apart 0.31-0.35 s against 0.27-0.38 s
    the frame itself (MB = 10^6 bytes): column arrays 589 MB, its 15.6 M distinct strings 1,834
        MB of the interpreter's arenas (1,680 MB by sys.getsizeof, 1,804 MB in 16-byte blocks),
        2,421 MB in all; with the interpreter and pandas (68 MB) 2,489 MB, DuckDB's peak 2,456-
        2,504 MB. Before the text buffers were mapped apart the heap kept 320-380 MB of chunks
        let go (malloc_trim gave 376 MB back after the read), the arenas faulted ahead and not
        used 120-135 MB; the file is read with pread, so none of its pages count
    text buffers mapped apart while a large read is in progress, kept only for the chunks still
        to read: peak 2,905-3,135 MB to 2,700-2,813 MB; mapped for every read, the 150 MB reads
        took 0.087 s against 0.061 s (each faulting its buffers afresh), hence the heap below
        a gigabyte; the vector's own insert with a custom allocator copied a byte at a time
        (the module's share of a 150 MB read 15% to 29%), hence one copy per append
    not kept: the fillers told how far the takes are (each chunk's declared bytes against all),
        to fault no more ahead than the rest was likely to need: the arenas faulted and not
        used 142 MiB to 80-100 MiB, but the peak of three fresh processes still spread over
        2,639-2,948 MB, against 2,489 MB for the frame and the interpreter alone
"""
import json
import os
import subprocess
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


# DuckDB kept open for the rounds: each line on its input reads the file once into a table
# (the one before dropped first, untimed) and answers with the seconds it took.
DUCK_ROUNDS_JS = r"""
const { DuckDBInstance } = require('@duckdb/node-api');
const readline = require('readline');
(async () => {
  const path = process.argv[1];
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  console.log('ready');
  for await (const line of readline.createInterface({ input: process.stdin })) {
    await con.run('DROP TABLE IF EXISTS t');
    const t0 = performance.now();
    await con.run(`CREATE TABLE t AS SELECT * FROM read_parquet('${path}')`);
    console.log(String((performance.now() - t0) / 1000));
  }
})();
"""

# One DuckDB read in a fresh node process, then its peak resident memory in kB.
DUCK_PEAK_JS = r"""
const { DuckDBInstance } = require('@duckdb/node-api');
const fs = require('fs');
(async () => {
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  await con.run(`CREATE TABLE t AS SELECT * FROM read_parquet('${process.argv[1]}')`);
  const hwm = fs.readFileSync('/proc/self/status', 'utf8').match(/VmHWM:\s+(\d+)/)[1];
  console.log(hwm);
})();
"""

OUR_PEAK = (
    "import sys\n"
    "from quorvancore import parquet\n"
    "df = parquet.read_frame(sys.argv[1])[0]\n"
    "print([l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')][0])\n")


def rounds(pq, with_duck):
    """Our read and DuckDB's, one of each a round: (ours, DuckDB's or None, letting our frame
    go), a list of seconds each."""
    ours, theirs, frees = [], [], []
    duck = None
    if with_duck:
        duck = subprocess.Popen(["node", "-e", DUCK_ROUNDS_JS, pq], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True, env=scaling.DUCK_ENV)
        if duck.stdout.readline().strip() != "ready":
            raise RuntimeError("DuckDB did not start")
    try:
        for _ in range(scaling.RUNS):
            t = time.perf_counter()
            got = parquet.read_frame(pq)
            ours.append(time.perf_counter() - t)
            t = time.perf_counter()
            del got
            frees.append(time.perf_counter() - t)
            if duck:
                duck.stdin.write("read\n")
                duck.stdin.flush()
                theirs.append(float(duck.stdout.readline()))
    finally:
        if duck:
            duck.stdin.close()
            duck.wait()
    return ours, theirs or None, frees


def peaks(pq, with_duck):
    """The peak resident memory of one read in a fresh process, in MB: ours and DuckDB's (or
    None), a list each."""
    ours, theirs = [], []
    for _ in range(scaling.RUNS):
        out = subprocess.run([sys.executable, "-c", OUR_PEAK, pq], check=True,
                             capture_output=True, text=True).stdout
        ours.append(int(out.split()[-1]) * 1024 / scaling.MB)
        if with_duck:
            out = subprocess.run(["node", "-e", DUCK_PEAK_JS, pq], check=True,
                                 capture_output=True, text=True, env=scaling.DUCK_ENV).stdout
            theirs.append(int(out.split()[-1]) * 1024 / scaling.MB)
    return ours, theirs or None


def spread(values, unit):
    return "%s (min %.3f%s, median %.3f%s, max %.3f%s)" % (
        ", ".join("%.3f" % v for v in values), min(values), unit, float(np.median(values)), unit,
        max(values), unit)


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
    ours, theirs, frees = rounds(pq, with_duck)
    print("  ours parquet read %s; the frame let go in %.3f s at least" % (
        spread(ours, " s"), min(frees)), flush=True)
    if theirs:
        print("  duckdb parquet    %s, in the same rounds" % spread(theirs, " s"), flush=True)
    print("  %s" % load(), flush=True)
    csv_cpu = min(cpu(lambda: scaling.native(csv)) for _ in range(scaling.RUNS))
    pq_cpu = min(cpu(lambda: parquet.read_frame(pq)) for _ in range(scaling.RUNS))
    print("  processor time, all threads / the calling thread: csv %.3f / %.3f s, parquet "
          "%.3f / %.3f s" % (csv_cpu + pq_cpu), flush=True)
    peak_ours, peak_duck = peaks(pq, with_duck)
    print("  peak memory of a read in a fresh process: ours %.0f MB (median %.0f)%s" % (
        min(peak_ours), np.median(peak_ours),
        ", duckdb %.0f MB (median %.0f)" % (min(peak_duck), np.median(peak_duck))
        if peak_duck else ""), flush=True)
    line = "%-12s parquet: ours-csv/ours-parquet %5.2fx (goal >= 2)" % (label, t_csv / min(ours))
    if theirs:
        ratios = [a / b for a, b in zip(ours, theirs)]
        line += ", ours/duckdb by round %s (goal <= 1.3 in every round)" % spread(ratios, "x")
        line += ", peak ours/duckdb %.2fx (goal <= 1)" % (
            float(np.median(peak_ours)) / float(np.median(peak_duck)))
    else:
        line += ", peak %.0f MB" % float(np.median(peak_ours))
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
