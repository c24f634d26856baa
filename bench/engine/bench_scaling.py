#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How the engine's readers grow with the file: CSV files of about 15 MB and 150 MB (and 1.5 GB
on request) of mixed columns (ints, decimals with gaps, short and long text, booleans, dates as
text; few distinct texts), the same sizes of a text-heavy table as real exports are (13 columns:
ints, floats with gaps, a 17-digit float, 1,000 codes, 12 words, a near-unique sentence of 4-30
words with some quoted, a reference shared by a few rows, booleans, dates and timestamps as text;
about 2.4 distinct texts per row), and 150 MB of 500 columns, each read by the engine's CSV
reader into pandas' exact frame against pandas.read_csv; the same rows read from and written to
Parquet by the engine's Parquet module; each load's peak memory against the file, and the
Parquet write's peak over the frame in fresh processes. Every figure
is the minimum of three runs (the median beside it), our CSV reads and DuckDB's taken in turn in
the same rounds, with the load, each timed until its frame or table is made, and beside our CSV
read the least processor time its calling thread spent (the one making the strings, which a busy
machine's wall times hide); the ratios print last. Our reads and pandas' run with one malloc
arena, as the application's processes do. The files are generated into a temporary folder,
deleted after.

Where the optional npm package @duckdb/node-api can be required by node (NODE_PATH, or a
node_modules above the working folder), its reads and writes of the same files are timed too
and their ratios printed; it is never needed for anything else. Its CSV read is timed twice in
each round: into a table, and as a query's result read whole through the node API (every chunk
of `SELECT * FROM read_csv(...)` in hand), as a frame handed to its caller is; letting our frame
go is timed apart, after each read.

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/engine/bench_scaling.py
    QVN_BENCH_LARGE=1 ...           adds the 1.5 GB file and the growth from 150 MB to 1.5 GB
    QVN_BENCH_RUNS=N ...            runs per figure (default 3)
    QVN_BENCH_ONLY=text ...         only one table: mixed, text or wide

