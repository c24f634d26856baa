# SPDX-License-Identifier: GPL-3.0-or-later
"""The "DASK" engine of a worker process: the worksheet's frame as a dask.dataframe on the
worker's cluster (its scheduler address in QVN_DASK_SCHEDULER), or else on a
distributed.LocalCluster of separate processes, run by the same step generators as pandas.

The data never passes through this process whole: files are read block by block (CSV) or row
group by row group (Parquet) inside the cluster's tasks, objects in object storage by byte range,
and this process only ever holds a sample, counts and statistics, or one buffer of a copy.

Steps that work row by row run their pandas code on each partition; sorts and group-bys run
through dask.dataframe's own operations. A step dask.dataframe cannot run
is an error naming the step, never a quiet pandas run on the whole data.
"""

import io
import logging
import multiprocessing
import os
import re
import shutil
import tempfile
import threading

import numpy as np
import pandas as pd

from . import exprlang, runtime, sources, stepgen

log = logging.getLogger("quorvancore.dask")

# With Debian's dask/distributed 2022.12 a thread-based cluster fails every task, and the
# dashboard needs bokeh, which Debian 12 lacks.
_CLUSTER_OPTIONS = dict(processes=True, threads_per_worker=1, dashboard_address=None)
_PER_PARTITION = {"RUN_FILTER", "RUN_FORMULA", "DELETE_COLUMNS", "RENAME_COLUMN",
                  "RENAME_COLUMNS", "CHANGE_COLUMN_TYPE", "UPDATE_VALUES"}
SCHEDULER_ENV = "QVN_DASK_SCHEDULER"
BLOCK_SIZE_ENV = "QVN_DASK_BLOCK_SIZE"
DEFAULT_BLOCK_SIZE = 64 * 1024 * 1024
DEFAULT_SAMPLE_ROWS = 10000
# The worker starts its cluster just before the service listens; its workers may still be
# coming up when the first worksheet loads.
_CONNECT_TIMEOUT = "60s"
# How far past a block's end a task reads at a time to find the line that ends it.
_SCAN_STEP = 64 * 1024
_COPY_BUFFER = 1024 * 1024
# Encodings in which a newline and a quote are single bytes of their own.
_BYTE_SAFE = {"utf-8", "utf-8-sig", "latin-1", "ascii"}

_lock = threading.Lock()
_client = None
_cluster = None
_frames = {}


class DaskStepError(Exception):
    """A step the Dask engine cannot run; the text names the step."""


class DaskSourceError(Exception):
    """A source the cluster cannot read, worded for the user."""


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
# Where the bytes are: a file every cluster worker sees, or an object read by byte range

class FileStore:
    def __init__(self, path):
        self.path = path
        self.name = path

    def size(self):
        return os.path.getsize(self.path)

    def read(self, start, end):
        with open(self.path, "rb") as f:
            f.seek(start)
            return f.read(max(0, end - start))

    def local_path(self):
        return self.path

    def __repr__(self):
        return "FileStore(%r)" % self.path


class S3Store:
    """An object read by byte range through boto3 in each task. The connection's secrets
    travel with the task, as the step runner hands them; they are never part of its text."""

    _SECRETS = ("aws_access_key_id", "aws_secret_access_key", "aws_session_token")

    def __init__(self, conn, key):
        self.conn = {k: conn.get(k) for k in self._SECRETS + ("endpoint_url", "region_name",
                                                              "s3_bucket")}
        self.key = key
        self.name = "s3://%s/%s" % (conn.get("s3_bucket") or "", key)
        self._size = None

    def __getstate__(self):
        # A task makes its own connection: one is not sent along.
        return {k: v for k, v in self.__dict__.items() if k != "_boto"}

    def _client(self):
        boto = self.__dict__.get("_boto")
        if boto is None:
            boto = self._boto = self._new_client()
        return boto

    def _new_client(self):
        import boto3
        c = self.conn
        return boto3.client("s3", aws_access_key_id=c.get("aws_access_key_id") or None,
                            aws_secret_access_key=c.get("aws_secret_access_key") or None,
                            aws_session_token=c.get("aws_session_token") or None,
                            endpoint_url=c.get("endpoint_url") or None,
                            region_name=c.get("region_name") or None)

    def size(self):
        if self._size is None:
            from botocore.exceptions import BotoCoreError, ClientError
            try:
                head = self._client().head_object(Bucket=self.conn["s3_bucket"], Key=self.key)
            except (BotoCoreError, ClientError) as e:
                raise DaskSourceError("The object %s could not be read: %s" % (self.name, e)) \
                    from None
            self._size = int(head["ContentLength"])
        return self._size

    def read(self, start, end):
        end = min(end, self.size())
        if end <= start:
            return b""
        r = self._client().get_object(Bucket=self.conn["s3_bucket"], Key=self.key,
                                      Range="bytes=%d-%d" % (start, end - 1))
        return r["Body"].read()

    def local_path(self):
        return None

    # Dask quotes a failed task's arguments in its log: only the object's name goes there.
    def __repr__(self):
        return "S3Store(%r)" % self.name

    __str__ = __repr__


