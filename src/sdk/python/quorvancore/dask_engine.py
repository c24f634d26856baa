# SPDX-License-Identifier: GPL-3.0-or-later
"""The "DASK" engine of a worker process: the worksheet's frame as a dask.dataframe on the
worker's cluster (its scheduler address in QVN_DASK_SCHEDULER), or else on a
distributed.LocalCluster of separate processes, run by the same step generators as pandas.

The data never passes through this process whole: files are read block by block (CSV) or row
group by row group (Parquet) inside the cluster's tasks, objects in object storage by byte range,
and this process only ever holds a sample, counts and statistics, or one buffer of a copy.

Every step runs by the road its declaration names (steptypes.DASK_ROADS): row-by-row steps run
their pandas code on each partition; steps that learn from a whole column do so with a few rows
of the whole frame added to each partition; sorts, group-bys, time samples and joins run
through dask.dataframe's operations; a step that needs every row at once runs on the computed
frame, and is refused in a sentence when that frame cannot fit this process's memory.
"""

import logging
import multiprocessing
import os
import shutil
import tempfile
import threading

import numpy as np
import pandas as pd
from pandas.tseries.frequencies import is_superperiod

from . import exprlang, runtime, sources, steprun, steptypes
# The sources and the steps live in modules of their own; their names stay importable here.
from .dask_sources import (_COPY_BUFFER, DaskSourceError, FileStore, S3Store, _check_visible,
                           _open_parquet, _open_text, store_of)
# _fill_stats, _group_by, _join and _sort are the roads declarations name, found by name.
from .dask_steps import (DaskMemoryError, DaskStepError, DaskUserError, _as_on_pandas,
                         _fill_stats, _gapped, _group_by, _join, _need_columns, _on_partition,
                         _on_rows, _sort, _step_meta, _whole, _witnessed, _with_pos, _free)

log = logging.getLogger("quorvancore.dask")

# With Debian's dask/distributed 2022.12 a thread-based cluster fails every task, and the
# dashboard needs bokeh, which Debian 12 lacks.
_CLUSTER_OPTIONS = dict(processes=True, threads_per_worker=1, dashboard_address=None)
SCHEDULER_ENV = "QVN_DASK_SCHEDULER"
BLOCK_SIZE_ENV = "QVN_DASK_BLOCK_SIZE"
DEFAULT_BLOCK_SIZE = 64 * 1024 * 1024
DEFAULT_SAMPLE_ROWS = 10000
# The worker starts its cluster just before the service listens; its workers may still be
# coming up when the first worksheet loads.
_CONNECT_TIMEOUT = "60s"

_lock = threading.Lock()
_client = None
_cluster = None
_frames = {}


def block_size():
    try:
        n = int(os.environ.get(BLOCK_SIZE_ENV, ""))
    except ValueError:
        return DEFAULT_BLOCK_SIZE
    return n if n > 0 else DEFAULT_BLOCK_SIZE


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


# ---------------------------------------------------------------------------------------------
# Worksheets

def load(key, source, n_workers=2, block=None):
    """Opens the source on the cluster; (meta) with its row count counted there."""
    client = _ensure_cluster(n_workers)
    store = store_of(source)
    block = int(block or block_size())
    name = store.key if isinstance(store, S3Store) else store.path
    if isinstance(store, FileStore):
        if not os.path.isfile(store.path):
            raise DaskSourceError("File not found: %s" % store.path)
    try:
        # A cluster just started may still be bringing its workers up.
        client.wait_for_workers(1, timeout=_CONNECT_TIMEOUT)
    except Exception:
        raise DaskSourceError("The Dask cluster at %s has no workers to read %s"
                              % (client.scheduler.address, store.name)) from None
    _check_visible(client, store)
    try:
        if name.lower().endswith(".parquet"):
            ddf, rows = _open_parquet(client, store, block)
        elif sources.reader_for(name) is sources.READERS.get(".csv"):
            ddf, rows = _open_text(client, store, block)
        else:
            raise DaskSourceError("The Dask engine reads delimited text and Parquet files; "
                                  "%s is neither" % store.name)
    except (DaskSourceError, sources.SourceError):
        raise
    except pd.errors.ParserError as e:
        raise DaskSourceError("The file could not be read: %s: %s" % (e, store.name)) from None
    size = store.size()
    _frames[key] = {"df": ddf, "original": ddf, "rows": rows}
    return {"total_rows": rows, "total_rows_is_estimated": False,
            "total_size_in_bytes": float(size), "partitions": ddf.npartitions}


