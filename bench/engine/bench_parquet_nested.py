#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Nested Parquet columns against flat ones of the same rows: 1,000,000 rows (QVN_BENCH_ROWS)
of a list [i, i+1, i+2, NULL], and of a struct {'a': i, 'b': [str(i)]}, each beside a flat
file of the same values in columns of their own (four numbers; a number and a text). The files
are laid out as DuckDB writes such columns (three-level lists, optional elements, row groups of
122,880 rows), built here byte by byte. Each read's time is the minimum of three runs (the
median beside it) until its frame is in hand, and its peak memory is taken in a fresh
interpreter (VmHWM over VmRSS before the read); the ratios nested/flat print last (goal: at
most 3x). Where node can require the npm package @duckdb/node-api, DuckDB's read of each file
is timed too (bench_scaling's way).

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/engine/bench_parquet_nested.py

As measured on 15 threads under other builds' load (load average about 6; the native cells
before this and after, the same round; minimum of three, peak):
    list           0.071 s, 248 MB   before: 0.132 s, 247 MB   (before native cells: 13.3 s)
    list's flat    0.007 s,  50 MB
    struct         0.114 s, 431 MB   before: 0.269 s, 434 MB   (before native cells: 10.5 s)
    struct's flat  0.013 s, 161 MB
    nested/flat: list 10x time, 5.0x peak; struct 8.7x time, 2.7x peak (before: 20x and 18x
    time). At load 11 to 14 the nested reads hold (list 0.074 to 0.079 s, struct 0.12 to
    0.13 s) while the flat ones swing (0.008 to 0.034 s), and the ratios with them. DuckDB was
    not installed where these were taken.