def store_of(source):
    """A store from a local path or an S3 connection dict (with "s3_keys")."""
    if isinstance(source, str):
        return FileStore(source)
    keys = source.get("s3_keys") or []
    if not keys or not keys[0]:
        raise DaskSourceError("No object key was given")
    return S3Store(source, keys[0])


# ---------------------------------------------------------------------------------------------
# Delimited text in blocks

def _quote_scan(store, start, end, delim):
    """(quotes in [start, end), whether a quote there stands inside a field's text)."""
    data = store.read(start, end)
    d = re.escape(delim.encode())
    stray = re.search(rb'[^' + d + rb'\r\n"]"[^' + d + rb'\r\n"]', data) is not None
    return data.count(b'"'), stray


def _line_start(store, pos, quoted):
    """The first line start at or after `pos`, given whether `pos` lies inside quotes."""
    if pos <= 0:
        return 0
    size = store.size()
    prev = store.read(pos - 1, pos)
    if prev == b"\n" and not quoted:
        return pos
    at = pos
    while at < size:
        chunk = store.read(at, min(size, at + _SCAN_STEP))
        for i, b in enumerate(chunk):
            if b == 0x22:
                quoted = not quoted
            elif b == 0x0A and not quoted:
                return at + i + 1
        at += len(chunk)
    return size


def _block_text(store, i, starts, states):
    begin = _line_start(store, starts[i], states[i])
    end = _line_start(store, starts[i + 1], states[i + 1]) if i + 1 < len(starts) else store.size()
    return store.read(begin, end) if end > begin else b""


def _read_text_block(store, i, starts, states, plan, dtypes=None, offset=0):
    data = _block_text(store, i, starts, states)
    kw = dict(plan["kwargs"])
    names = plan["names"]
    if i > 0:
        kw.pop("skiprows", None)
        kw["header"] = None
        kw["encoding"] = "utf-8" if kw["encoding"] == "utf-8-sig" else kw["encoding"]
    if dtypes:
        kw["dtype"] = {names[j]: str for j, t in enumerate(dtypes) if t == "text"} or None
    kw["names"] = names
    kw["header"] = 0 if i == 0 and plan["header"] else None
    if not data.strip():
        df = pd.DataFrame({n: pd.Series([], dtype="float64") for n in names})
    else:
        try:
            df = pd.read_csv(io.BytesIO(data), **kw)
        except pd.errors.EmptyDataError:
            df = pd.DataFrame({n: pd.Series([], dtype="float64") for n in names})
        if df.shape[1] != len(names) or not isinstance(df.index, pd.RangeIndex):
            raise DaskSourceError("A line in block %d of %s has more fields than the header "
                                  "names" % (i + 1, store.name))
        df.columns = names
    if dtypes:
        df = _settle(df, dtypes)
    # Rows keep their numbers in the whole file, as the pandas engine numbers them.
    df.index = pd.RangeIndex(offset, offset + len(df))
    return df


def _kind(s):
    if pd.api.types.is_bool_dtype(s.dtype):
        return "bool"
    if pd.api.types.is_integer_dtype(s.dtype):
        return "int:" + str(s.dtype)
    if pd.api.types.is_float_dtype(s.dtype):
        return "float" if s.notna().any() else "empty"
    if s.dtype == object:
        v = s.dropna()
        if len(v) == 0:
            return "empty"
        if all(isinstance(x, (bool, np.bool_)) for x in v):
            return "boolgaps"
        return "text"
    return "other:" + str(s.dtype)