def _entry(key):
    entry = _frames.get(key)
    if entry is None:
        raise DaskStepError("No worksheet is loaded on the Dask engine")
    return entry


def frame(key):
    return _entry(key)["df"]


def _plain(df):
    # A frame numbered 0..n-1 gets a plain row index, as a fresh pandas frame has.
    if not isinstance(df.index, pd.RangeIndex) and df.index.equals(pd.RangeIndex(len(df))):
        df = df.reset_index(drop=True)
    return df


def sample(key, method="TOP", size=None, seed=0):
    """The worksheet's view: at most `size` rows taken on the cluster, never the whole frame."""
    entry = _entry(key)
    ddf = entry["df"]
    n = DEFAULT_SAMPLE_ROWS if size is None else max(0, int(size))
    method = (method or "TOP").upper()
    if method == "ALL":
        method = "TOP"
    rows = entry.get("rows")
    if method == "RANDOM":
        if rows is None:
            rows = row_count(key)
        if rows <= n:
            return _plain(ddf.compute())
        picked = ddf.sample(frac=min(1.0, 1.2 * n / rows), random_state=seed).head(
            n, npartitions=-1)
        return _plain(picked)
    if method == "BOTTOM":
        lengths = ddf.map_partitions(len).compute().tolist()
        need, first = n, len(lengths)
        while first > 0 and need > 0:
            first -= 1
            need -= lengths[first]
        parts = ddf.partitions[first:] if first < len(lengths) else ddf.partitions[-1:]
        return _plain(parts.compute().tail(n))
    return _plain(ddf.head(n, npartitions=-1))


def row_count(key):
    entry = _entry(key)
    if entry.get("rows") is None:
        entry["rows"] = int(entry["df"].map_partitions(len).compute().sum())
    return entry["rows"]


def column_stats(key):
    """Per column: count of values, of gaps, and for numbers min, max and mean, on the cluster."""
    ddf = _entry(key)["df"]
    parts = ddf.map_partitions(_partial_stats, meta=(None, object)).compute().tolist()
    out = {}
    for name in ddf.columns:
        got = [p[name] for p in parts]
        count = sum(g["count"] for g in got)
        st = {"count": count, "missing": sum(g["missing"] for g in got)}
        nums = [g for g in got if "sum" in g and g["count"]]
        if nums:
            st["min"] = min(g["min"] for g in nums)
            st["max"] = max(g["max"] for g in nums)
            st["mean"] = sum(g["sum"] for g in nums) / count if count else None
        out[str(name)] = st
    return out


def _partial_stats(df):
    out = {}
    for name in df.columns:
        s = df[name]
        d = {"count": int(s.count()), "missing": int(s.isna().sum())}
        if pd.api.types.is_numeric_dtype(s.dtype) and not pd.api.types.is_bool_dtype(s.dtype):
            if d["count"]:
                d.update(min=float(s.min()), max=float(s.max()), sum=float(s.sum()))
            else:
                d["sum"] = 0.0
        out[name] = d
    return pd.Series([out])


# ---------------------------------------------------------------------------------------------
# Time sampling: each partition sums up its own periods, then the periods are put together

# What each partition keeps per period, and how the partitions' figures combine.
_TIME_PARTS = {"sum": ["sum"], "count": ["count"], "min": ["min"], "max": ["max"],
               "mean": ["sum", "count"], "first": ["first"], "last": ["last"]}
_TIME_COMBINE = {"sum": "sum", "count": "sum", "min": "min", "max": "max", "first": "first",
                 "last": "last"}


def _dates(part, col):
    return pd.to_datetime(part[col])


def _date_span(part, col):
    d = _dates(part, col).dropna()
    return pd.Series([[d.min(), d.max()] if len(d) else None])