Our Parquet files, row groups of 122,880 rows (DuckDB's own) against groups cut for the cores
(ten to sixteen a file), large chunks read a run of pages per thread and written two pages a
piece, dictionaries for a quarter of a chunk's values distinct at most. DuckDB's read of our file
against its own copy, least of three (medians alike), load 1.3-2.1 before, 1.4-2.6 after: 15 MB
mixed (ten groups of 16,384 rows, then 2 of up to 122,880) 1.24x to 0.99x, 150 MB mixed (sixteen
of 93,750, then 13) 6.16x to 1.08x, 15 MB text-heavy (five of 16,384, then one) 0.57x to 0.94x,
150 MB text-heavy (ten of 66,000, then six) 2.77x to 0.92x. Our own, the old module and the new
in turn in the same rounds (nine rounds, load 3.1-3.3; least and median): 15 MB text-heavy read
0.014/0.015 s to 0.013/0.014 s, write 0.027/0.028 s to 0.021/0.021 s; 150 MB text-heavy read
0.055/0.065 s to 0.037/0.041 s, write 0.136/0.149 s to 0.099/0.104 s; 15 MB mixed read
0.007/0.008 s to 0.004/0.005 s, write 0.014/0.015 s to 0.010/0.010 s; 150 MB mixed read
0.015/0.016 s to 0.014/0.017 s, write 0.061/0.066 s to 0.058/0.068 s; 1.5 GB text-heavy (three
rounds, load 5; 25 groups of 262,144 rows, then 54) read 0.341/0.348 s to 0.337/0.344 s, write
1.474/1.646 s to 1.038/1.049 s. The write's peak over the frame, three fresh processes of each in
turn (load 3-6), least to greatest: 15 MB mixed 18.9-19.2 MB to 21.7-23.5 MB, 150 MB mixed
157-160 MB to 163-164 MB, 15 MB text-heavy 30-32 MB to 36-39 MB, 150 MB text-heavy 201-204 MB to
189-192 MB, 1.5 GB text-heavy 1,647-1,668 MB to 1,682-1,685 MB: each thread encodes a page of
a megabyte, where a small file's old groups had chunks smaller than a page. Not kept: groups cut
for the cores on top (DuckDB 5.8x at 150 MB mixed); a dictionary for up to half the values
distinct (the 1.5 GB file's references, two in five distinct, then read through 54 groups'
dictionaries of 49,000 entries: 0.82 s against 0.30 s, that column alone 0.51 s against 0.055 s
plain); twice as many pieces ahead as threads (150 MB text-heavy write 0.103 s against 0.123 s,
its peak 205-210 MB against 188-192 MB); a piece's first page kept as the codec made it rather
than copied (the peaks no lower: the codec's bound stays allocated).

The writer's peak brought under the old one's: the pieces held between encoding and writing at
most a quarter of the frame's bytes (a piece counted a page while encoded, then its pages'
bytes), pages kept as the codec wrote them (never cleared, cut to size in place), a dictionary's
indices two bytes, its table grown with its entries, validity read where the caller keeps it;
groups of 122,880 rows and the rest again. Five fresh processes of each of the module before
groups of 122,880 rows, the last one and this, in turn (load 2; MiB over the frame, least to
greatest): 15 MB mixed 18.6-19.2 / 22.6-24.0 / 17.6-18.5, 15 MB text-heavy 31.4-32.5 / 36.0-38.0
/ 27.1-29.6, 150 MB mixed 158.3-160.2 / 164.1-165.5 / 151.6-154.4, 150 MB text-heavy
199.8-205.0 / 192.7-194.3 / 182.5-185.9, 1.5 GB text-heavy (three each) 1,657-1,679 /
1,688-1,692 / 1,587-1,589. Writes in one process each, in turn (nine rounds, least): 15 MB mixed
0.017 / 0.011 / 0.014 s, 15 MB text-heavy 0.029 / 0.022 / 0.029 s, 150 MB mixed 0.056 / 0.064 /
0.062 s, 150 MB text-heavy 0.148 / 0.108 / 0.115 s, 1.5 GB (three, the last two) 1.10 / 1.14 s;
reads the same within their spread. DuckDB on our files: 15 MB mixed (now two groups, 122,880
and 27,120 rows) 1.01x, 240,000 rows in one even group 1.54x, in 122,880 and the rest 1.02x.
Not kept: each thread's room for a page's bytes kept from page to page (150 MB mixed peak
175-185 MiB: held while its thread waits, where freed pages served the next piece); no bound on
the pieces in flight (15 MB mixed 19.2-20.3 MiB); a bound of a sixth of the frame (17.9-18.6
MiB, its write a fifth slower); a dictionary's table grown at half full without the hashes' high
halves (150 MB mixed write 8% slower, its probes comparing bytes).

Figures the CSV reader's memory rules rest on (peak against the file; loaded machine, least and
median of the runs):
    text handed back as parsed: 150 MB of 500 numeric columns 1.85x (3.05x keeping it all)
    huge pages for the text read: 1.5 GB into memory in 0.08-0.12 s (0.24-0.34 s without)
    strings a group of blocks at a time: 1.5 GB text-heavy 1.9-2.0x (2.22x); all of a 150 MB
        file's texts at hand 3.6x, a twelfth at a time with one malloc arena 2.2x
    stripes given back as their strings are made: 15 MB text-heavy 1.94-1.99x (2.58x giving a
        block back only when all its strings were made), 150 MB 1.92x to 1.85x, 1.5 GB 1.71x
    string arenas faulted ahead: fresh pages were 40% of the string-making thread; one region
        ahead was 0.05x a 15 MB file at its peak and no faster, hence none under 32 MiB
    distinct texts compared with their place past 256 KiB of copies, eight bytes a text: 150 MB
        2.2x to 1.92-1.94x, 15 MB 3.4x to 2.6x, 1.5 GB 1.75x to 1.71x, no slower
    nothing kept per text beside its slot (24 bytes before): 15 MB 1.97-2.05x to 1.84-1.90x
    malloc_trim once a group's texts are found: 15 MB 2.06-2.14x to 1.89-1.91x where malloc keeps
        freed blocks (plain interpreter 1.85-1.93x to 1.81-1.82x); 1.5 GB 0.91 s against 0.93 s.
        From 512 MiB only once the last group's are: 1.5 GB (1 s idle before each read) 0.62-
        0.73 s against 0.74-0.77 s, the threads' work beside the string making 0.36-0.38 s
        against 0.42-0.43 s, the peak 2,636-2,688 MB to 2,641-2,655 MB; at 15 MB and 150 MB
        the peak rose 4.6 and 7.2 MB (5% and 2% of it), hence the bound
    one malloc arena: after a 150 MB read 170-180 MB beyond the frame stayed (about 12 MiB in each
        reading thread's arena; two arenas 2.4x), with one the frame alone (241-255 MB); 1.5 GB
        peak 1.93x to 1.78x; CSV 1.75-2.05 s against 1.83-2.18 s, Parquet 0.65-0.76 s against
        0.71-0.83 s
    where a 1.5 GB text-heavy read's time goes (quiet machine, 1 s idle before each read, 0.61-
        0.74 s in all): the file into memory 0.03 s, its fields 0.14-0.27 s, the strings 0.36-
        0.42 s; there the other threads finding the next group's distinct texts (2.3 processor-
        seconds in all) took 0.25 s, and the calling thread made strings for 0.25 s and waited
        on them the rest
    not kept: a text's second cache line fetched with its first (those 2.3 processor-seconds to
        2.0, the read no faster); each row's slot in the table of distinct texts fetched four or
        eight rows ahead; stripes handed to the string arenas instead of given back (no faster at
        a process's first read); the search for repeats stopped after a stretch of few, as the
        Parquet reader's is (distinct texts 0.27 s to 0.19 s, the read about 0.06 s faster), as a
        text repeated after such a stretch would then be an object of its own where pandas
        shares one
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The application and the worker keep one malloc arena for all their threads, and keep freed
# blocks of up to 32 MiB for reuse, at most 64 MiB at the heap's top (src/sdk/core/
# malloc_arenas.h): so do this interpreter and those it starts for our reads and pandas'. DuckDB
# runs as it would on its own.
DUCK_ENV = dict(os.environ)
if not (os.environ.get("MALLOC_ARENA_MAX") or os.environ.get("GLIBC_TUNABLES")) and \
        sys.argv[0].endswith(".py"):
    os.environ["MALLOC_ARENA_MAX"] = "1"
    os.environ.setdefault("MALLOC_MMAP_THRESHOLD_", str(32 << 20))
    os.environ.setdefault("MALLOC_TRIM_THRESHOLD_", str(64 << 20))
    os.environ["QVN_BENCH_DUCK_ENV"] = json.dumps(DUCK_ENV)
    os.execv(sys.executable, [sys.executable] + sys.argv)
DUCK_ENV = json.loads(os.environ.pop("QVN_BENCH_DUCK_ENV", "null")) or DUCK_ENV

import numpy as np
import pandas as pd

from quorvancore import csv_native, parquet

KWARGS = dict(sep=",", header=0, encoding="utf-8", skip_blank_lines=True)
RUNS = int(os.environ.get("QVN_BENCH_RUNS", "3"))
MB = 1_000_000


MEDIANS = {}  # each figure's median beside its minimum, by the minimum's value


def best(fn):
    """The least time of the runs of `fn`, its median kept beside. The clock stops once the
    call's result is in hand: letting it go is not timed, as DuckDB's reads are timed without
    dropping their tables."""
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        got = fn()
        times.append(time.perf_counter() - t)
        del got
    MEDIANS[min(times)] = float(np.median(times))
    return min(times)


def mm(t):
    """A figure as its minimum and median over the runs."""
    return "%.3f s (median %.3f)" % (t, MEDIANS.get(t, t))


MAIN_THREAD = []  # the processor time of the thread calling each of our CSV reads


def native(path):
    spent = time.thread_time()
    df = csv_native.read_csv(path, KWARGS)
    MAIN_THREAD.append(time.thread_time() - spent)
    if df is None:
        raise RuntimeError("the native reader handed the file back")
    return df


def mixed_chunk(rng, start, n):
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"],
                     dtype=object)
    long_words = np.array(["a longer note about row %d, with a comma" % i for i in range(2000)],
                          dtype=object)
    price = np.round(rng.uniform(-1000, 1000, n), 2)
    gap = rng.uniform(0, 1, n)
    gap[rng.random(n) < 0.1] = np.nan
    note = long_words[rng.integers(0, len(long_words), n)]
    note[rng.random(n) < 0.05] = None
    day = (np.datetime64("2020-01-01") + rng.integers(0, 2000, n).astype("timedelta64[D]"))
    return pd.DataFrame({
        "id": np.arange(start, start + n, dtype=np.int64),
        "qty": rng.integers(0, 100_000, n),
        "price": price,
        "gap": gap,
        "name": words[rng.integers(0, 8, n)],
        "note": note,
        "flag": rng.random(n) < 0.3,
        "day": day.astype(str),
    })