def _block_kinds(store, i, starts, states, plan):
    df = _read_text_block(store, i, starts, states, plan)
    return len(df), [_kind(df.iloc[:, j]) for j in range(df.shape[1])]


def _combine(kinds):
    """The type a column read whole takes, from the types its blocks took alone."""
    k = set(kinds)
    full = k - {"empty"}
    if not full:
        return "float"
    if len(full) == 1:
        only = next(iter(full))
        if only.startswith("int:") and "empty" in k:
            return "float"
        if only == "bool" and "empty" in k:
            return "boolgaps"
        return only
    if all(x == "float" or x.startswith("int:") for x in full):
        return "float"
    if full <= {"bool", "boolgaps"}:
        return "boolgaps"
    return "text"


def _settle(df, dtypes):
    for j, t in enumerate(dtypes):
        s = df.iloc[:, j]
        if t == "float" and s.dtype != np.float64:
            df[df.columns[j]] = s.astype("float64")
        elif t == "boolgaps" and s.dtype != object:
            df[df.columns[j]] = s.astype(object)
        elif t == "text" and len(s) and s.dtype != object:
            df[df.columns[j]] = s.astype(object)
        elif t == "text" and not len(s):
            df[df.columns[j]] = s.astype(object)
    return df


def _meta_of(names, dtypes):
    cols = {}
    for n, t in zip(names, dtypes):
        if t == "float":
            cols[n] = pd.Series([], dtype="float64")
        elif t == "bool":
            cols[n] = pd.Series([], dtype="bool")
        elif t.startswith("int:"):
            cols[n] = pd.Series([], dtype=t[4:])
        elif t.startswith("other:"):
            cols[n] = pd.Series([], dtype=t[6:])
        else:
            cols[n] = pd.Series([], dtype=object)
    return pd.DataFrame(cols)


def _text_plan(store):
    """The loader's own options for the file, found from its first bytes as the pandas
    engine finds them."""
    size = store.size()
    head = store.read(0, sources.SNIFF_BYTES)
    if not head:
        raise DaskSourceError("The file holds no data: %s" % store.name)
    try:
        encoding = sources.detect_encoding(head, complete=len(head) >= size)
    except sources.SourceError as e:
        raise DaskSourceError("%s: %s" % (e, store.name)) from None
    ext = os.path.splitext(store.name)[1].lower()
    layout = sources.sniff_layout(sources._decode_head(head, encoding), ext)
    delim, lines = layout.delim, layout.lines
    header = layout.names is None and sources.sniff_header(lines, delim)
    kwargs = dict(sep=delim, header=0 if header else None, encoding=encoding,
                  skip_blank_lines=True)
    if layout.skip_lines:
        kwargs["skiprows"] = layout.skip_lines
    if sources._decimal_comma(lines, delim):
        kwargs["decimal"] = ","
    # The column names, from the lines the head holds whole.
    cut = head if len(head) >= size else head[:head.rfind(b"\n") + 1] or head
    first = pd.read_csv(io.BytesIO(cut), **dict(kwargs, nrows=5))
    if layout.names is not None and len(layout.names) == first.shape[1]:
        names = sources._unique_names(layout.names)
    elif not header:
        names = ["Column %d" % (i + 1) for i in range(first.shape[1])]
    else:
        names = [str(c) for c in first.columns]
    return {"kwargs": kwargs, "header": header, "names": names, "delim": delim,
            "encoding": encoding, "crlf_only": b"\r" in head and b"\n" not in head}