def _time_partial(part, date_col, col, method, rule, origin, partition_info=None):
    work = pd.DataFrame({date_col: _dates(part, date_col), col: part[col]})
    if method in ("first", "last"):
        # pandas takes a period's first and last by time, rows of one time in their order: each
        # partition's choice comes with its time and the partition's place.
        work = work[work[col].notna() & work[date_col].notna()]
        work = work.sort_values(date_col, kind="mergesort")
        work["t"] = work[date_col]
        r = work.set_index(date_col).resample(rule, origin=origin)
        out = pd.DataFrame({method: r[col].agg(method), "t": r["t"].agg(method)})
        out["part"] = partition_info["number"] if partition_info else 0
        return out
    r = work.set_index(date_col).resample(rule, origin=origin)[col]
    return pd.DataFrame({f: r.agg(f) for f in _TIME_PARTS[method]})


def _time_combine(parts, date_col, col, method, rule, origin, dtype):
    if not len(parts):
        # No dates at all: pandas gives no periods.
        return pd.DataFrame({date_col: pd.Series([], dtype="datetime64[ns]"),
                             col: pd.Series([], dtype=dtype)})
    if method in ("first", "last"):
        chosen = parts[parts["t"].notna()].sort_values(["t", "part"], kind="mergesort")
        figures = {method: chosen[method].groupby(level=0, sort=True).agg(method)}
    else:
        figures = {f: parts[f].groupby(level=0, sort=True).agg(_TIME_COMBINE[f])
                   for f in _TIME_PARTS[method]}
    # Periods no partition met lie between the ones they did: resampling once more fills them.
    if method == "mean":
        sums = figures["sum"].resample(rule, origin=origin).sum()
        counts = figures["count"].resample(rule, origin=origin).sum()
        res = sums / counts
    else:
        f = _TIME_PARTS[method][0]
        res = figures[f].resample(rule, origin=origin).agg(_TIME_COMBINE[f])
    res.index.name = date_col
    res.name = col
    if method in ("min", "max", "first", "last") and res.isna().any():
        dtype = _gapped(dtype)   # an empty period is a gap, as in pandas
    return res.astype(dtype).reset_index()


def _time_sample(ddf, step_dict, frames=None):
    p = steprun.as_step(step_dict).step_params
    date_col = p.get("TIME_SAMPLE_DATE_COL")
    col = p.get("TIME_SAMPLE_SUMMARY_COL")
    method = p.get("TIME_SAMPLE_AGG_METHOD")
    freq = p.get("TIME_SAMPLE_FREQUENCY")
    _need_columns(ddf, [date_col, col])
    # The step's own checks and code on a few rows: its refusals, and the result's types.
    small = _on_partition(ddf.head(100, npartitions=-1), {
        "step_type": "TIME_SAMPLE", "step_params": dict(p)})
    rule = runtime.qv_resample_freq(freq)
    spans = [s for s in ddf.map_partitions(_date_span, date_col, meta=(None, object))
             .compute().tolist() if s is not None]
    if not spans:
        origin = "start_day"
    else:
        first = min(s[0] for s in spans)
        last = max(s[1] for s in spans)
        # The whole span through the step's own bound on the number of periods.
        runtime.qv_time_sample(pd.DataFrame({date_col: [first, last], col: [0, 0]}),
                               date_col, col, "count", freq)
        # pandas counts periods from midnight of the first day; every partition must too.
        origin = first.normalize()
    out_type = small[col].dtype
    if method not in _TIME_PARTS:
        # Medians, spreads and counts of distinct values need all of a period's rows at once.
        first_last = (first, last) if spans else None
        return _time_grouped(ddf, date_col, col, method, rule, origin, first_last, out_type)
    if method in ("min", "max", "first", "last"):
        out_type = ddf._meta[col].dtype
    part_meta = pd.DataFrame({f: pd.Series([], dtype="float64") for f in _TIME_PARTS[method]},
                             index=pd.DatetimeIndex([], name=date_col))
    if method in ("first", "last"):
        part_meta = pd.DataFrame({method: pd.Series([], dtype=ddf._meta[col].dtype),
                                  "t": pd.Series([], dtype="datetime64[ns]"),
                                  "part": pd.Series([], dtype="int64")},
                                 index=pd.DatetimeIndex([], name=date_col))
    parts = ddf.map_partitions(_time_partial, date_col, col, method, rule, origin,
                               meta=part_meta)
    meta = pd.DataFrame({date_col: pd.Series([], dtype="datetime64[ns]"),
                         col: pd.Series([], dtype=out_type)})
    return parts.repartition(npartitions=1).map_partitions(
        _time_combine, date_col, col, method, rule, origin, out_type, meta=meta)