WORDS12 = np.array(["north", "south", "east", "west", "spring", "summer", "autumn", "winter",
                    "red", "green", "blue", "grey"], dtype=object)
CODES = np.array(["C%04d-%s" % (i, "XYZW"[i % 4]) for i in range(1000)], dtype=object)
_SYL = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "di", "gu", "ho", "be"]
VOCAB = np.array(sorted({a + b + c for a in _SYL for b in _SYL for c in _SYL[:11]}),
                 dtype=object)


def text_chunk(rng, start, n):
    """Most text cells distinct: a sentence and a timestamp per row, a reference per few rows."""
    ids = np.arange(start, start + n, dtype=np.int64)
    price = np.round(rng.uniform(-1000, 1000, n), 2)
    price[rng.random(n) < 0.1] = np.nan
    score = np.round(rng.normal(50, 15, n), 3)
    score[rng.random(n) < 0.2] = np.nan
    lengths = rng.integers(4, 31, n)
    picks = rng.integers(0, len(VOCAB), int(lengths.sum()))
    ends = np.cumsum(lengths)
    sentence = np.empty(n, dtype=object)
    comma = rng.random(n) < 0.08
    quote = rng.random(n) < 0.03
    for i in range(n):
        words = VOCAB[picks[ends[i] - lengths[i]:ends[i]]]
        if quote[i]:
            words[1] = '"%s"' % words[1]
        text = " ".join(words)
        sentence[i] = text + ", said the note" if comma[i] else text
    sentence[rng.random(n) < 0.02] = None
    day = np.datetime64("2020-01-01") + rng.integers(0, 2000, n).astype("timedelta64[D]")
    stamp = np.datetime64("2019-01-01T00:00:00") + rng.integers(0, 200_000_000, n).astype(
        "timedelta64[s]")
    return pd.DataFrame({
        "id": ids,
        "qty": rng.integers(0, 100_000, n),
        "price": price,
        "ratio": rng.uniform(0, 1000, n),  # unrounded: 17 significant digits in the text
        "score": score,
        "code": CODES[rng.integers(0, len(CODES), n)],
        "word": WORDS12[rng.integers(0, len(WORDS12), n)],
        "sentence": sentence,
        "ref": np.char.add("ref-", (ids * 2 // 5).astype(str)).astype(object),
        "flag": rng.random(n) < 0.3,
        "paid": rng.random(n) < 0.8,
        "day": day.astype(str),
        "stamp": np.char.replace(stamp.astype(str), "T", " ").astype(object),
    })


def wide_chunk(rng, start, n):
    cols = {"id": np.arange(start, start + n, dtype=np.int64)}
    for j in range(499):
        if j % 5 == 4:
            cols["f%d" % j] = np.round(rng.normal(size=n), 3)
        else:
            cols["c%d" % j] = rng.integers(0, 1000, n)
    return pd.DataFrame(cols)


def write_csv(path, make, target_bytes):
    rng = np.random.default_rng(7)
    chunk = {wide_chunk: 5_000, text_chunk: 20_000}.get(make, 50_000)
    rows = 0
    with open(path, "w", newline="") as f:
        first = True
        while f.tell() < target_bytes:
            make(rng, rows, chunk).to_csv(f, index=False, header=first)
            first = False
            rows += chunk
    return rows


def peak_kb(before, code, *args):
    """The peak memory of `code` in a fresh interpreter (given `args`), in kB over what the
    process held once `before` ran."""
    script = (
        "import sys\n"
        "from quorvancore import csv_native, parquet\n"
        "import pandas as pd\n"
        "kw = %r\n"
        "%s\n"
        "def kb(key):\n"
        "    for line in open('/proc/self/status'):\n"
        "        if line.startswith(key):\n"
        "            return int(line.split()[1])\n"
        "open('/proc/self/clear_refs', 'w').write('5')\n"  # the peak starts again from here
        "base = kb('VmRSS:')\n"
        "%s\n"
        "print(kb('VmHWM:') - base)\n" % (KWARGS, before, code))
    out = subprocess.run([sys.executable, "-c", script] + list(args), check=True,
                         capture_output=True, text=True).stdout
    return int(out.split()[-1])


def peak_ratio(path, code):
    """The peak memory of one load in a fresh interpreter, over the file's size."""
    return peak_kb("", "df = %s" % code, path) * 1024 / os.path.getsize(path)


def write_peak(path):
    """The peak memory of one Parquet write of the CSV file's frame in a fresh interpreter, in
    MB over what the process held with the frame read."""
    out = path + ".peak.parquet"
    got = peak_kb("df = csv_native.read_csv(sys.argv[1], kw)",
                  "parquet.write_frame(df, sys.argv[2])", path, out)
    os.remove(out)
    return got * 1024 / MB


DUCK_JS = r"""
const { DuckDBInstance } = require('@duckdb/node-api');
(async () => {
  const [what, path, out, runs] = process.argv.slice(1);
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  const times = [];
  for (let i = 0; i < Number(runs); ++i) {
    await con.run('DROP TABLE IF EXISTS t');
    let sql = what === 'csv' ? `CREATE TABLE t AS SELECT * FROM read_csv('${path}')`
                             : `CREATE TABLE t AS SELECT * FROM read_parquet('${path}')`;
    if (what === 'write')
      await con.run(`CREATE TABLE t AS SELECT * FROM read_parquet('${path}')`);
    let result = null;
    const t0 = performance.now();
    if (what === 'write')
      await con.run(`COPY t TO '${out}' (FORMAT parquet, COMPRESSION snappy)`);
    else if (what === 'result')
      result = await con.runAndReadAll(`SELECT * FROM read_csv('${path}')`);
    else
      await con.run(sql);
    times.push((performance.now() - t0) / 1000);
    if (result && result.currentRowCount === 0)
      throw new Error('an empty result');
    result = null;
  }
  console.log(JSON.stringify(times));
})();
"""


def duckdb_found():
    if not shutil.which("node"):
        return False
    probe = subprocess.run(["node", "-e", "require.resolve('@duckdb/node-api')"],
                           capture_output=True, env=DUCK_ENV)
    return probe.returncode == 0


def duck(what, path, out="", runs=RUNS):
    got = subprocess.run(["node", "-e", DUCK_JS, what, path, out, str(runs)], check=True,
                         capture_output=True, text=True, env=DUCK_ENV).stdout
    times = json.loads(got.strip().splitlines()[-1])
    MEDIANS[min(times)] = float(np.median(times))
    return min(times)


def in_turn(fns):
    """Each of `fns` once a round, in turn, so that all see the same load: the minimum of each
    (its median kept beside)."""
    times = [[] for _ in fns]
    for _ in range(RUNS):
        for fn, got in zip(fns, times):
            got.append(fn())
    for got in times:
        MEDIANS[min(got)] = float(np.median(got))
    return [min(got) for got in times]


def timed(fn):
    """The time of one call until its result is in hand; letting it go is not timed."""
    t = time.perf_counter()
    got = fn()
    spent = time.perf_counter() - t
    del got
    return spent


LET_GO = []  # the time letting each of our CSV reads' frames go took


def read_and_let_go(path):
    """One of our CSV reads: its time until the frame is in hand; letting it go timed apart."""
    t = time.perf_counter()
    got = native(path)
    spent = time.perf_counter() - t
    t = time.perf_counter()
    del got
    LET_GO.append(time.perf_counter() - t)
    return spent


def side_by_side(path):
    """Our CSV read and DuckDB's into a table and as a result in the same rounds, one of each a
    round, so that all see the same load: (ours, DuckDB's table, DuckDB's result), each the
    minimum with its median kept."""
    ours, table, result = [], [], []
    for _ in range(RUNS):
        ours.append(read_and_let_go(path))
        table.append(duck("csv", path, runs=1))
        result.append(duck("result", path, runs=1))
    for times in (ours, table, result):
        MEDIANS[min(times)] = float(np.median(times))
    return min(ours), min(table), min(result)


def bench_file(tmp, label, make, size, with_duck, lines):
    path = os.path.join(tmp, "%s.csv" % label)
    rows = write_csv(path, make, size)
    mb = os.path.getsize(path) / MB
    print("%s: %d rows, %.0f MB" % (label, rows, mb), flush=True)
    if size <= 200 * MB:
        pd.testing.assert_frame_equal(native(path), pd.read_csv(path, **KWARGS),
                                      check_exact=True)
    del MAIN_THREAD[:], LET_GO[:]
    if with_duck:
        t_ours, t_duck, t_result = side_by_side(path)
    else:
        ours = [read_and_let_go(path) for _ in range(RUNS)]
        t_ours = min(ours)
        MEDIANS[t_ours] = float(np.median(ours))
    t_main = min(MAIN_THREAD)
    t_let_go = min(LET_GO)
    MEDIANS[t_let_go] = float(np.median(LET_GO))
    t_pandas = best(lambda: pd.read_csv(path, **KWARGS))
    mem = peak_ratio(path, "csv_native.read_csv(sys.argv[1], kw)")
    print("  csv: ours %s (%.0f MB/s; the calling thread's processor time %.3f s; letting the "
          "frame go %s), pandas.read_csv %s, peak memory %.2fx the file, load %.1f"
          % (mm(t_ours), mb / t_ours, t_main, mm(t_let_go), mm(t_pandas), mem,
             os.getloadavg()[0]), flush=True)
    figures = {"mb": mb, "csv": t_ours, "pandas": t_pandas, "mem": mem}
    line = "%-14s csv: pandas/ours %5.2fx" % (label, t_pandas / t_ours)
    if with_duck:
        figures.update(duck_csv=t_duck, duck_result=t_result)
        print("  csv: duckdb into a table %s, as a result read whole %s, in the same rounds, "
              "load %.1f" % (mm(t_duck), mm(t_result), os.getloadavg()[0]), flush=True)
        line += ", ours/duckdb's table %5.2fx (goal at most 1.0x), ours/duckdb's result %5.2fx " \
                "(goal at most 1.5x)" % (t_ours / t_duck, t_ours / t_result)
    line += ", peak memory %.2fx" % mem
    lines.append(line)
    if make is not wide_chunk:
        df = native(path)
        pq = os.path.join(tmp, "%s.parquet" % label)
        out = os.path.join(tmp, "%s.out.parquet" % label)
        t_write = best(lambda: parquet.write_frame(df, pq))
        back, _ = parquet.read_frame(pq)
        pd.testing.assert_frame_equal(back, df, check_exact=True)
        del back, df
        groups = [r for r, _ in parquet.metadata(pq)["row_groups"]]
        if with_duck:
            # DuckDB's copy, then our read, DuckDB's of our file and of its own in the same
            # rounds.
            figures["duck_write"] = duck("write", pq, out)
            t_read, figures["duck_read"], figures["duck_own"] = in_turn([
                lambda: timed(lambda: parquet.read_frame(pq)),
                lambda: duck("parquet", pq, runs=1), lambda: duck("parquet", out, runs=1)])
        else:
            t_read = best(lambda: parquet.read_frame(pq))
        peaks = [write_peak(path) for _ in range(RUNS)]
        print("  parquet: %d row groups of up to %d rows; read %s, write %s, the write's peak "
              "%.0f MB over the frame (median %.0f)" % (
                  len(groups), max(groups), mm(t_read), mm(t_write), min(peaks),
                  float(np.median(peaks))), flush=True)
        figures.update(pq_read=t_read, pq_write=t_write)
        line = "%-14s parquet: csv/read %5.2fx" % (label, t_ours / t_read)
        if with_duck:
            print("  parquet: duckdb read of ours %s, of its own copy %s, write %s, load %.1f" % (
                mm(figures["duck_read"]), mm(figures["duck_own"]), mm(figures["duck_write"]),
                os.getloadavg()[0]), flush=True)
            line += (", read ours/duckdb %5.2fx, duckdb on ours/on its own %5.2fx (goal at "
                     "most 1.2x), write ours/duckdb %5.2fx" % (
                         t_read / figures["duck_read"], figures["duck_read"] / figures["duck_own"],
                         t_write / figures["duck_write"]))
        lines.append(line)
        os.remove(pq)
        if os.path.exists(out):
            os.remove(out)
    os.remove(path)
    return figures


def main():
    large = os.environ.get("QVN_BENCH_LARGE", "") not in ("", "0")
    with_duck = duckdb_found()
    print("%d threads; DuckDB %s" % (os.cpu_count(),
                                     "found" if with_duck else "not found (no DuckDB ratios)"))
    lines = []
    sizes = [("15 MB", 15), ("150 MB", 150)] + ([("1.5 GB", 1500)] if large else [])
    only = os.environ.get("QVN_BENCH_ONLY", "")  # mixed, text or wide; all by default
    tables = [(kind, make) for kind, make in
              (("mixed", mixed_chunk), ("text", text_chunk)) if only in ("", kind)]
    got = {}
    with tempfile.TemporaryDirectory() as tmp:
        for kind, make in tables:
            for label, size in sizes:
                got[kind, label] = bench_file(tmp, "%s %s" % (kind, label), make, size * MB,
                                              with_duck, lines)
        if only in ("", "wide"):
            bench_file(tmp, "wide 150 MB", wide_chunk, 150 * MB, with_duck, lines)
    print()
    for line in lines:
        print(line)
    if large:
        for kind, _ in tables:
            small, big = got[kind, "150 MB"], got[kind, "1.5 GB"]
            rows = big["mb"] / small["mb"]
            print("%s growth 150 MB -> 1.5 GB (%.1fx the bytes): csv %.1fx, parquet read %.1fx, "
                  "write %.1fx (goal: csv at most 11x)" % (
                      kind, rows, big["csv"] / small["csv"], big["pq_read"] / small["pq_read"],
                      big["pq_write"] / small["pq_write"]))
    else:
        print("growth 150 MB -> 1.5 GB: not measured (QVN_BENCH_LARGE=1 adds the 1.5 GB file)")


if __name__ == "__main__":
    main()
