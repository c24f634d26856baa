# SPDX-License-Identifier: GPL-3.0-or-later
"""The typed-column encoding of frames.

A frame becomes a set of named byte entries: ``frame.json`` (row count, index, column
descriptors) and per column ``<i>.values``, ``<i>.mask``, ``<i>.offsets`` or ``<i>.json``.
Arrays are little-endian; text is UTF-8 bytes plus int64 offsets; a mask holds one byte per
row, 1 = present, and is absent when nothing is missing. Decoding only ever builds numpy
arrays and plain values: nothing is unpickled or evaluated.
"""

import datetime as _dt
import io
import json
import math
import zipfile

import numpy as np
import pandas as pd

FORMAT_VERSION = 1

_INT_STORAGE = {1: "i1", 2: "i2", 4: "i4", 8: "i8"}
_UINT_STORAGE = {1: "u1", 2: "u2", 4: "u4", 8: "u8"}
_NUMPY_OF_STORAGE = {
    "i1": "<i1", "i2": "<i2", "i4": "<i4", "i8": "<i8",
    "u1": "<u1", "u2": "<u2", "u4": "<u4", "u8": "<u8",
    "f4": "<f4", "f8": "<f8", "b1": "|b1", "dt64": "<i8", "td64": "<i8", "cat": "<i4",
}
_MASKED_DTYPES = {"Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64",
                  "Float32", "Float64", "boolean"}


class CodecError(ValueError):
    pass


# ---------------------------------------------------------------------------------------------
# Tagged values (mixed object columns, categories, labels)

def encode_value(v):
    if v is None or v is pd.NA:
        return None if v is None else {"$na": True}
    if isinstance(v, (bool, np.bool_)):
        return bool(v)
    if isinstance(v, (int, np.integer)):
        return int(v)
    if isinstance(v, (float, np.floating)):
        f = float(v)
        if math.isnan(f):
            return {"$f": "nan"}
        if math.isinf(f):
            return {"$f": "inf" if f > 0 else "-inf"}
        return {"$f": f}
    if isinstance(v, str):
        return v
    if v is pd.NaT:
        return {"$dt": None, "$tz": None}
    if isinstance(v, (pd.Timestamp, _dt.datetime, np.datetime64, _dt.date)):
        try:
            ts = pd.Timestamp(v)
        except pd.errors.OutOfBoundsDatetime:
            # Past the years 1677 to 2262 no nanosecond time holds it: its text, as the
            # worksheet shows it.
            return {"$text": str(v)}
        tz = str(ts.tz) if ts.tz is not None else None
        naive = ts.tz_convert(None) if ts.tz is not None else ts
        return {"$dt": naive.isoformat(), "$tz": tz}
    if isinstance(v, (pd.Timedelta, _dt.timedelta, np.timedelta64)):
        return {"$td": int(pd.Timedelta(v).value)}
    if isinstance(v, (list, tuple)):
        return [encode_value(x) for x in v]
    if isinstance(v, dict):
        return {"$map": [[encode_value(k), encode_value(x)] for k, x in v.items()]}
    return {"$text": str(v)}


def decode_value(v):
    if v is None or isinstance(v, (bool, int, str)):
        return v
    if isinstance(v, float):
        return v
    if isinstance(v, list):
        return [decode_value(x) for x in v]
    if isinstance(v, dict):
        if "$f" in v:
            f = v["$f"]
            return float(f) if isinstance(f, str) else float(f)
        if "$na" in v:
            return pd.NA
        if "$dt" in v:
            if v["$dt"] is None:
                return pd.NaT
            ts = pd.Timestamp(v["$dt"])
            tz = v.get("$tz")
            return ts.tz_localize("UTC").tz_convert(tz) if tz else ts
        if "$td" in v:
            return pd.Timedelta(int(v["$td"]), unit="ns")
        if "$map" in v:
            return {decode_value(k): decode_value(x) for k, x in v["$map"]}
        if "$text" in v:
            return str(v["$text"])
    raise CodecError("Unknown value in frame data")


# ---------------------------------------------------------------------------------------------
# Encoding

def _storage_of(series):
    dtype = series.dtype
    name = str(dtype)
    if isinstance(dtype, pd.CategoricalDtype):
        return "cat"
    if name in _MASKED_DTYPES:
        np_dtype = series.array._data.dtype
        if np_dtype.kind == "b":
            return "b1"
        if np_dtype.kind == "f":
            return "f%d" % np_dtype.itemsize
        return ("i" if np_dtype.kind == "i" else "u") + str(np_dtype.itemsize)
    if isinstance(dtype, pd.DatetimeTZDtype) or name.startswith("datetime64"):
        return "dt64"
    if name.startswith("timedelta64"):
        return "td64"
    kind = getattr(dtype, "kind", "O")
    if kind == "i":
        return _INT_STORAGE[dtype.itemsize]
    if kind == "u":
        return _UINT_STORAGE[dtype.itemsize]
    if kind == "f" and dtype.itemsize in (4, 8):
        return "f%d" % dtype.itemsize
    if kind == "b":
        return "b1"
    values = series.array
    if all(isinstance(x, str) or x is None or x is pd.NA or
           (isinstance(x, float) and math.isnan(x)) for x in values):
        return "str"
    return "obj"