def _period_of(part, date_col, held, right, name):
    """Each dated row with its period's label; rows without a date belong to none."""
    labels, edges = held["labels"], held["edges"]
    d = _dates(part, date_col)
    part = part[d.notna()]
    at = edges.searchsorted(d[d.notna()].to_numpy(), side="left" if right else "right")
    return part.assign(**{name: np.asarray(labels)[at if right else at - 1]})


def _period_figures(part, pos, name, date_col, col, method, held):
    meta = held["meta"]
    if not len(part):
        return meta
    # pandas takes a period's rows by time, rows of one time in their order.
    part = part.sort_values([date_col, pos], kind="mergesort")
    return part.groupby(name)[col].agg(method).astype(meta.dtype)


def _time_fill(figures, held, date_col, col, method, dtype):
    res = figures.reindex(held["labels"])
    if method == "nunique":
        res = res.fillna(0)   # pandas counts no values in an empty period
    res = res.astype(dtype)
    res.index.name = date_col
    res.name = col
    return res.reset_index()


def _time_grouped(ddf, date_col, col, method, rule, origin, first_last, dtype):
    """Each period's rows brought into one partition in their order and summed up there."""
    if first_last is None:
        labels = pd.DatetimeIndex([])
    else:
        labels = pd.Series(0, index=pd.DatetimeIndex(list(first_last))).resample(
            rule, origin=origin).count().index
    grouper = pd.Grouper(freq=rule)
    if grouper.closed != grouper.label:
        raise DaskStepError("periods of %s are closed on one side and named by the other" % rule)
    right = grouper.closed == "right"
    edges = labels
    if right and is_superperiod(rule, "D"):
        # pandas' periods of days and longer closed on the right take in their last day whole.
        edges = labels + pd.Timedelta(days=1) - pd.Timedelta(1, "ns")
    pos = _free(ddf.columns, "__qvn_pos")
    name = _free(set(ddf.columns) | {pos}, "__qvn_period")
    placed, _rows = _with_pos(ddf[[date_col, col]], pos)
    labelled = placed.map_partitions(
        _period_of, date_col, {"labels": labels, "edges": edges}, right, name,
        meta=placed._meta.assign(**{name: np.array([], dtype="datetime64[ns]")}))
    moved = labelled.shuffle(name, npartitions=ddf.npartitions)
    fig_meta = pd.Series([], dtype=dtype, name=col, index=pd.DatetimeIndex([], name=name))
    figures = moved.map_partitions(_period_figures, pos, name, date_col, col, method,
                                   {"meta": fig_meta}, meta=fig_meta)
    meta = pd.DataFrame({date_col: pd.Series([], dtype="datetime64[ns]"),
                         col: pd.Series([], dtype=dtype)})
    return figures.repartition(npartitions=1).map_partitions(
        _time_fill, {"labels": labels}, date_col, col, method, dtype, meta=meta)


def _needs_whole_columns(step, columns):
    for key, compile_ in (("FORMULA_EXPRESSION", exprlang.compile_formula),
                          ("FILTER_EXPRESSION", exprlang.compile_filter)):
        text = step.step_params.get(key)
        if text and getattr(compile_(text, list(columns)), "uses_whole_column", False):
            return True
    return False


