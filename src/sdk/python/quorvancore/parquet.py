# SPDX-License-Identifier: GPL-3.0-or-later
"""Parquet files as frames, through the engine's own reader and writer (``_qvn_parquet``).

Frames come out as pandas shows them: integers with gaps as float64, booleans with gaps and
texts as object, dates and timestamps as datetime64[ns] (UTC-adjusted timestamps tz-aware;
a column holding one outside the years 1677 to 2262 as Python dates or datetimes in an object
column, a time past the years 1 to 9999 there as its text), decimals as ``decimal.Decimal``
objects, intervals as dicts of months, days and milliseconds, UUIDs as their text, half floats
as float32, nested columns as Python lists and dicts. Files we write carry each column's
pandas dtype in the key "quorvan.dtypes" (parquet_note), so they read back as the frame that
was written; a frame the file could not give back is refused before anything is written.
"""
import datetime
import decimal
import json
import os
import tempfile
import uuid

import numpy as np
import pandas as pd

from . import parquet_note, read_progress, sampling
from .parquet_ext import ParquetError, ext as _ext

DTYPES_KEY = parquet_note.KEY
# The frame's column names where one is not text (JSON, in order): a Parquet column's name is
# text, so whole numbers and flags are kept here to read back as written.
NAMES_KEY = "quorvan.names"
_NS = {1: 1_000_000, 2: 1_000, 3: 1}
_JULIAN_EPOCH = 2440588   # the Julian day of 1970-01-01
_NS_DAY = 86_400_000_000_000


def available():
    return _ext is not None


def _need_ext():
    if _ext is None:
        raise ParquetError("The engine's Parquet module (_qvn_parquet) is not installed")


# What a nested column's cells take in memory beyond its data, per row and leaf: the lists,
# dicts and values of a row as objects (about 250 bytes measured), counted as data that a frame
# takes twice over.
NESTED_CELL_BYTES = 128


def _leaf_count(node):
    return 1 if node["leaf"] >= 0 else sum(_leaf_count(c) for c in node["children"])


def metadata(path):
    """The footer: row count, row groups (rows, bytes), schema tree and key-value pairs. A row
    group's bytes are its columns' data, and for nested columns what their cells take."""
    _need_ext()
    meta = _ext.meta(path)
    nested = sum(_leaf_count(top) for top in meta["schema"]["children"]
                 if top["leaf"] < 0 or top["repetition"] == "REPEATED")
    if nested:
        meta["row_groups"] = [(n, nbytes + n * nested * NESTED_CELL_BYTES)
                              for n, nbytes in meta["row_groups"]]
    return meta


# ---------------------------------------------------------------------------------------------
# Reading

def _leaves(node, path=()):
    for child in node["children"]:
        p = path + (child["name"],)
        if child["leaf"] >= 0:
            yield child, p
        else:
            yield from _leaves(child, p)


def _mode(leaf):
    kind = leaf["logical"]["kind"]
    phys = leaf["physical"]
    if phys == "BYTE_ARRAY":
        return "str" if kind in ("STRING", "ENUM", "JSON") else "bytes"
    if phys == "FIXED_LEN_BYTE_ARRAY" and kind not in ("DECIMAL", "UUID", "FLOAT16", "INTERVAL"):
        return "bytes"
    return "raw"


def _to_ns(values, factor, utc=False):
    """Times as datetime64[ns]; a column that holds a time outside what it can show (the years
    1677 to 2262) becomes an object column of Python datetimes (and texts, past the year 9999)
    instead, never another time."""
    if values.dtype == _TIME:
        return values  # read into times
    v = values.astype(np.int64, copy=False)
    if factor != 1:
        limit = np.iinfo(np.int64).max // factor
        if v.size and (v.max() > limit or v.min() < -limit):
            return _object_array([_py_time(int(x) * factor, utc) for x in v.tolist()])
        v = v * factor
    return v.view("datetime64[ns]")


_EPOCH = datetime.datetime(1970, 1, 1)
_EPOCH_DAY = datetime.date(1970, 1, 1).toordinal()
_NS_MIN, _NS_MAX = -(2 ** 63) + 1, 2 ** 63 - 1   # -2**63 is NaT


