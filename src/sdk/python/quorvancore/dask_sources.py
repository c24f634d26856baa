# SPDX-License-Identifier: GPL-3.0-or-later
"""The Dask engine's sources: where the bytes are, delimited text in blocks, Parquet by row
groups. Part of dask_engine, which imports every name it uses from here.
"""

import io
import logging
import os
import tempfile

import numpy as np
import pandas as pd

from . import sources
log = logging.getLogger("quorvancore.dask")

# How far past a block's end a task reads at a time to find the line that ends it.
_SCAN_STEP = 64 * 1024
_COPY_BUFFER = 1024 * 1024
# Encodings in which a newline and a quote are single bytes of their own.
_BYTE_SAFE = {"utf-8", "utf-8-sig", "latin-1", "ascii"}


class DaskSourceError(Exception):
    """A source the cluster cannot read, worded for the user."""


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
    """(quotes in [start, end), whether a quote there stands inside a field's text: one with
    neither a delimiter, a line end nor a quote on either side)."""
    from . import csv_native
    if store.local_path() is not None:
        # In the engine's reader, from the file itself: the block is not copied through here.
        got = csv_native.quote_scan(store.local_path(), start, end, delim)
        if got is not None:
            return got
    data = np.frombuffer(store.read(start, end), dtype=np.uint8)
    # Only the bytes beside the quotes are looked at: a pattern search over every byte of the
    # block cost nearly as much as reading it with pandas.
    at = np.flatnonzero(data == 0x22)
    inner = at[(at > 0) & (at < len(data) - 1)]
    edge = np.array(sorted(set(delim.encode()) | {0x0D, 0x0A, 0x22}), dtype=np.uint8)
    stray = bool(np.any(~np.isin(data[inner - 1], edge) & ~np.isin(data[inner + 1], edge)))
    return len(at), stray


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


def _block_span(store, i, starts, states):
    begin = _line_start(store, starts[i], states[i])
    end = _line_start(store, starts[i + 1], states[i + 1]) if i + 1 < len(starts) else store.size()
    return begin, max(begin, end)


def _block_text(store, i, starts, states):
    begin, end = _block_span(store, i, starts, states)
    return store.read(begin, end) if end > begin else b""


def _block_kwargs(i, plan):
    kw = dict(plan["kwargs"])
    if i > 0:
        kw.pop("skiprows", None)
        kw["header"] = None
        kw["encoding"] = "utf-8" if kw["encoding"] == "utf-8-sig" else kw["encoding"]
    kw["header"] = 0 if i == 0 and plan["header"] else None
    return kw


def _read_text_block(store, i, starts, states, plan, dtypes=None, offset=0):
    if dtypes:
        df = _native_block(store, i, starts, states, plan)
        if df is not None and all(t != "text" or _as_it_stands(df.iloc[:, j])
                                  for j, t in enumerate(dtypes)):
            df = _settle(df, dtypes)
            df.index = pd.RangeIndex(offset, offset + len(df))
            return df
    return _parse_block(_block_text(store, i, starts, states), store, i, plan, dtypes, offset)


def _as_it_stands(s):
    """Whether a column read with the types inferred holds what reading it as text gives: its
    texts, or gaps only. A column whose values were read as numbers or truth values is read
    again as text."""
    if s.dtype == object:
        return pd.api.types.infer_dtype(s, skipna=True) in ("string", "empty")
    return pd.api.types.is_float_dtype(s.dtype) and not s.notna().any()


def _parse_block(data, store, i, plan, dtypes=None, offset=0):
    kw = _block_kwargs(i, plan)
    names = plan["names"]
    if dtypes:
        kw["dtype"] = {names[j]: str for j, t in enumerate(dtypes) if t == "text"} or None
    kw["names"] = names
    if not data or data.isspace():   # without copying the block, as strip() would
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


def _native_block(store, i, starts, states, plan, texts=True):
    """The block as the engine's own reader reads it, which is the frame pandas gives, on all
    the task's cores; None where that reader leaves the block to pandas. Without `texts`, only
    what the types need: (rows, each column's array or, for a column of objects, its blocks'
    kinds), no string made."""
    from . import csv_native
    if not csv_native.available():
        return None
    read = csv_native.read_csv if texts else csv_native.read_types
    kw = _block_kwargs(i, plan)
    begin, end = _block_span(store, i, starts, states)
    if end <= begin:
        return None
    path = store.local_path()
    try:
        if path is not None:
            # The block's bytes straight from the file: no copy of them is made here.
            got = read(path, kw, byte_range=(begin, end))
        else:
            got = _native_object_block(store.read(begin, end), kw, read)
    except csv_native.LineTooLong:
        return None
    if got is None:
        return None
    width = got.shape[1] if texts else len(got[1])
    if width != len(plan["names"]):
        return None
    if texts:
        got.columns = plan["names"]
    return got


def _native_object_block(data, kw, read):
    if not data or data.isspace():
        return None
    try:
        from distributed import get_worker
        folder = get_worker().local_directory
    except (ImportError, ValueError, AttributeError):
        folder = None
    # The reader reads files: an object's block goes to one of the cluster worker's own.
    fd, tmp = tempfile.mkstemp(prefix=".qvn-block-", suffix=".csv", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        del data
        return read(tmp, kw)
    finally:
        os.unlink(tmp)


def _kind(s):
    if pd.api.types.is_bool_dtype(s.dtype):
        return "bool"
    if pd.api.types.is_integer_dtype(s.dtype):
        return "int:" + str(s.dtype)
    if pd.api.types.is_float_dtype(s.dtype):
        return "float" if s.notna().any() else "empty"
    if s.dtype == object:
        # One pass in C over the values, without a copy of the column's values that are set.
        found = pd.api.types.infer_dtype(s, skipna=True)
        if found == "empty":
            return "empty"
        if found == "boolean":
            return "boolgaps"
        return "text"
    return "other:" + str(s.dtype)


def _object_kind(blocks):
    """_kind of the column of objects the engine's reader makes of blocks of these kinds: gaps
    only, truth values with gaps, or anything else (numbers or texts among them) as text."""
    held = set(blocks) - {"allna"}
    if not held:
        return "empty"
    if held <= {"bool", "boolna"}:
        return "boolgaps"
    return "text"


def _block_kinds(store, i, starts, states, plan):
    """The block's rows and its columns' types as pandas reads the block alone, by the engine's
    own reader where it can (on all the task's cores, where pandas' parser uses one), which
    makes no string for it."""
    got = _native_block(store, i, starts, states, plan, texts=False)
    if got is not None:
        rows, cols = got
        return rows, [_object_kind(c) if isinstance(c, (set, frozenset)) else
                      _kind(pd.Series(c, copy=False)) for c in cols]
    df = _parse_block(_block_text(store, i, starts, states), store, i, plan)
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