def run_step(ddf, step_dict, frames=None):
    step = steprun.as_step(step_dict)
    kind = step.step_type
    decl = steptypes.get(kind)
    try:
        if decl is None:
            raise DaskStepError("there is no such step type")
        # The step's parameters are checked before any of the frame is read, by the same code
        # as on the pandas engine, whose words a fault of the user's own step keeps.
        try:
            steprun.generate(step, ddf.columns)
        except Exception as e:
            raise DaskUserError("%s: %s" % (type(e).__name__, e)) from None
        road = steptypes.dask_road(decl, step.step_params)
        if road == "skip":
            return ddf
        if road == "partition" and _needs_whole_columns(step, ddf.columns):
            road = "whole"   # an expression over whole columns: statistics of every row
        if road == "partition":
            return ddf.map_partitions(_on_rows, step_dict, meta=_step_meta(ddf, step_dict))
        if road == "whole":
            return _whole(ddf, step_dict, frames)
        if road in ("distinct", "widest", "typed"):
            return _witnessed(ddf, step_dict, road)
        # The declaration names the function of this module that runs the step.
        return globals()[road](ddf, step_dict, frames)
    except (DaskMemoryError, DaskUserError):
        raise
    except DaskStepError as e:  # a step with no road on this engine
        raise DaskStepError("The step %s is not available on the Dask engine: %s" % (kind, e))
    except Exception as e:  # the step's own failure, as the pandas engine words it
        raise _as_on_pandas(e) from None


def run_steps(key, step_dicts, reset_steps=False, method="TOP", size=None, frames=None):
    """Runs the steps lazily; (sample, row count) of the result, both computed on the cluster.
    The worksheet's frame changes only when every step ran."""
    entry = _entry(key)
    ddf = entry["original"] if reset_steps else entry["df"]
    for d in step_dicts:
        if d.get("step_type") == "LOAD":
            continue
        ddf = run_step(ddf, d, frames)
    trial = {"df": ddf, "original": entry["original"], "rows": None}
    try:
        _frames[key] = trial
        if (method or "TOP").upper() in ("TOP", "ALL"):
            # The count and the first rows in one pass over the blocks.
            n = DEFAULT_SAMPLE_ROWS if size is None else max(0, int(size))
            lengths, out, held = _count_and_head(ddf, n)
            trial["rows"] = rows = int(sum(lengths))
            if held is not None:
                trial["df"] = held
            out = _plain(out)
        else:
            rows = row_count(key)
            out = sample(key, method, size)
    except DaskStepError:
        _frames[key] = entry
        raise
    except Exception as e:
        _frames[key] = entry
        raise DaskStepError("The steps could not run on the Dask engine: %s: %s"
                            % (type(e).__name__, e))
    return out, rows


def _len_and_head(part, n):
    return len(part), part.head(n)


def _first_rows(pairs, n):
    """The partitions' lengths, and every partition whole when together they hold at most n
    rows, else their first n rows (as dask's head over all partitions takes them)."""
    from dask.dataframe.core import _concat
    lengths = [k for k, _h in pairs]
    heads = [h for _k, h in pairs]
    if sum(lengths) <= n:
        return lengths, heads, True
    return lengths, [_concat(heads).head(n)], False


def _count_and_head(ddf, n):
    """(partition lengths, first n rows, the frame held here or None) in one pass. A result no
    larger than the sample is kept as its partitions, so what follows it (an export, a sample,
    statistics, more steps) does not read the source again: the pandas engine's frame stays in
    memory the same way."""
    import dask
    import dask.dataframe as dd
    from dask.dataframe.core import _concat
    pairs = [dask.delayed(_len_and_head)(p, n) for p in ddf.to_delayed()]
    lengths, heads, whole = dask.compute(dask.delayed(_first_rows)(pairs, n))[0]
    if not whole:
        return lengths, heads[0], None
    held = dd.from_delayed([dask.delayed(h) for h in heads], meta=ddf._meta,
                           divisions=ddf.divisions, verify_meta=False)
    return lengths, _concat(heads).head(n), held


def prepare(key, source, step_dicts, n_workers=2, frames=None):
    """Opens the source and lays the steps over it without running them (for an export that
    applies the steps to the whole source)."""
    load(key, source, n_workers)
    ddf = _entry(key)["df"]
    try:
        for d in step_dicts:
            if d.get("step_type") != "LOAD":
                ddf = run_step(ddf, d, frames)
    except BaseException:
        drop(key)
        raise
    _frames[key] = {"df": ddf, "original": _frames[key]["original"], "rows": None}