def _text_blocks(client, store, plan, size, block):
    """Block starts and whether each starts inside quotes; one block when the file cannot be
    split at its line ends safely."""
    whole = None
    if plan["encoding"] not in _BYTE_SAFE:
        whole = "its encoding (%s) has no single-byte line ends" % plan["encoding"]
    elif plan["crlf_only"]:
        whole = "its lines end in a carriage return alone"
    starts = list(range(0, size, block)) or [0]
    if whole is None and len(starts) > 1:
        scans = client.gather(client.map(
            _quote_scan, [store] * len(starts), starts, starts[1:] + [size],
            [plan["delim"]] * len(starts), pure=False))
        if any(stray for _n, stray in scans):
            whole = "a quote stands inside a field, so quoted line breaks cannot be told apart"
        else:
            states, quotes = [], 0
            for n, _stray in scans:
                states.append(quotes % 2 == 1)
                quotes += n
            return starts, states
    if whole is not None and len(starts) > 1:
        log.warning("Reading %s as one block: %s", store.name, whole)
    return [0], [False]


def _check_visible(client, store):
    path = store.local_path()
    if path is None:
        return
    seen = client.run(os.path.isfile, path)
    blind = sorted(w for w, ok in seen.items() if not ok)
    if not seen or blind:
        raise DaskSourceError(
            "The file %s is not visible to the Dask cluster's workers (%s): put it in object "
            "storage or on a path every worker shares" % (path, ", ".join(blind) or "none"))


def _open_text(client, store, block):
    import dask.dataframe as dd
    plan = _text_plan(store)
    size = store.size()
    starts, states = _text_blocks(client, store, plan, size, block)
    n = len(starts)
    found = client.gather(client.map(_block_kinds, [store] * n, range(n), [starts] * n,
                                     [states] * n, [plan] * n, pure=False))
    rows = sum(r for r, _k in found)
    offsets = np.cumsum([0] + [r for r, _k in found])[:-1].tolist()
    dtypes = [_combine([k[j] for _r, k in found]) for j in range(len(plan["names"]))]
    meta = _meta_of(plan["names"], dtypes)
    ddf = dd.from_map(_read_text_block, [store] * n, range(n), [starts] * n, [states] * n,
                      [plan] * n, [dtypes] * n, offsets, meta=meta, enforce_metadata=False)
    return ddf, rows


# ---------------------------------------------------------------------------------------------
# Parquet by row groups

def _parquet_groups(path, groups, offset=0):
    from . import parquet
    df, _meta = parquet.read_frame(path, row_groups=groups)
    df.columns = [str(c) for c in df.columns]
    df.index = pd.RangeIndex(offset, offset + len(df))
    return df


def _sparse_copy(store, pieces, size):
    """A local file of the object's size holding only the byte ranges given (the rest is a
    hole), for the Parquet reader, which reads files."""
    fd, tmp = tempfile.mkstemp(prefix=".qvn-range-", suffix=".parquet")
    try:
        with os.fdopen(fd, "wb") as f:
            f.truncate(size)
            for start, end in pieces:
                f.seek(start)
                at = start
                while at < end:
                    data = store.read(at, min(end, at + _COPY_BUFFER))
                    if not data:
                        raise DaskSourceError("The object %s ends early" % store.name)
                    f.write(data)
                    at += len(data)
    except BaseException:
        os.unlink(tmp)
        raise
    return tmp


def _ranged_groups(store, groups, offset, pieces, size):
    tmp = _sparse_copy(store, pieces, size)
    try:
        return _parquet_groups(tmp, groups, offset)
    finally:
        os.unlink(tmp)


def _open_parquet(client, store, block):
    import dask.dataframe as dd
    from . import dask_parquet, parquet
    path = store.local_path()
    size = store.size()
    ranges = footer = None
    try:
        if path is None:
            # An object is read by range: its footer first, then each task its row groups.
            start, n = dask_parquet.footer_span(size, store.read(max(0, size - 8), size))
            footer = [(0, 4), (start, size)]
            ranges = dask_parquet.group_ranges(store.read(start, start + n))
            local = _sparse_copy(store, footer, size)
        else:
            local = path
        try:
            info = parquet.metadata(local)
            meta = _parquet_groups(local, []).iloc[:0]
        finally:
            if path is None:
                os.unlink(local)
    except (parquet.ParquetError, dask_parquet.FooterError) as e:
        raise DaskSourceError("%s: %s" % (e, store.name)) from None
    # Row groups side by side until a partition holds about one block of data.
    parts, cur, nbytes = [], [], 0
    for g, (_n, gsize) in enumerate(info["row_groups"]):
        if cur and nbytes + gsize > block:
            parts.append(cur)
            cur, nbytes = [], 0
        cur.append(g)
        nbytes += gsize
    if cur or not parts:
        parts.append(cur)
    before = np.cumsum([0] + [n for n, _size in info["row_groups"]]).tolist()
    offsets = [before[p[0]] if p else 0 for p in parts]
    if path is None:
        pieces = [footer + [ranges[g] for g in p] for p in parts]
        ddf = dd.from_map(_ranged_groups, [store] * len(parts), parts, offsets, pieces,
                          [size] * len(parts), meta=meta, enforce_metadata=False)
    else:
        ddf = dd.from_map(_parquet_groups, [path] * len(parts), parts, offsets, meta=meta,
                          enforce_metadata=False)
    return ddf, int(info["num_rows"])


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
# Steps

