# SPDX-License-Identifier: GPL-3.0-or-later
"""The "DASK" engine of a worker process: the worksheet's frame as a dask.dataframe on the
worker's own cluster (its scheduler address in QVN_DASK_SCHEDULER), or else on a
distributed.LocalCluster of separate processes, run by the same step generators as pandas.

Steps that work row by row run their pandas code on each partition; sorts and group-bys run
their generated code on the dask frame itself. A step dask.dataframe cannot run is an error
naming the step, never a quiet pandas run on the whole data.
"""

import multiprocessing
import os
import threading

import pandas as pd

from . import exprlang, runtime, sources, stepgen

# With Debian's dask/distributed 2022.12 a thread-based cluster fails every task, and the
# dashboard needs bokeh, which Debian 12 lacks.
_CLUSTER_OPTIONS = dict(processes=True, threads_per_worker=1, dashboard_address=None)
_PER_PARTITION = {"RUN_FILTER", "RUN_FORMULA", "DELETE_COLUMNS", "RENAME_COLUMN",
                  "RENAME_COLUMNS", "CHANGE_COLUMN_TYPE", "UPDATE_VALUES"}
_WHOLE_FRAME = {"SORT", "GROUP_BY"}
SCHEDULER_ENV = "QVN_DASK_SCHEDULER"
# The worker starts its cluster just before the service listens; its workers may still be
# coming up when the first worksheet loads.
_CONNECT_TIMEOUT = "60s"

_lock = threading.Lock()
_client = None
_cluster = None
_frames = {}


class DaskStepError(Exception):
    """A step the Dask engine cannot run; the text names the step."""


def _ensure_cluster(n_workers):
    global _client, _cluster
    with _lock:
        if _client is not None:
            return _client
        from distributed import Client, LocalCluster
        address = os.environ.get(SCHEDULER_ENV, "")
        if address:
            _client = Client(address, timeout=_CONNECT_TIMEOUT)
            return _client
        # Inside an embedded interpreter sys.executable is the host program: the cluster's
        # processes must start Debian's interpreter, with this package importable.
        multiprocessing.set_executable("/usr/bin/python3")
        pkg_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        paths = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
        if pkg_root not in paths:
            os.environ["PYTHONPATH"] = os.pathsep.join([pkg_root] + paths)
        _cluster = LocalCluster(n_workers=n_workers, **_CLUSTER_OPTIONS)
        _client = Client(_cluster)
        return _client


def cluster_pids():
    """The OS process ids of the cluster's worker processes (empty when none runs)."""
    if _client is None:
        return []
    return sorted(int(p) for p in _client.run(os.getpid).values())


def shutdown():
    global _client, _cluster
    with _lock:
        if _client is not None:
            _client.close()
        if _cluster is not None:  # None on the worker's own cluster, which outlives us
            _cluster.close()
        _client = _cluster = None


def load(key, path, n_workers=2):
    """Reads the file as the pandas engine does and spreads it over the cluster."""
    import dask.dataframe as dd
    _ensure_cluster(n_workers)
    df, meta = sources.read_file(path, "ALL", None)
    _frames[key] = {"df": dd.from_pandas(df, npartitions=max(1, n_workers)), "original": None}
    _frames[key]["original"] = _frames[key]["df"]
    return meta


def _code_of(step, columns):
    frag = stepgen.generate(step, columns)
    ns = dict(vars(runtime))
    exec(compile(frag.function_source("qvn_step"), "<qvn_step>", "exec"), ns)
    return ns["qvn_step"]


def _on_partition(part, step_dict):
    step = stepgen.as_step(step_dict)
    fn = _code_of(step, part.columns)
    ctx = runtime.QvContext(frames={}, secrets=stepgen.secrets_of(step))
    return fn(part, ctx)


def run_step(ddf, step_dict):
    step = stepgen.as_step(step_dict)
    kind = step.step_type
    try:
        if kind in _PER_PARTITION:
            for key, compile_ in (("FORMULA_EXPRESSION", exprlang.compile_formula),
                                  ("FILTER_EXPRESSION", exprlang.compile_filter)):
                text = step.step_params.get(key)
                if text and getattr(compile_(text, list(ddf.columns)), "uses_whole_column", False):
                    raise DaskStepError("needs whole columns, which the Dask engine splits")
            return ddf.map_partitions(_on_partition, step_dict)
        if kind in _WHOLE_FRAME:
            fn = _code_of(step, ddf.columns)
            return fn(ddf, runtime.QvContext(frames={}, secrets={}))
        raise DaskStepError("dask.dataframe has no such operation")
    except DaskStepError as e:
        raise DaskStepError("The step %s is not available on the Dask engine: %s" % (kind, e))
    except Exception as e:  # what dask refuses, worded with the step's name
        raise DaskStepError("The step %s is not available on the Dask engine: %s: %s"
                            % (kind, type(e).__name__, e))


def _plain_index(df):
    if not isinstance(df.index, pd.RangeIndex) and df.index.equals(pd.RangeIndex(len(df))):
        df = df.reset_index(drop=True)
    return df


def run_steps(key, step_dicts, reset_steps=False):
    """The computed frame after all steps; the dask frame changes only when all of them ran."""
    entry = _frames.get(key)
    if entry is None:
        raise DaskStepError("No worksheet is loaded on the Dask engine")
    ddf = entry["original"] if reset_steps else entry["df"]
    for d in step_dicts:
        if d.get("step_type") == "LOAD":
            continue
        ddf = run_step(ddf, d)
    try:
        out = ddf.compute()
    except DaskStepError:
        raise
    except Exception as e:
        raise DaskStepError("The steps could not run on the Dask engine: %s: %s"
                            % (type(e).__name__, e))
    entry["df"] = ddf
    return _plain_index(out)


def drop(key):
    _frames.pop(key, None)


__all__ = ["load", "run_steps", "run_step", "cluster_pids", "shutdown", "drop", "DaskStepError"]