def compute_all(key):
    """The whole result in this process: only for callers that need it whole."""
    return _plain(_entry(key)["df"].compute())


def drop(key):
    _frames.pop(key, None)


# ---------------------------------------------------------------------------------------------
# Writing partition by partition

def _write_csv_part(df, folder, index, header):
    path = os.path.join(folder, "part-%05d.csv" % index)
    df.to_csv(path, index=False, header=header)
    return path, len(df)


def _write_parquet_part(df, folder, index):
    from . import parquet
    path = os.path.join(folder, "part-%05d.parquet" % index)
    parquet.write_frame(df, path, row_group_rows=max(1, len(df)))
    return path, len(df)


def _write_group_part(df, folder, index):
    from . import dask_parquet
    path = os.path.join(folder, "part-%05d.parquet" % index)
    dask_parquet.write_part(df, path)
    return path, len(df)


def _write_json_part(df, folder, index):
    path = os.path.join(folder, "part-%05d.json" % index)
    sources.write_json(df, path)
    return path, len(df)


def _write_pickle_part(df, folder, index):
    path = os.path.join(folder, "part-%05d.pkl" % index)
    df.to_pickle(path)
    return path, len(df)


def _parts(ddf, writer, folder, *extra):
    import dask
    tasks = [dask.delayed(writer)(part, folder, i, *(e(i) if callable(e) else e for e in extra))
             for i, part in enumerate(ddf.to_delayed())]
    return list(dask.compute(*tasks))


def _copy(paths, out):
    for p in paths:
        with open(p, "rb") as f:
            shutil.copyfileobj(f, out, _COPY_BUFFER)


def _join_json(paths, out):
    """The parts' arrays of records as one array, as pandas writes the whole frame."""
    out.write(b"[")
    first = True
    for p in paths:
        with open(p, "rb") as f:
            f.seek(0, 2)
            size = f.tell()
            if size <= 2:   # "[]": a partition without rows
                continue
            f.seek(1)
            if not first:
                out.write(b",")
            first = False
            left = size - 2
            while left > 0:
                chunk = f.read(min(_COPY_BUFFER, left))
                out.write(chunk)
                left -= len(chunk)
    out.write(b"]")


# A workbook's sheet holds at most this many rows, its header among them.
XLSX_MAX_ROWS = 1048576
XLSX_MAX_COLUMNS = 16384


def _join_xlsx(paths, out, columns):
    """The parts one at a time into a workbook written as it goes, its cells as pandas writes
    them; a text that starts with "=" stays a text."""
    import datetime
    from openpyxl import Workbook
    from openpyxl.cell import WriteOnlyCell
    from pandas.io.excel._openpyxl import OpenpyxlWriter
    from pandas.io.formats.excel import ExcelFormatter
    book = Workbook(write_only=True)
    sheet = book.create_sheet("data")
    header = True
    for p in paths:
        df = pd.read_pickle(p)
        if not len(df) and not header:
            continue
        grid = {}
        for c in ExcelFormatter(df, index=False, header=header).get_formatted_cells():
            grid.setdefault(c.row, {})[c.col] = c
        for r in sorted(grid):
            row = []
            for j in range(len(columns)):
                c = grid[r].get(j)
                cell = WriteOnlyCell(sheet, value=None)
                if c is not None:
                    val = c.val
                    fmt = None
                    if isinstance(val, (bool, np.bool_)):
                        val = bool(val)
                    elif pd.api.types.is_integer(val):
                        val = int(val)
                    elif pd.api.types.is_float(val):
                        val = float(val)
                    elif isinstance(val, datetime.datetime):
                        fmt = "YYYY-MM-DD HH:MM:SS"
                    elif isinstance(val, datetime.date):
                        fmt = "YYYY-MM-DD"
                    elif isinstance(val, datetime.timedelta):
                        val, fmt = val.total_seconds() / 86400, "0"
                    else:
                        val = str(val)
                    cell.value = val
                    if cell.data_type == "f":
                        cell.data_type = "s"
                    if fmt:
                        cell.number_format = fmt
                    if c.style:
                        for k, v in OpenpyxlWriter._convert_to_style_kwargs(c.style).items():
                            setattr(cell, k, v)
                row.append(cell)
            sheet.append(row)
        header = False
    book.save(out)