def _code_of(step, columns):
    frag = stepgen.generate(step, columns)
    ns = dict(vars(runtime))
    exec(compile(frag.function_source("qvn_step"), "<qvn_step>", "exec"), ns)
    return ns["qvn_step"]


def _on_partition(part, step_dict, frames=None):
    step = stepgen.as_step(step_dict)
    fn = _code_of(step, part.columns)
    ctx = runtime.QvContext(frames=stepgen.frames_of(step, frames or {}),
                            secrets=stepgen.secrets_of(step))
    return fn(part, ctx)


def _renumber(part, offsets, partition_info=None):
    start = offsets[partition_info["number"]] if partition_info else 0
    part.index = pd.RangeIndex(start, start + len(part))
    return part


def _free(columns, base):
    name = base
    while name in columns:
        name += "_"
    return name


def _offsets(ddf):
    """Where each partition starts in the frame's order, and the row count, on the cluster."""
    lengths = ddf.map_partitions(len).compute().tolist()
    return np.cumsum([0] + lengths)[:-1].tolist(), int(sum(lengths))


def _add_pos(part, offsets, name, partition_info=None):
    start = offsets[partition_info["number"]] if partition_info else 0
    return part.assign(**{name: np.arange(start, start + len(part), dtype="int64")})


def _with_pos(ddf, name):
    offsets, rows = _offsets(ddf)
    meta = ddf._meta.assign(**{name: np.array([], dtype="int64")})
    return ddf.map_partitions(_add_pos, offsets, name, meta=meta), rows


def _stable_sort(df, by, ascending, na_position):
    return df.sort_values(by=by, ascending=ascending, kind="mergesort", na_position=na_position)


def _sort_by(ddf, by, asc, tie=None):
    """Sorted by the columns in turn, gaps last in each, rows alike kept in the order of `tie`.
    dask sorts by one column: rows of one value of the first land in one partition, where
    pandas sorts them by all the columns; rows with a gap there are sorted by the rest."""
    import dask.dataframe as dd
    col = by[0]
    keys = by + ([tie] if tie else [])
    gaps = ddf[col].isna()
    ordered = ddf[~gaps].sort_values(
        col, ascending=asc[0], na_position="last", sort_function=_stable_sort,
        sort_function_kwargs={"by": keys, "ascending": asc + [True] * (len(keys) - len(asc)),
                              "na_position": "last"})
    rest = ddf[gaps]
    if len(by) > 1:
        rest = _sort_by(rest, by[1:], asc[1:], tie)
    return dd.concat([ordered, rest])


def _sort(ddf, p):
    by = list(p.get("COLUMN_LIST") or [])
    asc = list(p.get("ASCENDING_LIST") or [])
    if len(by) != len(asc) or not by or not all(isinstance(a, bool) for a in asc):
        raise DaskStepError("ASCENDING_LIST needs one true or false per sort column")
    missing = [c for c in by if c not in ddf.columns]
    if missing:
        raise DaskStepError("no column named %s" % ", ".join(missing))
    # The rows' places now break ties, as a stable sort keeps them.
    pos = _free(ddf.columns, "__qvn_pos")
    placed, _rows = _with_pos(ddf, pos)
    return _sort_by(placed, by, asc, pos).drop(columns=[pos])


# ---------------------------------------------------------------------------------------------
# Joins with a small worksheet sent to every partition