def _encode_text(values):
    present = np.ones(len(values), dtype=np.uint8)
    parts = []
    offsets = np.zeros(len(values) + 1, dtype="<i8")
    pos = 0
    for i, x in enumerate(values):
        if isinstance(x, str):
            b = x.encode("utf-8", "surrogatepass")
            parts.append(b)
            pos += len(b)
        else:
            present[i] = 0
        offsets[i + 1] = pos
    return b"".join(parts), offsets, present


def _encode_column(series, i, entries, prefix):
    storage = _storage_of(series)
    desc = {"name": str(series.name), "dtype": str(series.dtype), "storage": storage,
            "tz": None, "categories": None}
    mask = None
    if storage == "cat":
        cat = series.cat
        entries[prefix + "%s.values" % i] = cat.codes.to_numpy().astype("<i4").tobytes()
        desc["categories"] = [encode_value(x) for x in cat.categories]
        desc["ordered"] = bool(cat.ordered)
    elif str(series.dtype) in _MASKED_DTYPES:
        arr = series.array
        entries[prefix + "%s.values" % i] = arr._data.astype(_NUMPY_OF_STORAGE[storage]).tobytes()
        mask = ~arr._mask
    elif storage == "dt64":
        dtype = series.dtype
        if isinstance(dtype, pd.DatetimeTZDtype):
            desc["tz"] = str(dtype.tz)
            raw = series.dt.tz_convert("UTC").dt.tz_localize(None).to_numpy("M8[ns]")
        else:
            raw = series.to_numpy("M8[ns]")
        ints = raw.view("<i8")
        entries[prefix + "%s.values" % i] = ints.tobytes()
        mask = ~np.isnat(raw)
    elif storage == "td64":
        raw = series.to_numpy("m8[ns]")
        entries[prefix + "%s.values" % i] = raw.view("<i8").tobytes()
        mask = ~np.isnat(raw)
    elif storage == "str":
        data, offsets, present = _encode_text(series.array)
        if any(isinstance(x, float) for x in series.array):
            desc["na"] = "nan"
        entries[prefix + "%s.values" % i] = data
        entries[prefix + "%s.offsets" % i] = offsets.tobytes()
        mask = present.astype(bool)
    elif storage == "obj":
        entries[prefix + "%s.json" % i] = json.dumps(
            [encode_value(x) for x in series.array], allow_nan=False).encode("utf-8")
    else:
        entries[prefix + "%s.values" % i] = series.to_numpy().astype(
            _NUMPY_OF_STORAGE[storage]).tobytes()
    if mask is not None and not bool(np.all(mask)):
        entries[prefix + "%s.mask" % i] = np.asarray(mask, dtype=np.uint8).tobytes()
    return desc


def encode_frame(df, prefix=""):
    """Returns {entry name: bytes} for ``df`` (names under ``prefix``)."""
    entries = {}
    columns = []
    for i in range(df.shape[1]):
        columns.append(_encode_column(df.iloc[:, i], i, entries, prefix))
    index = df.index
    if isinstance(index, pd.RangeIndex):
        index_desc = {"kind": "range", "start": int(index.start), "step": int(index.step)}
    else:
        s = pd.Series(index, name=str(index.name) if index.name is not None else "")
        index_desc = {"kind": "column"}
        index_desc.update(_encode_column(s.reset_index(drop=True), "index", entries, prefix))
    meta = {"row_count": int(df.shape[0]), "index": index_desc, "columns": columns}
    entries[prefix + "frame.json"] = json.dumps(meta, allow_nan=False).encode("utf-8")
    return entries