def _py_time(ns, utc):
    """One time as pandas shows it where datetime64[ns] holds it, else a Python datetime (to
    the microsecond); past what a datetime holds (the years 1 to 9999), its text."""
    if _NS_MIN <= ns <= _NS_MAX:
        t = pd.Timestamp(ns)
        return t.tz_localize("UTC") if utc else t
    try:
        t = _EPOCH + datetime.timedelta(microseconds=ns // 1000)
    except OverflowError:
        return _far_time_text(ns // 1000, utc)
    return t.replace(tzinfo=datetime.timezone.utc) if utc else t


_US_DAY = 86_400_000_000
_I64 = 1 << 63
_CYCLE_DAYS = 146_097   # the Gregorian calendar repeats every 400 years, to the weekday


def _far_time_text(us, utc):
    """The text of a time a datetime cannot hold, in the form pandas prints times: the year
    as many digits as it takes ("290000-12-30 23:00:00", "-0500-03-01 00:00:00")."""
    days, rest = divmod(us, _US_DAY)
    cycles = days // _CYCLE_DAYS
    t = _EPOCH + datetime.timedelta(days=days - cycles * _CYCLE_DAYS, microseconds=rest)
    if utc:
        t = t.replace(tzinfo=datetime.timezone.utc)
    year = t.year + 400 * cycles
    return ("-%04d" % -year if year < 0 else "%04d" % year) + t.isoformat(" ")[4:]


def _int96_ns(days, nanos):
    """Nanoseconds since 1970 of an INT96 time. A writer that keeps times as 64-bit
    microseconds wraps past them when it adds the Julian epoch to a late time, and its reader
    wraps back: where the microseconds pass 64 bits they are wrapped so, which gives the time
    the writer was given."""
    ns = days * _NS_DAY + nanos
    us, sub = divmod(ns, 1000)
    if not -_I64 <= us < _I64:
        us = (us + _I64) % (2 * _I64) - _I64
        ns = us * 1000 + sub
    return ns


def _dates(days, name):
    """Days since 1970 as datetime64[ns], or as datetime.date objects when one is outside the
    years 1677 to 2262."""
    v = days.astype(np.int64)
    if not v.size or (v.min() >= -106_751 and v.max() <= 106_750):
        return _to_ns(v, _NS_DAY)
    return _object_array([_date_of(d, name) for d in v.tolist()])


def _date_of(days, name):
    try:
        return datetime.date.fromordinal(_EPOCH_DAY + days)
    except (OverflowError, ValueError):
        raise ParquetError("The Parquet column %s holds a date outside the years 1 to 9999"
                           % name) from None


def _fits(values, target):
    """Whether every integer of `values` is one `target` holds (compared as Python ints, so
    no cast can wrap)."""
    info = np.iinfo(target)
    return int(values.min()) >= info.min and int(values.max()) <= info.max


def _decimal(unscaled, scale):
    t = decimal.Decimal(int(unscaled)).as_tuple()
    return decimal.Decimal((t.sign, t.digits, t.exponent - scale))


def _object_array(items):
    out = np.empty(len(items), dtype=object)
    out[:] = items if not isinstance(items, np.ndarray) else list(items)
    return out


def _convert(leaf, values, name):
    """Present values of a leaf as a numpy array of the type pandas shows."""
    lg = leaf["logical"]
    kind = lg["kind"]
    phys = leaf["physical"]
    if phys == "BYTE_ARRAY":
        if kind == "DECIMAL":
            return _object_array([_decimal(int.from_bytes(b, "big", signed=True), lg["scale"])
                                  for b in values])
        return values
    if phys == "FIXED_LEN_BYTE_ARRAY":
        if kind == "DECIMAL":
            return _object_array([_decimal(int.from_bytes(row.tobytes(), "big", signed=True),
                                           lg["scale"]) for row in values])
        if kind == "UUID" and values.shape[1] == 16:
            return _object_array([str(uuid.UUID(bytes=row.tobytes())) for row in values])
        if kind == "FLOAT16" and values.shape[1] == 2:
            return np.ascontiguousarray(values).view("<f2").reshape(-1).astype(np.float32)
        if kind == "INTERVAL" and values.shape[1] == 12:
            parts = np.ascontiguousarray(values).view("<u4").reshape(-1, 3)
            # Months and days have no fixed length: the three parts stay apart.
            return _object_array([{"months": int(m), "days": int(d), "milliseconds": int(ms)}
                                  for m, d, ms in parts])
        return values
    if phys == "INT96":
        raw = np.ascontiguousarray(values)
        nanos = raw[:, :8].copy().view("<i8").reshape(-1)
        days = raw[:, 8:].copy().view("<i4").reshape(-1).astype(np.int64) - _JULIAN_EPOCH
        # 106,751 days either side of 1970 are what datetime64[ns] holds: past them the sum
        # would wrap into another date.
        if not days.size or (days.min() > -106_751 and days.max() < 106_751):
            ns = days * _NS_DAY + nanos
            if not (ns == np.iinfo(np.int64).min).any():
                return ns.view("datetime64[ns]")
        return _object_array([_py_time(_int96_ns(d, n), False)
                              for d, n in zip(days.tolist(), nanos.tolist())])
    if phys in ("INT32", "INT64"):
        if kind == "INTEGER":
            bits, signed = lg["bit_width"], lg["is_signed"]
            if bits not in (8, 16, 32, 64):
                return values
            if not signed and bits == (32 if phys == "INT32" else 64):
                return values.view("u4" if bits == 32 else "u8")
            target = np.dtype(("i" if signed else "u") + str(bits // 8))
            if values.dtype == target:
                return values  # as read: no copy
            if values.size and not _fits(values, target):
                raise ParquetError("The Parquet column %s holds a number wider than its type "
                                   "(%s)" % (name, target))
            return values.astype(target)
        if kind == "DECIMAL":
            return _object_array([_decimal(int(v), lg["scale"]) for v in values])
        if kind == "DATE":
            return _dates(values, name)
        if kind == "TIMESTAMP" and lg["unit"] in _NS:
            return _to_ns(values, _NS[lg["unit"]], lg["utc"])
        if kind == "TIME" and lg["unit"] in _NS:
            ns = values.astype(np.int64) * _NS[lg["unit"]]
            out = []
            for v in ns.tolist():
                us, rest = divmod(v, 1000)
                s, us = divmod(us, 1_000_000)
                m, s = divmod(s, 60)
                h, m = divmod(m, 60)
                out.append(datetime.time(h % 24, m, s, us))
            return _object_array(out)
    return values


def _utc(leaf):
    lg = leaf["logical"]
    return lg["kind"] == "TIMESTAMP" and lg["utc"]


def _flat_column(leaf, data, name, want=None, take=None):
    """The column's series; integers with gaps spread into the row `take(name, rows, dtype)`
    gives (of their block), and times placed in theirs, where it gives one."""
    raw = data["values"]
    if data.get("spread"):
        if not _ns_times(leaf):
            return pd.Series(raw, name=name, copy=False)
        times = raw if raw.dtype == _TIME else raw.view(_TIME)
        return _zoned(times, want, name) if _utc(leaf) else pd.Series(times, name=name,
                                                                      copy=False)
    if "dict" in data:
        return parquet_note.coded_category(data["dict"], raw, data["def"], leaf["def_level"],
                                           name, want)
    valid = None if data["def"] is None else data["def"] == leaf["def_level"]
    if valid is not None and valid.all():
        valid = None
    if want is not None:
        typed = parquet_note.typed_column(leaf, raw, valid, data["num_levels"], name, want,
                                          _convert)
        if typed is not None:
            return typed
    values = _convert(leaf, raw, name)
    rows = data["num_levels"]
    kind = values.dtype.kind
    if valid is None:
        out = values
        # Times without gaps go to their block's row too: the block is then made without a copy.
        slot = take(name, rows, values.dtype) if take is not None and kind == "M" else None
        if slot is not None:
            slot[:] = values
            out = slot
    else:
        out = take(name, rows, values.dtype) if take is not None and kind in "iuM" else None
        if out is not None:
            out.fill(np.nan if out.dtype.kind == "f" else np.datetime64("NaT"))
        elif values.dtype.kind in "iu":
            out = np.full(rows, np.nan)
        elif values.dtype.kind == "f":
            out = np.full(rows, np.nan, dtype=values.dtype)
        elif values.dtype.kind == "M":
            out = np.full(rows, np.datetime64("NaT"), dtype=values.dtype)
        else:
            out = np.full(rows, None, dtype=object)
        out[valid] = values
    if out.dtype.kind == "M" and _utc(leaf):
        series = _zoned(out, want, name)
    else:
        series = pd.Series(out, name=name, copy=False)
    if want is not None and str(series.dtype) != want:
        series = parquet_note.restore(series, want, name)
    return series


def _zoned(times, want, name):
    """UTC times as a series in UTC, or in the zone of the note `want`, without a copy."""
    zone = "UTC"
    if isinstance(want, str) and want.startswith(parquet_note.TZ_HEAD):
        zone = want[len(parquet_note.TZ_HEAD):-1]
    try:
        array = pd.arrays.DatetimeArray(times, dtype=pd.DatetimeTZDtype(tz=zone), copy=False)
    except Exception:  # another pandas, or a zone it cannot take: its own way, or its sentence
        return pd.Series(times, name=name, copy=False).dt.tz_localize("UTC")
    return pd.Series(array, name=name, copy=False)


def _key_text(key):
    """A map key that is a list or dict, as its JSON (a dict's key must be hashable)."""
    return json.dumps(key, default=str)


# Values the reader's module makes objects of as it places them, so that no list of them is
# made first (an object array's cells it places as they are).
_PLACED_NUMBERS = {np.dtype(t) for t in ("?", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8",
                                         "f4", "f8")}


def _nested_column(top, leaves, datas, name, max_rows, threads=0):
    """The cells of a nested column, made from its leaves' levels by the reader's module: one
    object per list, dict and value, the levels read on up to `threads` threads."""
    parts = []
    rows = 0
    for (leaf, path), data in zip(leaves, datas):
        present = _convert(leaf, data["values"], ".".join(path))
        if isinstance(present, np.ndarray) and present.dtype.kind == "M":
            series = pd.Series(present)
            if _utc(leaf):
                series = series.dt.tz_localize("UTC")
            present = series.tolist()
        elif isinstance(present, np.ndarray) and not (present.ndim == 1 and (
                present.dtype in _PLACED_NUMBERS or present.dtype == object)):
            present = present.tolist()
        if isinstance(present, list) and leaf["physical"] == "FIXED_LEN_BYTE_ARRAY" \
                and _mode(leaf) == "raw" and leaf["logical"]["kind"] not in (
                    "DECIMAL", "UUID", "FLOAT16", "INTERVAL"):
            present = [bytes(x) for x in present]
        parts.append((leaf["leaf"], data["def"], data["rep"], present))
        rows = data["rows"]
    cells = _ext.assemble(top, parts, rows, -1 if max_rows is None else int(max_rows), _key_text,
                          int(threads))
    return pd.Series(cells, name=name, dtype=object)


_OBJECT, _TIME = np.dtype(object), np.dtype("datetime64[ns]")


def _slot_dtype(top, note):
    """(dtype, whether the reader puts the rows there itself) of a flat column whose rows can
    go straight into a row of a block of that dtype: numbers as they are, text as its cells,
    or, for integers that may have gaps, floats that the column's gaps spread into, and for
    dates and times without a zone the times made of them; else None."""
    if top["leaf"] < 0 or top["repetition"] == "REPEATED" or top["name"] in note:
        return None
    phys, lg = top["physical"], top["logical"]
    if phys in ("DOUBLE", "FLOAT"):
        return np.dtype("f8" if phys == "DOUBLE" else "f4"), True
    if phys == "BYTE_ARRAY" and lg["kind"] != "DECIMAL" and top["def_level"] <= 1:
        return _OBJECT, True
    if (phys, lg["kind"]) == ("INT32", "DATE") or (
            (phys, lg["kind"]) == ("INT64", "TIMESTAMP") and not lg["utc"] and lg["unit"] in _NS):
        return _TIME, _ns_times(top)  # times of nanoseconds read into their row
    if phys not in ("INT32", "INT64"):
        return None
    bits = 64 if phys == "INT64" else 32
    if lg["kind"] not in ("", "NONE") and not (lg["kind"] == "INTEGER" and lg["is_signed"]
                                               and lg["bit_width"] == bits):
        return None
    if top["def_level"] == 0:
        return np.dtype("i%d" % (bits // 8)), True
    return np.dtype("f8"), False


def _row_count(meta, max_rows, row_groups):
    """The rows the read gives: of the listed row groups, or of those that hold the first
    `max_rows` rows (the reader's own choice of them)."""
    counts = [n for n, _ in meta["row_groups"]]
    if row_groups is not None:
        return sum(counts[int(g)] for g in row_groups if 0 <= int(g) < len(counts))
    rows = 0
    for n in counts:
        if max_rows is not None and rows >= max_rows:
            break
        rows += n
    return rows


class _Blocks:
    """One 2-D array per dtype, a row per column, for the flat numeric columns, and for text
    and times past `_APART` columns of them, its pages not touched until read into: the rows
    the reader fills first, then spare rows, for integers with gaps and for times, taken in
    turn, so the rows used are always the array's first."""

    def __init__(self, tops, note, rows):
        placed, spare = {}, {}
        for top in tops:
            kind = _slot_dtype(top, note)
            if kind is not None:
                (placed if kind[1] else spare).setdefault(kind[0], []).append(top["name"])
        for d in (_OBJECT, _TIME):  # a few are their own blocks
            if len(placed.get(d, ())) + len(spare.get(d, ())) <= _APART:
                placed.pop(d, None)
                spare.pop(d, None)
        self.spare = {name: d for d, names in spare.items() for name in names}
        self.rows = rows
        try:
            # A text block's cells hold nothing until the reader makes its objects there.
            count = {d: len(placed.get(d, ())) + len(spare.get(d, ()))
                     for d in set(placed) | set(spare)}
            self.arrays = {d: _ext.object_block(k, rows) if d == _OBJECT else
                           np.empty((k, rows), dtype=d) for d, k in count.items()}
        # Past memory, or past what an array can count (a footer's claim): the reader's own
        # arrays, and its sentence.
        except (MemoryError, ValueError):
            self.arrays, placed, self.spare = {}, {}, {}
        self.names = {d: list(placed.get(d, ())) for d in self.arrays}
        self.slots = {name: self.arrays[d][j] for d, names in self.names.items()
                      for j, name in enumerate(names)}

    def take(self, name, rows, dtype):
        """The next spare row for the column `name` of values of `dtype` (floats for an integer
        column with gaps, its times for a time column), or None."""
        d = self.spare.get(name)
        if d is None or rows != self.rows or not (
                d == dtype or (d == np.dtype("f8") and dtype.kind in "iu")):
            return None
        names = self.names[d]
        del self.spare[name]
        names.append(name)
        return self.arrays[d][len(names) - 1]

    def made(self):
        """{dtype: (the rows used, their columns' names)}."""
        return {d: (self.arrays[d][:len(names)], names) for d, names in self.names.items()}


def _in_slot(values, slot):
    """Whether `values` are the first rows of `slot` themselves (read into it, or cut)."""
    return (isinstance(values, np.ndarray) and values.dtype == slot.dtype
            and values.strides == slot.strides and values.ndim == 1
            and values.__array_interface__["data"][0] == slot.__array_interface__["data"][0])


# Other columns of one dtype are joined into one block past this many: a few blocks cost
# pandas' operations nothing, while joining copies every cell (and counts each object again).
_APART = 8


def _frame(columns, blocks=None):
    """The frame of these columns as pandas' constructor makes it, without its copy of every
    column into blocks: the numeric columns were read into the rows of one block per dtype;
    the others are each their own block, or, past `_APART` of a dtype, copied into one. Pandas'
    own constructor where its internals differ from these."""
    try:
        from pandas.core.internals import BlockManager
        from pandas.core.internals.api import make_block
    except ImportError:
        return pd.DataFrame(columns)
    series = list(columns.values())
    n = len(series[0])
    position = {name: i for i, name in enumerate(columns)}
    made = []
    placed = set()
    for array, names in (blocks or {}).values():
        if names and all(_in_slot(columns[name].to_numpy(), array[j])
                         for j, name in enumerate(names)):
            made.append((array[:, :n], [position[name] for name in names]))
            placed.update(names)
    rest = {}
    others = []
    for name, s in columns.items():
        if name in placed:
            continue
        if isinstance(s.dtype, np.dtype) and len(s) == n:
            rest.setdefault(s.dtype, []).append(name)
        else:
            others.append(name)
    for dtype, names in rest.items():
        if len(names) <= _APART:
            made += [(columns[name].to_numpy().reshape(1, n), [position[name]])
                     for name in names]
            continue
        array = np.empty((len(names), n), dtype=dtype)
        for j, name in enumerate(names):
            array[j] = columns[name].to_numpy()
        made.append((array, [position[name] for name in names]))
    try:
        mgr = [make_block(array, placement=np.array(at, dtype=np.intp), ndim=2)
               for array, at in made]
        mgr += [make_block(columns[name]._values, placement=[position[name]], ndim=2)
                for name in others]
        df = pd.DataFrame(BlockManager(mgr, [pd.Index(list(columns), dtype=object),
                                             pd.RangeIndex(n)]))
        if len(df.columns) == len(series) and len(df) == n:
            return df
    except Exception:  # another pandas: its internals differ
        pass
    return pd.DataFrame(columns)


def _ns_times(leaf):
    """Whether the leaf holds times of nanoseconds, read as they are stored."""
    lg = leaf["logical"]
    return leaf["physical"] == "INT64" and lg["kind"] == "TIMESTAMP" and lg["unit"] == 3


def _spreads(leaf, path, note):
    """Whether the reader spreads this leaf's values over its rows itself (gaps NaN, None or
    NaT): a flat column that shows its values as they are read, with no note asking for
    another type (times in UTC may be noted in another zone)."""
    if len(path) != 1 or leaf["def_level"] != 1 or leaf["rep_level"]:
        return False
    if _ns_times(leaf):
        want = note.get(path[0])
        return want is None or (_utc(leaf) and isinstance(want, str)
                                and want.startswith(parquet_note.TZ_HEAD))
    if path[0] in note:
        return False
    if leaf["physical"] in ("DOUBLE", "FLOAT"):
        return True
    return _mode(leaf) != "raw" and leaf["logical"]["kind"] != "DECIMAL"


def read_frame(path, max_rows=None, threads=0, row_groups=None):
    """(frame of the first `max_rows` rows or all, or of the listed row groups, footer) of a
    Parquet file."""
    _need_ext()
    meta = _ext.meta(path)
    schema = meta["schema"]
    tops = schema["children"]
    leaves = list(_leaves(schema))
    names = [c["name"] for c in tops]
    if len(set(names)) != len(names):
        raise ParquetError("The Parquet file has two columns of one name")
    text = meta["key_values"].get(DTYPES_KEY)
    note = parquet_note.parse(text, names) if text else {}
    modes = ["truths" if len(path_) == 1 and parquet_note.truths_wanted(leaf, note.get(path_[0]))
             else _mode(leaf) for leaf, path_ in leaves]
    limit = -1 if max_rows is None else max(0, int(max_rows))
    blocks = _Blocks(tops, note, _row_count(meta, None if limit < 0 else limit, row_groups))
    tops_of = [path_[0] if len(path_) == 1 else None for _, path_ in leaves]
    try:
        datas = _ext.read(path, [leaf["leaf"] for leaf, _ in leaves], modes, limit, threads,
                          None if row_groups is None else [int(g) for g in row_groups],
                          [_spreads(leaf, path_, note) for leaf, path_ in leaves],
                          read_progress.current(),
                          [len(path_) == 1 and parquet_note.codes_wanted(leaf, note.get(path_[0]))
                           for leaf, path_ in leaves],
                          [blocks.slots.get(t) for t in tops_of])
    except _ext.ReadCancelled:
        raise read_progress.cancelled() from None
    by_top = {}
    for (leaf, path_), data in zip(leaves, datas):
        by_top.setdefault(path_[0], []).append(((leaf, path_), data))
    columns = {}
    for top in tops:
        parts = by_top.get(top["name"], [])
        want = note.get(top["name"])
        if top["leaf"] >= 0 and top["repetition"] != "REPEATED":
            (leaf, _), data = parts[0]
            s = _flat_column(leaf, data, top["name"], want, blocks.take)
            if max_rows is not None:
                s = s.iloc[:max_rows]
        elif want is not None:
            raise parquet_note._unfit(top["name"], want)
        else:
            try:
                s = _nested_column(top, [p for p, _ in parts], [d for _, d in parts],
                                   top["name"], max_rows, threads)
            except MemoryError:
                raise ParquetError("Not enough memory to load this sample: the column %s does "
                                   "not fit in the memory available. %s"
                                   % (top["name"], sampling.OTHER_ROADS)) from None
        columns[top["name"]] = s
    if columns:
        df = _frame(columns, blocks.made())
    else:
        n = meta["num_rows"] if max_rows is None else min(meta["num_rows"], max_rows)
        df = pd.DataFrame(index=pd.RangeIndex(n))
    named = meta["key_values"].get(NAMES_KEY)
    if named is not None:
        df.columns = pd.Index(_noted_names(named, names))
    return df, meta


def _noted_names(text, names):
    """The names our writer noted, each checked against the column's name in the file."""
    try:
        noted = json.loads(text)
    except (ValueError, RecursionError):
        noted = None
    if (not isinstance(noted, list) or len(noted) != len(names) or
            not all(isinstance(v, (str, int)) and str(v) == n for v, n in zip(noted, names))):
        raise ParquetError("The Parquet file's note of column names does not match its columns")
    return noted


# ---------------------------------------------------------------------------------------------
# Writing

CODECS = ("SNAPPY", "GZIP", "ZSTD", "LZ4_RAW", "BROTLI", "UNCOMPRESSED")
_MICROSECOND = datetime.timedelta(microseconds=1)


def _int_column(values, bits, signed):
    phys = "INT64" if bits == 64 else "INT32"
    # Cast only where the type differs: the writer copies the values itself.
    if signed:
        arr = values.astype(np.int64 if bits == 64 else np.int32, copy=False)
    else:
        arr = values.astype(np.uint64 if bits == 64 else np.uint32, copy=False).view(
            np.int64 if bits == 64 else np.int32)
    return phys, {"kind": "INTEGER", "bit_width": bits, "is_signed": signed}, arr


def _decimal_spec(values):
    """(precision, scale) of a decimal column that holds these values as they are: one
    exponent, not above 0, no sign on a zero, at most 38 digits; else None."""
    exponents = {v.as_tuple().exponent for v in values}
    if len(exponents) != 1:
        return None
    exponent = exponents.pop()
    if not isinstance(exponent, int) or exponent > 0:
        return None  # NaN or infinity, or trailing zeros a scale cannot show
    scale = -exponent
    digits = 1
    for v in values:
        t = v.as_tuple()
        if t.sign and not any(t.digits):
            return None  # -0
        digits = max(digits, len(t.digits))
    precision = max(digits, scale)
    return (precision, scale) if precision <= 38 else None


def _texts(values, name):
    try:
        return [str(v) for v in values]
    except ValueError:  # more digits than Python turns into text
        raise ParquetError("The column %s holds a number too long to write" % name) from None


def _column_spec(s, name, dtypes):
    """(physical, logical, present values, valid mask or None, type length)."""
    dtype = s.dtype
    if dtype == object:
        # Plain text with gaps (None, NaN) at most: its cells' validity without pandas' general
        # test.
        valid = _ext.text_cells(s.to_numpy())
        if valid is not None:
            optional = not valid.all()
            present = s.to_numpy()[valid] if optional else s.to_numpy()
            return {"name": name, "physical": "BYTE_ARRAY", "logical": {"kind": "STRING"},
                    "values": present, "valid": valid.view(np.uint8) if optional else None,
                    "type_length": 0, "unsigned": False}
    valid = ~s.isna().to_numpy()
    if dtype == object and not valid.all():
        # pandas counts a decimal NaN, and NaN among floats, as missing: they are values.
        values = s.to_numpy()
        floats = pd.api.types.infer_dtype(values, skipna=True) in ("floating",
                                                                   "mixed-integer-float")
        for i in np.flatnonzero(~valid):
            v = values[i]
            valid[i] = isinstance(v, decimal.Decimal) or (floats and isinstance(v, float))
    optional = not valid.all()
    mask = valid.astype(np.uint8) if optional else None

    def spec(phys, logical, values, length=0):
        return {"name": name, "physical": phys, "logical": logical or {}, "values": values,
                "valid": mask, "type_length": length,
                "unsigned": bool(logical) and logical.get("kind") == "INTEGER"
                and not logical.get("is_signed", True)}

    if isinstance(dtype, pd.CategoricalDtype):
        note = parquet_note.category_note(dtype)
        if note is None:
            raise ParquetError("The column %s is a category of %s values, which a Parquet file "
                               "cannot hold as they are; convert it first (for instance with "
                               ".astype(str))" % (name, dtype.categories.dtype))
        dtypes[name] = note
        base = s.astype(object) if optional else s.astype(dtype.categories.dtype)
        return _column_spec(base, name, {})
    if isinstance(dtype, pd.StringDtype):
        dtypes[name] = str(dtype)
        return spec("BYTE_ARRAY", {"kind": "STRING"}, list(s[valid].astype(str)))
    if pd.api.types.is_extension_array_dtype(dtype) and dtype.kind in "iubf" and not isinstance(
            dtype, pd.SparseDtype):
        dtypes[name] = str(dtype)
        present = s[valid].to_numpy(dtype=dtype.numpy_dtype)
        if dtype.kind == "b":
            return spec("BOOLEAN", None, present.astype(np.uint8))
        if dtype.kind == "f":
            return spec("FLOAT" if dtype.numpy_dtype.itemsize == 4 else "DOUBLE", None, present)
        phys, logical, arr = _int_column(present, dtype.numpy_dtype.itemsize * 8,
                                         dtype.kind == "i")
        return spec(phys, logical, arr)
    if (pd.api.types.is_extension_array_dtype(dtype) and not isinstance(
            dtype, pd.DatetimeTZDtype)) or dtype.kind not in "biufmMO":
        # Sparse, periods, intervals, complex numbers: nothing in the file would say what
        # they were, so they are refused rather than read back as something else.
        raise ParquetError("The column %s holds %s values, which a Parquet file cannot hold "
                           "as they are; convert it first (for instance with .astype(str))"
                           % (name, dtype))
    if dtype == bool:
        return spec("BOOLEAN", None, s.to_numpy().view(np.uint8))
    if dtype.kind in "iu":
        phys, logical, arr = _int_column(s.to_numpy(), dtype.itemsize * 8, dtype.kind == "i")
        return spec(phys, logical, arr)
    if dtype.kind == "f":
        if dtype.itemsize == 2:
            dtype = np.dtype(np.float32)
            dtypes[name] = "float16"
        present = s.to_numpy()[valid] if optional else s.to_numpy()
        return spec("FLOAT" if dtype.itemsize == 4 else "DOUBLE", None,
                    present.astype(np.float32 if dtype.itemsize == 4 else np.float64,
                                   copy=False))
    if dtype.kind == "M" or isinstance(dtype, pd.DatetimeTZDtype):
        tz = getattr(dtype, "tz", None)
        if tz is not None and str(tz) != "UTC":
            dtypes[name] = str(dtype)
        ns = s.dt.tz_convert("UTC") if tz is not None else s
        values = ns.to_numpy(dtype="datetime64[ns]")[valid].view(np.int64)
        return spec("INT64", {"kind": "TIMESTAMP", "unit": 3, "utc": tz is not None}, values)
    if dtype.kind == "m":
        dtypes[name] = str(dtype)
        return spec("INT64", None, s.to_numpy(dtype="timedelta64[ns]")[valid].view(np.int64))
    if dtype == object:
        # The cells themselves, an object array the writer reads in place.
        present = s.to_numpy()
        if optional:
            present = present[valid]
        kind = pd.api.types.infer_dtype(present, skipna=True)
        if kind in ("string", "empty"):
            return spec("BYTE_ARRAY", {"kind": "STRING"}, present)
        if kind == "bytes":
            return spec("BYTE_ARRAY", None, present)
        if kind == "boolean":
            dtypes[name] = "object"
            return spec("BOOLEAN", None, np.array(list(present), dtype=np.uint8))
        if kind == "integer":
            dtypes[name] = "object"
            try:
                return spec("INT64", None, np.array(list(present), dtype=np.int64))
            except OverflowError:
                # Wider than 64 bits: their digits, read back as the same ints.
                dtypes[name] = "object:int"
                return spec("BYTE_ARRAY", {"kind": "STRING"}, _texts(present, name))
        if kind in ("floating", "mixed-integer-float"):
            dtypes[name] = "object"
            return spec("DOUBLE", None, np.array(list(present), dtype=np.float64))
        if kind == "decimal":
            d = _decimal_spec(list(present))
            if d is None:
                # Exponents that differ, NaN, infinities, more than 38 digits: a decimal
                # column would change them, their text does not.
                dtypes[name] = "object:decimal"
                return spec("BYTE_ARRAY", {"kind": "STRING"}, [str(v) for v in present])
            precision, scale = d
            logical = {"kind": "DECIMAL", "scale": scale, "precision": precision}
            unscaled = [int(v.scaleb(scale, context=decimal.Context(prec=60)))
                        for v in present]
            if precision <= 18:
                return spec("INT64", logical, np.array(unscaled, dtype=np.int64))
            length = 16
            raw = b"".join(u.to_bytes(length, "big", signed=True) for u in unscaled)
            return spec("FIXED_LEN_BYTE_ARRAY", logical, np.frombuffer(raw, dtype=np.uint8),
                        length)
        if kind == "date":
            dtypes[name] = "object:date"
            days = np.array([(v - datetime.date(1970, 1, 1)).days for v in present],
                            dtype=np.int32)
            return spec("INT32", {"kind": "DATE"}, days)
        if kind in ("datetime", "datetime64"):
            if all(type(v) is datetime.datetime and v.tzinfo is None for v in present):
                # Python's own datetimes, any year: microseconds, as they hold them.
                dtypes[name] = "object:datetime"
                micros = np.array([(v - _EPOCH) // _MICROSECOND for v in present],
                                  dtype=np.int64)
                return spec("INT64", {"kind": "TIMESTAMP", "unit": 2, "utc": False}, micros)
            dtypes[name] = "object"
            try:
                return _column_spec(pd.to_datetime(s), name, {})
            except (TypeError, ValueError):
                pass
        if kind == "time":
            values = np.array([((v.hour * 60 + v.minute) * 60 + v.second) * 1_000_000_000
                               + v.microsecond * 1000 for v in present], dtype=np.int64)
            return spec("INT64", {"kind": "TIME", "unit": 3, "utc": False}, values)
        if all(isinstance(v, (list, dict)) for v in present):
            dtypes[name] = "object:json"
            return spec("BYTE_ARRAY", {"kind": "JSON"},
                        [json.dumps(v, default=str, ensure_ascii=False) for v in present])
        # Values of several kinds: each as its JSON where that reads back as the same value of
        # the same kind; a column of anything else is refused rather than turned into text.
        cells = [v.item() if isinstance(v, np.generic) else v for v in present]
        texts = [_exact_json(v) for v in cells]
        if all(t is not None for t in texts):
            dtypes[name] = "object:json"
            return spec("BYTE_ARRAY", {"kind": "JSON"}, texts)
        raise ParquetError("The column %s holds values of several kinds (%s), which a Parquet "
                           "column cannot hold as they are; convert it first (for instance with "
                           ".astype(str))" % (name, ", ".join(sorted({type(v).__name__
                                                                       for v in cells}))))
    raise ParquetError("The column %s holds %s values, which a Parquet file cannot hold as "
                       "they are; convert it first (for instance with .astype(str))"
                       % (name, dtype))


def _exact_json(v):
    """`v` as JSON, or None when the JSON would read back as another value or kind."""
    try:
        text = json.dumps(v, ensure_ascii=False)
    except (TypeError, ValueError, RecursionError):
        return None
    back = json.loads(text)
    if type(back) is not type(v) or not (back == v or (isinstance(v, float) and v != v)):
        return None
    return text


def column_names(df):
    """(the names a Parquet file gives the frame's columns, the note of the names as written
    or None when all are text); a sentence for names a file cannot hold."""
    names, noted, plain = [], [], True
    for c in df.columns:
        if isinstance(c, np.generic):
            c = c.item()
        if not isinstance(c, (str, int)):
            raise ParquetError("The column name %s is neither text nor a whole number, so a "
                               "Parquet file would not give it back; rename it first" % (c,))
        plain = plain and isinstance(c, str)
        names.append(str(c))
        noted.append(c)
    if len(set(names)) != len(names):
        raise ParquetError("A Parquet file cannot hold two columns of one name; rename one of "
                           "them first")
    return names, None if plain else json.dumps(noted, ensure_ascii=False)


def write_frame(df, path, codec="SNAPPY", row_group_rows=None, dictionary=True, atomic=True):
    """Writes the frame (its index dropped, as exported CSV drops it) to `path`: atomically, or,
    for a caller that already writes to a temporary file of its own, straight into `path`."""
    _need_ext()
    codec = (codec or "SNAPPY").upper()
    if codec not in CODECS:
        raise ParquetError("Parquet files cannot be written with the codec %s" % codec)
    names, named = column_names(df)
    dtypes = {}
    columns = []
    for i, name in enumerate(names):
        columns.append(_column_spec(df.iloc[:, i], name, dtypes))
    key_values = {DTYPES_KEY: json.dumps(dtypes)} if dtypes else {}
    if named is not None:
        key_values[NAMES_KEY] = named
    options = {"codec": codec, "dictionary": bool(dictionary), "key_values": key_values}
    if row_group_rows:
        options["row_group_rows"] = int(row_group_rows)
    if not atomic:
        _ext.write(path, columns, len(df), options)
        return len(df)
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".%s." % os.path.basename(path), suffix=".tmp", dir=folder)
    os.close(fd)
    try:
        _ext.write(tmp, columns, len(df), options)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(tmp, 0o666 & ~mask)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    return len(df)