def _gapped(dtype):
    """The type a column of `dtype` takes once a join leaves gaps in it."""
    return pd.Series([], dtype=dtype).reindex([0]).dtype


def _cast(part, dtypes):
    wrong = {n: t for n, t in dtypes.items() if part[n].dtype != t}
    return part.astype(wrong) if wrong else part


def _join_part(part, held, how, left_on, right_on, suffix, summary):
    # The small frame comes held in a dict: dask would split a frame given as it is.
    out = runtime.qv_join(part, held["right"], how, left_on, right_on, suffix, summary)
    # pandas moves the key column when the left side is empty.
    return out[held["columns"]] if list(out.columns) != held["columns"] else out


def _join_meta(left_meta, right, how, *args):
    """The columns a join gives in the order a non-empty left side gives them."""
    empty = runtime.qv_join(left_meta, right.iloc[:0], how, *args)
    order = runtime.qv_join(_nonempty(left_meta), right.iloc[:0], how, *args).columns
    return empty[list(order)]


def _nonempty(meta):
    from dask.dataframe.utils import meta_nonempty
    return meta_nonempty(meta)


def _first_places(part, key, pos, wanted, has_null):
    """{key: first place} for the rows whose key is wanted, and the first place of a gap key."""
    k = part[key]
    null = part.loc[k.isna(), pos]
    full = part[k.notna()]
    if wanted is not None:
        full = full[full[key].isin(wanted)]
    firsts = full.groupby(key, sort=False)[pos].min().to_dict()
    return [firsts, int(null.min()) if has_null and len(null) else None]


def _merge_firsts(parts):
    firsts, null = {}, None
    for f, n in parts:
        for k, v in f.items():
            if k not in firsts or v < firsts[k]:
                firsts[k] = v
        if n is not None and (null is None or n < null):
            null = n
    return firsts, null


def _map_group(part, key, firsts, null, name):
    g = part[key].map(firsts)
    if null is not None:
        g = g.where(part[key].notna(), null)
    return part.assign(**{name: g.astype("int64")})


def _join(ddf, step_dict, frames):
    p = stepgen.as_step(step_dict).step_params
    conf = p.get("CONN_CONF") if isinstance(p.get("CONN_CONF"), dict) else {}
    if conf.get("conn_type") != "IN_MEMORY" or conf.get("frame") not in (frames or {}):
        raise DaskStepError("the Dask engine joins a small worksheet whose data comes with the "
                            "step, sent to every partition")
    how = p.get("JOIN_TECHNIQUE")
    right = frames[conf["frame"]]
    if how in ("left", "cross"):
        # Each left row meets the right rows in their order: partitions join alone.
        one = {conf["frame"]: right}
        meta = _on_partition(ddf.head(100, npartitions=-1), step_dict, one).iloc[:0]
        joined = ddf.map_partitions(_on_partition, step_dict, one, meta=meta)
    elif how in ("inner", "right", "outer"):
        joined = _ordered_join(ddf, right, how, p)
    else:
        raise DaskStepError("there is no join technique %s" % how)
    # A join numbers its rows afresh, as pandas does: the partitions' lengths give the numbers.
    offsets, _rows = _offsets(joined)
    return joined.map_partitions(_renumber, offsets, meta=joined._meta)