def frame_to_zip_bytes(df):
    """A small ZIP of one frame: how frames travel in step dicts and worker samples."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
        for name, data in encode_frame(df).items():
            zf.writestr(name, data)
    return buf.getvalue()


# ---------------------------------------------------------------------------------------------
# Decoding

def _array(raw, storage, rows):
    dtype = np.dtype(_NUMPY_OF_STORAGE[storage])
    if len(raw) != rows * dtype.itemsize:
        raise CodecError("Frame data is damaged: a column has the wrong size")
    return np.frombuffer(raw, dtype=dtype).copy()


def _decode_column(desc, key, get, rows):
    storage = desc.get("storage")
    dtype = str(desc.get("dtype", ""))
    name = desc.get("name", "")
    mask_raw = get("%s.mask" % key, optional=True)
    present = None
    if mask_raw is not None:
        if len(mask_raw) != rows:
            raise CodecError("Frame data is damaged: a mask has the wrong size")
        present = np.frombuffer(mask_raw, dtype=np.uint8).astype(bool)
    if storage == "obj":
        values = json.loads(get("%s.json" % key).decode("utf-8"))
        if not isinstance(values, list) or len(values) != rows:
            raise CodecError("Frame data is damaged: a column has the wrong size")
        arr = np.empty(rows, dtype=object)
        for i, v in enumerate(values):
            arr[i] = decode_value(v)
        return pd.Series(arr, name=name, dtype=object)
    if storage == "str":
        data = get("%s.values" % key)
        offsets = _array(get("%s.offsets" % key), "i8", rows + 1)
        # every cell inside the bytes the entry holds, whatever the offsets claim
        if offsets[0] != 0 or offsets[-1] != len(data) or np.any(np.diff(offsets) < 0):
            raise CodecError("Frame data is damaged: bad text offsets")
        text = data.decode("utf-8", "surrogatepass")
        arr = np.empty(rows, dtype=object)
        if text.isascii():
            for i in range(rows):
                arr[i] = text[offsets[i]:offsets[i + 1]]
        else:
            for i in range(rows):
                arr[i] = data[offsets[i]:offsets[i + 1]].decode("utf-8", "surrogatepass")
        if present is not None:
            arr[~present] = np.nan if desc.get("na") == "nan" else None
        out = pd.Series(arr, name=name, dtype=object)
        return out.astype("string") if dtype == "string" else out
    if storage == "cat":
        codes = _array(get("%s.values" % key), "cat", rows)
        cats = [decode_value(v) for v in (desc.get("categories") or [])]
        if codes.size and (codes.max() >= len(cats) or codes.min() < -1):
            raise CodecError("Frame data is damaged: bad category codes")
        return pd.Series(pd.Categorical.from_codes(codes, categories=cats,
                                                   ordered=bool(desc.get("ordered"))), name=name)
    if storage not in _NUMPY_OF_STORAGE:
        raise CodecError("Frame data is damaged: unknown storage %r" % storage)
    values = _array(get("%s.values" % key), storage, rows)
    if storage == "dt64":
        dt = values.view("M8[ns]")
        if present is not None:
            dt[~present] = np.datetime64("NaT")
        s = pd.Series(dt, name=name)
        tz = desc.get("tz")
        return s.dt.tz_localize("UTC").dt.tz_convert(tz) if tz else s
    if storage == "td64":
        td = values.view("m8[ns]")
        if present is not None:
            td[~present] = np.timedelta64("NaT")
        return pd.Series(td, name=name)
    if dtype in _MASKED_DTYPES:
        mask = ~present if present is not None else np.zeros(rows, dtype=bool)
        if dtype == "boolean":
            arr = pd.arrays.BooleanArray(values.astype(bool), mask)
        elif dtype.startswith("Float"):
            arr = pd.arrays.FloatingArray(values, mask)
        else:
            arr = pd.arrays.IntegerArray(values, mask)
        return pd.Series(arr, name=name)
    s = pd.Series(values, name=name)
    if present is not None and storage.startswith("f"):
        s[~present] = np.nan
    return s


def decode_frame(get):
    """Builds a frame from entries; ``get(name, optional=False)`` returns bytes or None.

    Damaged or crafted entries raise CodecError with a sentence, never another error."""
    try:
        return _decode_frame(get)
    except CodecError:
        raise
    except RecursionError:
        raise CodecError("Frame data is damaged: its values are nested too deeply") from None
    except (KeyError, TypeError, ValueError, OverflowError, IndexError, AttributeError) as e:
        # UnicodeDecodeError and JSONDecodeError are ValueErrors too
        raise CodecError("Frame data is damaged: %s" % e) from None


def _decode_frame(get):
    meta = json.loads(get("frame.json").decode("utf-8"))
    rows = int(meta["row_count"])
    if rows < 0 or rows > (1 << 32):
        raise CodecError("Frame data is damaged: bad row count")
    series = [_decode_column(c, str(i), get, rows) for i, c in enumerate(meta["columns"])]
    df = pd.concat(series, axis=1) if series else pd.DataFrame(index=pd.RangeIndex(rows))
    df.columns = [c.get("name", "") for c in meta["columns"]]
    index = meta.get("index") or {"kind": "range", "start": 0, "step": 1}
    if index.get("kind") == "column":
        labels = pd.Index(_decode_column(index, "index", get, rows))
        labels.name = index.get("name") or None
        df.index = labels
    else:
        start, step = int(index.get("start", 0)), int(index.get("step", 1)) or 1
        df.index = pd.RangeIndex(start, start + step * rows, step)
    return df


def frame_from_zip_bytes(data, max_total=4 << 30):
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        infos = {i.filename: i for i in zf.infolist()}
        if sum(i.file_size for i in infos.values()) > max_total:
            raise CodecError("Frame data is too large")

        def get(name, optional=False):
            if name not in infos:
                if optional:
                    return None
                raise CodecError("Frame data is damaged: %s is missing" % name)
            return zf.read(infos[name])

        return decode_frame(get)


def entries_getter(entries, prefix=""):
    def get(name, optional=False):
        key = prefix + name
        if key not in entries:
            if optional:
                return None
            raise CodecError("Frame data is damaged: %s is missing" % name)
        return entries[key]
    return get
