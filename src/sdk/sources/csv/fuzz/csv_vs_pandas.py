#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The native CSV reader against pandas.read_csv, on mutations of the fuzz seeds: wherever the
native reader does not hand a file back, its frame must be pandas' to the bit. (The native
reader's ways of reading against each other are fuzz_csv_reader's job; pandas cannot be called
from a libFuzzer target built with the sanitizers, so this runs apart, on a normal build.)

    PYTHONPATH=<build>/bin/python /usr/bin/python3 csv_vs_pandas.py [--seconds N] [--seed S]
        [--finds DIR]

Each difference is written to DIR (default: ./csv-finds) with the options it was read with."""
import argparse
import json
import os
import random
import sys
import tempfile
import time
import warnings

import pandas as pd

from quorvancore import csv_native

warnings.simplefilter("ignore")
HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "seeds", "fuzz_csv_reader")
PIECES = [b",", b"\n", b"\r\n", b'"', b" ", b"\t", b"1", b"-2", b"3.5", b"1e5", b"NA", b"nan",
          b"True", b"false", b"", b"x", b"\xc3\xa9", b"  y ", b"#N/A", b"0x10", b"1,5"]
OPTIONS = [{}, {"sep": ";"}, {"sep": "\t"}, {"header": None}, {"decimal": ","},
           {"skiprows": 1}, {"nrows": 3}, {"encoding": "latin-1"}, {"encoding": "utf-8-sig"}]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        op = rng.random()
        pos = rng.randint(0, len(data))
        if op < 0.4:
            data[pos:pos] = rng.choice(PIECES)
        elif op < 0.6 and data:
            del data[pos:pos + rng.randint(1, 4)]
        elif op < 0.8 and data:
            data[min(pos, len(data) - 1)] = rng.randrange(256)
        elif len(data) < 1 << 17:
            # a line repeated, so blocks of rows and their joins are reached
            start = data.rfind(b"\n", 0, pos) + 1
            stop = data.find(b"\n", pos)
            line = bytes(data[start:stop + 1 if stop >= 0 else len(data)])
            data[start:start] = line * rng.choice([2, 10, 600])
    return bytes(data)


def compare(path, kwargs):
    try:
        ours = csv_native.read_csv(path, dict(kwargs))
    except csv_native.LineTooLong:
        return None
    if ours is None:
        return None
    try:
        theirs = pd.read_csv(path, **kwargs)
    except Exception as e:  # pandas refuses what we read: a difference too
        return "pandas refused it (%s: %s)" % (type(e).__name__, str(e)[:200])
    try:
        pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
    except AssertionError as e:
        return str(e)[:500]
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--finds", default="csv-finds")
    args = ap.parse_args()
    if not csv_native.available():
        sys.exit("csv_vs_pandas: the native reader is not built on PYTHONPATH")
    seeds = []
    for name in sorted(os.listdir(SEEDS)):
        with open(os.path.join(SEEDS, name), "rb") as f:
            seeds.append(f.read()[2:])  # the target's option bytes off
    rng = random.Random(args.seed)
    tried = found = 0
    end = time.monotonic() + args.seconds
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "t.csv")
        while time.monotonic() < end:
            data = mutate(rng, rng.choice(seeds))
            kwargs = dict(sep=",", header=0, encoding="utf-8", skip_blank_lines=True)
            kwargs.update(rng.choice(OPTIONS))
            with open(path, "wb") as f:
                f.write(data)
            tried += 1
            why = compare(path, kwargs)
            if why is None:
                continue
            found += 1
            os.makedirs(args.finds, exist_ok=True)
            stem = os.path.join(args.finds, "find-%d" % found)
            with open(stem + ".csv", "wb") as f:
                f.write(data)
            with open(stem + ".json", "w") as f:
                json.dump({"options": kwargs, "difference": why}, f, indent=1)
    print("csv_vs_pandas: %d files in %ds, %d differences" % (tried, args.seconds, found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