def _ordered_join(ddf, right, how, p):
    """Inner, right and outer joins in the order pandas gives them: keys in the order the left
    rows first show them (right: the right rows' order), then keys only the right has, in
    its order; within a key each left row with its right rows in turn."""
    import dask.dataframe as dd
    left_on = p.get("LEFT_KEY_COLUMN_NAME", "")
    right_on = p.get("RIGHT_KEY_COLUMN_NAME", "")
    suffix = p.get("JOIN_SUFFIX_FOR_OVERLAP", "_right")
    summary = bool(p.get("JOIN_SUMMARY_COLUMN", False))
    args = (left_on, right_on, suffix, summary)
    if left_on not in ddf.columns:
        raise DaskStepError("no column named %s" % left_on)
    if right_on not in right.columns:
        raise DaskStepError("the joined worksheet has no column named %s" % right_on)
    taken = set(ddf.columns) | set(right.columns)
    lpos = _free(taken, "__qvn_l")
    rpos = _free(taken | {lpos}, "__qvn_r")
    grp = _free(taken | {lpos, rpos}, "__qvn_g")
    # The result's types: those of a join without gaps, widened where gaps come.
    base = _join_meta(ddf._meta, right, "inner", *args)
    rkeys = right[right_on]
    rset = list(pd.unique(rkeys.dropna()))
    r_null = bool(rkeys.isna().any())
    left, n_left = _with_pos(ddf, lpos)
    rwith = right.assign(**{rpos: np.arange(len(right), dtype="int64")})
    found = left.map_partitions(_first_places, left_on, lpos, rset, True,
                                meta=(None, object)).compute().tolist()
    firsts, l_null = _merge_firsts(found)
    matched = rkeys.isin(list(firsts)) & rkeys.notna()
    if l_null is not None:
        matched |= rkeys.isna()
    null_first = l_null          # the left's first gap key, matched or not
    if not r_null:
        l_null = None
    right_only = rwith[~matched.to_numpy()]
    left_only = False
    if how == "outer":
        hit = left[left_on].isin(rset)
        if r_null:
            hit = hit | left[left_on].isna()
        left_only = bool((~hit).any().compute())
    dtypes = dict(base.dtypes)
    left_cols = [c for c in ddf.columns if not (c == left_on and left_on == right_on)]
    if how in ("right", "outer") and len(right_only):
        for c in left_cols:
            dtypes[c] = _gapped(dtypes[c])
    if how == "outer" and left_only:
        for c in base.columns[len(ddf.columns):]:
            if c in dtypes and not (summary and c == base.columns[-1]):
                dtypes[c] = _gapped(dtypes[c])
    if how == "outer":
        # Every left key's first place orders the groups, the left's own gaps included.
        full = left[~left[left_on].isna()]
        starts = full.groupby(left_on)[lpos].min().to_frame(grp).reset_index()
        keyed = dd.merge(left, starts, on=left_on, how="left")
        gmeta = keyed._meta.assign(**{grp: np.array([], dtype="int64")})
        keyed = keyed.map_partitions(_fill_group, left_on, grp, null_first, meta=gmeta)
        pieces_meta = _join_meta(keyed._meta, rwith, "left", *args)
        main = keyed.map_partitions(_join_part, {"right": rwith, "columns": list(pieces_meta)},
                                  "left", *args, meta=pieces_meta)
        order = [grp, lpos, rpos]
    elif how == "inner":
        gmeta = left._meta.assign(**{grp: np.array([], dtype="int64")})
        left = left.map_partitions(_keep_keys, left_on, list(firsts), l_null is not None,
                                   meta=left._meta)
        keyed = left.map_partitions(_map_group, left_on, firsts, l_null, grp, meta=gmeta)
        pieces_meta = _join_meta(keyed._meta, rwith, "inner", *args)
        main = keyed.map_partitions(_join_part, {"right": rwith, "columns": list(pieces_meta)},
                                  "inner", *args, meta=pieces_meta)
        order = [grp, lpos, rpos]
    else:
        pieces_meta = _join_meta(left._meta, rwith, "inner", *args)
        main = left.map_partitions(_join_part, {"right": rwith, "columns": list(pieces_meta)},
                                  "inner", *args, meta=pieces_meta)
        order = [rpos, lpos]
    pieces = [main]
    if how in ("right", "outer") and len(right_only):
        lone = runtime.qv_join(main._meta[[c for c in main._meta.columns
                                           if c in left._meta.columns or c == grp]],
                               right_only, "right", *args)
        lone[lpos] = -1
        if how == "outer":
            firsts_r = {}
            for i, k in zip(right_only[rpos], right_only[right_on]):
                firsts_r.setdefault("\0null" if pd.isna(k) else k, i)
            lone[grp] = [n_left + firsts_r["\0null" if pd.isna(k) else k]
                         for k in right_only[right_on]]
        lone = lone[list(main._meta.columns)]
        helpers = {c: t for c, t in main._meta.dtypes.items() if c in (lpos, rpos, grp)}
        pieces.append(dd.from_pandas(_cast(lone, dict(dtypes, **helpers)), npartitions=1))
    out = dd.concat(pieces) if len(pieces) > 1 else main
    out = _sort_by(out, order, [True] * len(order)).drop(columns=[lpos, rpos] + (
        [grp] if grp in out.columns else []))
    return out.map_partitions(_cast, dtypes, meta=base.astype(dtypes))