def export(key, path, kind="csv"):
    """Writes the whole result from the cluster's tasks: a folder of part files where `path`
    is a folder, else one file: CSV and JSON parts joined in partition order, Parquet with
    one row group per partition, a workbook filled a partition at a time. Returns the rows
    written."""
    client = _client
    entry = _entry(key)
    ddf = entry["df"]
    kind = kind.lower()
    as_folder = path.endswith(os.sep) or os.path.isdir(path)
    if kind not in ("csv", "parquet", "json", "xlsx"):
        raise DaskStepError("The Dask engine exports CSV, JSON, Parquet and Excel files, not %s"
                            % kind)
    if as_folder and kind not in ("csv", "parquet"):
        raise DaskStepError("A folder of part files is written as CSV or Parquet, not %s" % kind)
    if kind == "xlsx":
        if len(ddf.columns) > XLSX_MAX_COLUMNS:
            raise DaskStepError("A workbook sheet holds at most %s columns; the result has %s"
                                % (format(XLSX_MAX_COLUMNS, ","), format(len(ddf.columns), ",")))
        rows = row_count(key)
        if rows + 1 > XLSX_MAX_ROWS:
            raise DaskStepError("A workbook sheet holds at most %s rows of data; the result has "
                                "%s: export it as CSV or Parquet"
                                % (format(XLSX_MAX_ROWS - 1, ","), format(rows, ",")))
    target = path.rstrip(os.sep) if as_folder else path
    parent = target if as_folder else os.path.dirname(os.path.abspath(target))
    os.makedirs(parent, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".qvn-parts-", dir=parent)
    tmp = None
    try:
        if client is not None:
            _check_visible_folder(client, staging)
        if kind == "parquet":
            writer = _write_parquet_part if as_folder else _write_group_part
            written = _parts(ddf, writer, staging)
        elif kind == "json":
            written = _parts(ddf, _write_json_part, staging)
        elif kind == "xlsx":
            written = _parts(ddf, _write_pickle_part, staging)
        else:
            written = _parts(ddf, _write_csv_part, staging,
                             (lambda i: as_folder or i == 0))
        rows = sum(n for _p, n in written)
        entry["rows"] = rows
        written = [p for p, _n in written]
        if as_folder:
            for p in written:
                os.replace(p, os.path.join(target, os.path.basename(p)))
            return rows
        # The parts joined in order: one buffer at a time passes through this process.
        fd, tmp = tempfile.mkstemp(prefix=".%s." % os.path.basename(target), suffix=".tmp",
                                   dir=parent)
        with os.fdopen(fd, "wb") as out:
            if kind == "parquet":
                from . import dask_parquet
                try:
                    dask_parquet.join_parts(written, out, _COPY_BUFFER)
                except dask_parquet.FooterError as e:
                    raise DaskStepError("%s: export to a folder, one file per partition" % e) \
                        from None
            elif kind == "json":
                _join_json(written, out)
            elif kind == "xlsx":
                _join_xlsx(written, out, list(ddf.columns))
            else:
                _copy(written, out)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(tmp, 0o666 & ~mask)
        os.replace(tmp, target)
        tmp = None
        return rows
    finally:
        if tmp is not None:
            try:
                os.unlink(tmp)
            except OSError:
                pass
        shutil.rmtree(staging, ignore_errors=True)


def _check_visible_folder(client, folder):
    seen = client.run(os.path.isdir, folder)
    blind = sorted(w for w, ok in seen.items() if not ok)
    if blind:
        raise DaskSourceError("The folder %s is not visible to the Dask cluster's workers (%s): "
                              "export to a path every worker shares" % (folder, ", ".join(blind)))


def upload(conn, local_path, key):
    S3Store(conn, key)._client().upload_file(local_path, conn.get("s3_bucket"), key)


__all__ = ["load", "sample", "row_count", "column_stats", "run_steps", "run_step", "export",
           "compute_all", "cluster_pids", "shutdown", "drop", "DaskStepError", "DaskSourceError"]