The goal of 3x is out of reach with an object per value: the flat reads make none, and 3x the
list's flat read (0.021 s) is below what making its cells' million lists and three million
ints alone takes on one thread, in a bare loop with the same arenas faulted in ahead (0.028 s;
the interpreter makes objects one at a time, under its lock). The struct's dicts, ints and lists
alone take 0.052 s (its million texts made already), its texts about 0.03 s more in the reader.
What is left above that: reading the levels (0.010 s), planning the cells from them on the
read's threads (0.007 s), and making the objects in order from the plan. The young collections
that traversed every new cell (0.056 s for the list's, 0.14 s for the struct's) no longer run:
the cells go straight to the collector's oldest generation.
"""
import os
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "sdk", "sources", "parquet"))
import bench_scaling as scaling  # noqa: E402
import pqbuild as b  # noqa: E402
from quorvancore import parquet  # noqa: E402

ROWS = int(os.environ.get("QVN_BENCH_ROWS", "1000000"))
GROUP = 122_880


def packed(levels, bw):
    """Levels as one bit-packed run of the hybrid encoding, with its v1 length."""
    levels = np.asarray(levels, dtype=np.uint32)
    pad = -len(levels) % 8
    levels = np.concatenate([levels, np.zeros(pad, np.uint32)])
    bits = ((levels[:, None] >> np.arange(bw, dtype=np.uint32)) & 1).astype(np.uint8).ravel()
    body = b.uleb((len(levels) // 8) << 1 | 1) + np.packbits(bits, bitorder="little").tobytes()
    return b.levels_v1(body)


def texts(values):
    """Plain byte arrays: each value after its length."""
    return b"".join(len(v).to_bytes(4, "little") + v for v in values)


def groups(rows):
    return [(s, min(rows, s + GROUP)) for s in range(0, rows, GROUP)]


def list_file(rows):
    schema = b.top(b.group("l", [b.group("list", [b.leaf("element", "INT32", "OPTIONAL")],
                                         rep="REPEATED")], converted="LIST"))
    out = []
    for s, e in groups(rows):
        n = e - s
        i = np.arange(s, e, dtype=np.int32)
        values = np.stack([i, i + 1, i + 2], axis=1).ravel().astype("<i4").tobytes()
        reps = np.tile(np.array([0, 1, 1, 1]), n)
        defs = np.tile(np.array([3, 3, 3, 2]), n)
        page = b.data_page(packed(reps, 1) + packed(defs, 2) + values, 4 * n)
        out.append((n, [b.Column(["l", "list", "element"], "INT32", [page], 4 * n)]))
    return b.build(schema, out)


def struct_file(rows):
    schema = b.top(b.group("s", [b.leaf("a", "INT32", "OPTIONAL"),
                                 b.group("b", [b.group("list", [
                                     b.leaf("element", "BYTE_ARRAY", "OPTIONAL",
                                            converted="UTF8")], rep="REPEATED")],
                                         converted="LIST")]))
    out = []
    for s, e in groups(rows):
        n = e - s
        i = np.arange(s, e, dtype=np.int32)
        a = b.data_page(packed(np.full(n, 2), 2) + i.astype("<i4").tobytes(), n)
        words = [str(x).encode() for x in range(s, e)]
        el = b.data_page(packed(np.zeros(n), 1) + packed(np.full(n, 4), 3) + texts(words), n)
        out.append((n, [b.Column(["s", "a"], "INT32", [a], n),
                        b.Column(["s", "b", "list", "element"], "BYTE_ARRAY", [el], n)]))
    return b.build(schema, out)


def flat_file(rows, kinds):
    """Optional columns c0.. of the given kinds ("int", "null", "text"), the same values."""
    schema = b.top(*[b.leaf("c%d" % k, "BYTE_ARRAY" if kind == "text" else "INT32", "OPTIONAL",
                            **({"converted": "UTF8"} if kind == "text" else {}))
                     for k, kind in enumerate(kinds)])
    out = []
    for s, e in groups(rows):
        n = e - s
        cols = []
        for k, kind in enumerate(kinds):
            ptype = "BYTE_ARRAY" if kind == "text" else "INT32"
            if kind == "null":
                page = b.data_page(packed(np.zeros(n), 1), n)
            elif kind == "text":
                page = b.data_page(packed(np.ones(n), 1) +
                                   texts([str(x).encode() for x in range(s, e)]), n)
            else:
                page = b.data_page(packed(np.ones(n), 1) +
                                   (np.arange(s, e, dtype=np.int32) + k).astype("<i4").tobytes(), n)
            cols.append(b.Column("c%d" % k, ptype, [page], n))
        out.append((n, cols))
    return b.build(schema, out)


def timed(path):
    times = []
    for _ in range(scaling.RUNS):
        t = time.perf_counter()
        got = parquet.read_frame(path)
        times.append(time.perf_counter() - t)
        del got
    return min(times), float(np.median(times))


def peak_mb(path):
    ratio = scaling.peak_ratio(path, "parquet.read_frame(sys.argv[1])")
    return ratio * os.path.getsize(path) / 2**20


def main():
    with_duck = scaling.duckdb_found()
    print("%d rows; DuckDB %s" % (ROWS, "found" if with_duck else "not found"), flush=True)
    figures = {}
    with tempfile.TemporaryDirectory() as tmp:
        files = [("list", list_file(ROWS)),
                 ("list's flat", flat_file(ROWS, ["int"] * 3 + ["null"])),
                 ("struct", struct_file(ROWS)),
                 ("struct's flat", flat_file(ROWS, ["int", "text"]))]
        for label, data in files:
            path = os.path.join(tmp, label.replace("'", "").replace(" ", "_") + ".parquet")
            with open(path, "wb") as fh:
                fh.write(data)
            t, median = timed(path)
            peak = peak_mb(path)
            figures[label] = (t, peak)
            line = "%-14s %6.1f MB file: read %.3f s (median %.3f s), peak %.0f MB" % (
                label, len(data) / 1e6, t, median, peak)
            if with_duck:
                line += ", duckdb %.3f s" % scaling.duck("parquet", path)
            print(line, flush=True)
    for nested in ("list", "struct"):
        (t, peak), (ft, fpeak) = figures[nested], figures[nested + "'s flat"]
        print("%s/flat: time %.2fx, peak %.2fx" % (nested, t / ft, peak / fpeak))


if __name__ == "__main__":
    main()