def _keep_keys(part, key, keys, nulls):
    k = part[key]
    keep = k.isin(keys) & k.notna()
    if nulls:
        keep |= k.isna()
    return part[keep]


def _fill_group(part, key, grp, null_first):
    g = part[grp]
    if null_first is not None:
        g = g.where(part[key].notna(), null_first)
    return part.assign(**{grp: g.astype("int64")})


def _step_meta(ddf, step_dict):
    """The result's columns and types: the step's own code on dask's stand-in rows, or, where
    those do not suit the step, on the first real rows."""
    try:
        return _on_partition(ddf._meta_nonempty.copy(), step_dict).iloc[:0]
    except Exception:
        return _on_partition(ddf.head(100, npartitions=-1), step_dict).iloc[:0]


def _group_by(ddf, p):
    by = list(p.get("COLUMN_LIST") or [])
    agg = stepgen._aggregations(p.get("GROUP_BY_AGG_DICT"))
    if not by or not agg:
        raise DaskStepError("a group-by needs its columns and aggregations")
    missing = [c for c in by + list(agg) if c not in ddf.columns]
    if missing:
        raise DaskStepError("no column named %s" % ", ".join(missing))
    for methods in agg.values():
        if "nunique" in methods or "median" in methods:
            raise DaskStepError("dask.dataframe has no aggregation %s over groups"
                                % ("nunique" if "nunique" in methods else "median"))
    out = ddf.groupby(by, dropna=False, sort=True).agg(agg)
    out.columns = ["%s_%s" % (a, b) for a, b in out.columns]
    return out.reset_index()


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


def _time_sample(ddf, p):
    date_col = p.get("TIME_SAMPLE_DATE_COL")
    col = p.get("TIME_SAMPLE_SUMMARY_COL")
    method = p.get("TIME_SAMPLE_AGG_METHOD")
    freq = p.get("TIME_SAMPLE_FREQUENCY")
    missing = [c for c in (date_col, col) if c not in ddf.columns]
    if missing:
        raise DaskStepError("no column named %s" % ", ".join(str(c) for c in missing))
    if method not in _TIME_PARTS:
        raise DaskStepError("sampling by %s needs all of a period's rows at once; the Dask "
                            "engine samples by %s" % (method, ", ".join(sorted(_TIME_PARTS))))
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


_OWN = {"SORT": _sort, "GROUP_BY": _group_by, "TIME_SAMPLE": _time_sample}


def run_step(ddf, step_dict, frames=None):
    step = stepgen.as_step(step_dict)
    kind = step.step_type
    try:
        if kind in _PER_PARTITION:
            for key, compile_ in (("FORMULA_EXPRESSION", exprlang.compile_formula),
                                  ("FILTER_EXPRESSION", exprlang.compile_filter)):
                text = step.step_params.get(key)
                if text and getattr(compile_(text, list(ddf.columns)), "uses_whole_column", False):
                    raise DaskStepError("needs whole columns, which the Dask engine splits")
            return ddf.map_partitions(_on_partition, step_dict, meta=_step_meta(ddf, step_dict))
        if kind in _OWN:
            return _OWN[kind](ddf, step.step_params)
        if kind == "JOIN":
            return _join(ddf, step_dict, frames)
        raise DaskStepError("dask.dataframe has no such operation")
    except DaskStepError as e:
        raise DaskStepError("The step %s is not available on the Dask engine: %s" % (kind, e))
    except Exception as e:  # what dask refuses, worded with the step's name
        raise DaskStepError("The step %s is not available on the Dask engine: %s: %s"
                            % (kind, type(e).__name__, e))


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
            import dask
            n = DEFAULT_SAMPLE_ROWS if size is None else max(0, int(size))
            lengths, out = dask.compute(ddf.map_partitions(len),
                                        ddf.head(n, npartitions=-1, compute=False))
            trial["rows"] = rows = int(lengths.sum())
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
