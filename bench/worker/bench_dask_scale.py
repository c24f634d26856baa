#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A CSV file ten times the engine process's memory budget loaded, filtered, grouped and
exported through the Dask engine on a local cluster of separate processes, against the pandas
engine on a file a tenth that size, which fits. Each engine runs in a process of its own, the
two one after the other in every round; the figures are the least of the rounds (other work on
a shared machine only ever slows a run): each engine's time per gigabyte and its process's peak
resident memory against its file (goal for the Dask engine: 0.1 or less); the ratio of the
times per gigabyte prints last (goal 1.5 or less).

    PYTHONPATH=<build>/bin/python /usr/bin/python3 bench/worker/bench_dask_scale.py \
        [MB] [workers] [rounds]

As measured (2 GB CSV, 2 cluster workers, least of three rounds): 11.5 s per GB against 12.1 to
13.3 s for the pandas engine on its 209 MB file (ratio about 0.9); the engine process peaked at
117 MB, 0.057 of the file. Two task threads per worker, and pandas' parser on several threads,
were tried and left out.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

MB = 1024 * 1024


def make_file(path, size):
    """Written by a child process, so this one's peak memory holds none of it."""
    import numpy as np
    import pandas as pd
    rng = np.random.default_rng(5)
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"],
                     dtype=object)
    first, n = True, 0
    with open(path, "w") as f:
        while f.tell() < size:
            rows = 200_000
            price = np.round(rng.uniform(0, 1000, rows), 2).astype(object)
            price[rng.random(rows) < 0.05] = ""
            part = pd.DataFrame({"id": np.arange(n, n + rows),
                                 "qty": rng.integers(0, 1000, rows),
                                 "price": price, "name": words[rng.integers(0, 8, rows)],
                                 "note": np.where(rng.random(rows) < 0.01, "two\nlines", "one")})
            part.to_csv(f, index=False, header=first)
            first, n = False, n + rows


def peak_rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


STEPS = [
    {"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[qty] > 300"}},
    {"step_type": "GROUP_BY", "step_params": {
        "COLUMN_LIST": ["name"],
        "GROUP_BY_AGG_DICT": [["price", ["sum", "max"]], ["qty", ["count"]]]}},
]


def run_dask(path, out, workers):
    from quorvancore import dask_engine as de
    de._ensure_cluster(workers)
    start = time.perf_counter()
    de.load("bench", path, workers)
    de.run_steps("bench", STEPS, size=100)
    de.export("bench", out, "csv")
    took = time.perf_counter() - start
    de.shutdown()
    return took


def run_pandas(path, out):
    from quorvancore import sources, steprun
    start = time.perf_counter()
    df, _ = sources.read_file(path, "ALL", None)
    df, results = steprun.run_step_list(df, STEPS)
    assert all(r["ok"] for r in results), results
    sources.write_csv(df, out)
    return time.perf_counter() - start


def _child(kind, *args, env=None):
    """(seconds, peak resident bytes) of one engine's run in a process of its own."""
    got = subprocess.run([sys.executable, __file__, kind] + [str(a) for a in args],
                         check=True, stdout=subprocess.PIPE, text=True, env=env)
    last = json.loads(got.stdout.strip().splitlines()[-1])
    return last["seconds"], last["peak"]


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--make":
        make_file(sys.argv[2], int(sys.argv[3]))
        return
    if len(sys.argv) > 1 and sys.argv[1] in ("--dask", "--pandas"):
        if sys.argv[1] == "--dask":
            took = run_dask(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        else:
            took = run_pandas(sys.argv[2], sys.argv[3])
        print(json.dumps({"seconds": took, "peak": peak_rss()}))
        return
    size = int(sys.argv[1]) * MB if len(sys.argv) > 1 else 2048 * MB
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory() as tmp:
        big = os.path.join(tmp, "big.csv")
        small = os.path.join(tmp, "small.csv")
        subprocess.run([sys.executable, __file__, "--make", big, str(size)], check=True)
        subprocess.run([sys.executable, __file__, "--make", small, str(size // 10)], check=True)
        big_size, small_size = os.path.getsize(big), os.path.getsize(small)
        # The engine's budget: a tenth of the big file, which the pandas engine then refuses.
        budget = dict(os.environ, QVN_ENGINE_MEMORY_LIMIT=str(big_size // 10))
        os.environ["QVN_ENGINE_MEMORY_LIMIT"] = budget["QVN_ENGINE_MEMORY_LIMIT"]
        from quorvancore import sources
        try:
            sources.check_memory(big_size)
            refused = "read"
        except sources.SourceError:
            refused = "refused"
        del os.environ["QVN_ENGINE_MEMORY_LIMIT"]
        print("file %.0f MB, engine memory budget %.0f MB (the pandas engine: %s)"
              % (big_size / MB, big_size / 10 / MB, refused))
        gb_big, gb_small = big_size / (1024 * MB), small_size / (1024 * MB)
        dask_runs, pandas_runs = [], []
        for r in range(rounds):
            dask_runs.append(_child("--dask", big, os.path.join(tmp, "out-dask.csv"), workers,
                                    env=budget))
            pandas_runs.append(_child("--pandas", small, os.path.join(tmp, "out-pandas.csv")))
            print("round %d: dask %.1f s, pandas %.1f s"
                  % (r + 1, dask_runs[-1][0], pandas_runs[-1][0]), flush=True)
        t_dask = min(t for t, _p in dask_runs)
        t_pandas = min(t for t, _p in pandas_runs)
        rss_dask = max(p for _t, p in dask_runs)
        rss_pandas = max(p for _t, p in pandas_runs)
        print("dask engine, %d workers: %.1f s, %.1f s per GB"
              % (workers, t_dask, t_dask / gb_big))
        print("pandas engine on %.0f MB: %.1f s, %.1f s per GB"
              % (small_size / MB, t_pandas, t_pandas / gb_small))
        print("dask engine process peak resident memory: %.0f MB, %.3f of its file (goal <= 0.1)"
              % (rss_dask / MB, rss_dask / big_size))
        print("pandas engine process peak resident memory: %.0f MB, %.3f of its file"
              % (rss_pandas / MB, rss_pandas / small_size))
        print("ratio (dask / pandas time per GB, least of %d rounds): %.2f"
              % (rounds, (t_dask / gb_big) / (t_pandas / gb_small)))

if __name__ == "__main__":
    main()
