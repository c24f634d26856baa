# SPDX-License-Identifier: GPL-3.0-or-later
"""The note of pandas types our writer leaves in a Parquet file's footer ("quorvan.dtypes"):
JSON of column name to the type the file's own types would lose. The reader takes only what
the writer writes, each type checked against the values it is given, since any file may carry
a note of that name: a note it cannot follow refuses the file in one sentence.

A type is a text ("Int64", "string", "object:date", "datetime64[ns, Europe/Paris]", ...), or
for a category column {"category": [...], "ordered": bool, "of": "<the categories' dtype>"}
(the older text "category" stands for categories made from the values read).
"""
import datetime
import decimal
import json

import numpy as np
import pandas as pd

from .parquet_ext import ParquetError, ext as _ext

KEY = "quorvan.dtypes"
# Far beyond a frame's note (a category list included), short of what would strain memory.
MAX_NOTE_CHARS = 1 << 26

NULLABLE = {"Int8": "i1", "Int16": "i2", "Int32": "i4", "Int64": "i8", "UInt8": "u1",
            "UInt16": "u2", "UInt32": "u4", "UInt64": "u8", "Float32": "f4", "Float64": "f8",
            "boolean": "?"}
TEXTS = {"string", "category", "float16", "timedelta64[ns]", "object", "object:date",
         "object:json", "object:datetime", "object:decimal", "object:int"}
# The categories' dtypes whose values JSON holds exactly (times as their nanoseconds).
CATEGORY_OF = {"int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
               "float32", "float64", "bool", "object", "datetime64[ns]"}
TZ_HEAD, _EPOCH, _EPOCH_DAY = "datetime64[ns, ", datetime.datetime(1970, 1, 1), 719_163


def _error(text):
    return ParquetError(text)


def _unfit(name, want):
    return _error("The Parquet file's note of pandas types gives the column %s the type %s, "
                  "which its values do not fit" % (name, _shown(want)))


def _shown(want):
    if isinstance(want, pd.CategoricalDtype):
        return "category"
    text = want if isinstance(want, str) else json.dumps(want, default=str)
    return text if len(text) <= 60 else text[:57] + "..."


# ---------------------------------------------------------------------------------------------
# Writing

def category_note(dtype):
    """The note of a categorical dtype, or None when its categories are of a kind JSON does not
    hold exactly."""
    cats = dtype.categories
    of = str(cats.dtype)
    if of not in CATEGORY_OF:
        return None
    if of == "object":
        values = cats.tolist()
        if not all(isinstance(v, str) for v in values):
            return None
    elif of == "datetime64[ns]":
        values = cats.asi8.tolist()
    else:
        values = cats.tolist()
    return {"category": values, "ordered": bool(dtype.ordered), "of": of}


# ---------------------------------------------------------------------------------------------
# Reading

def parse(text, names):
    """The note as {column: type}, every type one the writer writes; a sentence otherwise."""
    if len(text) > MAX_NOTE_CHARS:
        raise _error("The Parquet file's note of pandas types is larger than any our writer "
                     "makes")
    try:
        note = json.loads(text)
    except (ValueError, RecursionError):
        raise _error("The Parquet file's note of pandas types is not valid JSON") from None
    if not isinstance(note, dict):
        raise _error("The Parquet file's note of pandas types is not a list of columns and "
                     "their types")
    known = set(names)
    out = {}
    for name, want in note.items():
        if name not in known:
            raise _error("The Parquet file's note of pandas types names a column the file does "
                         "not have (%s)" % _shown(name))
        out[name] = _checked(name, want)
    return out


def _checked(name, want):
    if isinstance(want, str):
        if want in NULLABLE or want in TEXTS:
            return want
        if want.startswith(TZ_HEAD) and want.endswith("]") and len(want) < 80:
            try:
                pd.DatetimeTZDtype(tz=want[len(TZ_HEAD):-1])
                return want
            except Exception:  # any text a time zone library cannot take
                pass
    elif isinstance(want, dict) and set(want) == {"category", "ordered", "of"}:
        dtype = _category_dtype(want)
        if dtype is not None:
            return dtype
    raise _error("The Parquet file's note of pandas types gives the column %s the type %s, "
                 "which our writer does not write" % (_shown(name), _shown(want)))


def _category_dtype(want):
    cats, ordered, of = want["category"], want["ordered"], want["of"]
    if not isinstance(cats, list) or not isinstance(ordered, bool) or of not in CATEGORY_OF:
        return None
    kind = np.dtype(of).kind if of != "object" else "O"
    ok = {"i": lambda v: isinstance(v, int) and not isinstance(v, bool),
          "u": lambda v: isinstance(v, int) and not isinstance(v, bool),
          "f": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
          "b": lambda v: isinstance(v, bool), "O": lambda v: isinstance(v, str),
          "M": lambda v: isinstance(v, int) and not isinstance(v, bool)}[kind]
    if not all(ok(v) for v in cats):
        return None
    try:
        if kind == "M":
            index = pd.DatetimeIndex(np.array(cats, dtype=np.int64).view("datetime64[ns]"))
        elif kind == "O":
            index = pd.Index(cats, dtype=object)
        else:
            arr = np.array(cats, dtype=of)
            if kind in "iu" and arr.tolist() != cats:
                return None
            index = pd.Index(arr)
        return pd.CategoricalDtype(index, ordered=ordered)
    except (ValueError, TypeError, OverflowError):  # duplicates, NaN, numbers too wide
        return None


def codes_wanted(leaf, want):
    """Whether a column of type `want` is read as its dictionary and indices: text categories."""
    return (isinstance(want, pd.CategoricalDtype) and want.categories is not None
            and want.categories.dtype == object
            and leaf["physical"] == "BYTE_ARRAY" and leaf["logical"]["kind"] == "STRING")


def coded_category(entries, indices, levels, level, name, want):
    """A category column from its dictionary's entries and each present value's index into
    them (`levels` None for a column without gaps, else a row's present where it is `level`):
    each entry is looked up among the categories once, the rows' codes then taken by index in
    one pass by the reader's module, on its threads."""
    codes = want.categories.get_indexer(entries)
    # In the narrowest codes pandas keeps for so many categories: each pass over the rows, and
    # pandas' own narrowing after, is then of a byte or two a row, not eight.
    n = len(want.categories)
    narrow = np.int8 if n < 127 else np.int16 if n < 32767 else np.int32 if n < 2 ** 31 - 1 \
        else np.int64
    rows, unfit = _ext.category_codes(codes.astype(narrow), indices, levels, level)
    if unfit:
        raise _unfit(name, want)
    return pd.Series(pd.Categorical.from_codes(rows, dtype=want), name=name)


def truths_wanted(leaf, want):
    """Whether a flat column of type `want` is read as the reader's cells of False, True and
    None: truth values with gaps, which pandas keeps as objects."""
    return (want == "object" and leaf["physical"] == "BOOLEAN" and not leaf["logical"]["kind"]
            and leaf["def_level"] <= 1 and not leaf["rep_level"])


def typed_column(leaf, raw, valid, rows, name, want, convert):
    """The column of type `want` straight from the file's values (`valid` None for a column
    without gaps), where the way through pandas' own defaults would change a value; None
    where that way keeps them."""
    kind = leaf["logical"]["kind"]
    if isinstance(want, pd.CategoricalDtype):
        inner = "object" if want.categories.dtype.kind in "iub" else None
        s = typed_column(leaf, raw, valid, rows, name, inner, convert) if inner else None
        values = s if s is not None else _plain_series(leaf, raw, valid, rows, name, convert)
        cat = pd.Categorical(values, dtype=want)
        if ((cat.codes == -1) & values.notna().to_numpy()).any():
            raise _unfit(name, want)
        return pd.Series(cat, name=name)
    if want in NULLABLE:
        present = convert(leaf, raw, name)
        target = np.dtype(NULLABLE[want])
        fits = present.dtype.kind == target.kind and (
            target.kind != "f" or present.dtype == target)
        if target.kind in "iu":
            fits = present.dtype.kind in "iu" and (not present.size or _fits(present, target))
        if not fits:
            raise _unfit(name, want)
        full = np.zeros(rows, dtype=target)
        mask = np.zeros(rows, dtype=bool)
        if valid is None:
            full[:] = present
        else:
            full[valid] = present
            mask = ~valid
        array = (pd.arrays.BooleanArray(full, mask) if target.kind == "b" else
                 pd.arrays.FloatingArray(full, mask) if target.kind == "f" else
                 pd.arrays.IntegerArray(full, mask))
        return pd.Series(array, name=name)
    if want == "timedelta64[ns]":
        present = convert(leaf, raw, name)
        if present.dtype != np.int64 or kind:
            raise _unfit(name, want)
        return pd.Series(_filled(present, valid, rows, np.iinfo(np.int64).min)
                         .view("timedelta64[ns]"), name=name)
    if want == "object":
        if leaf["physical"] not in ("BOOLEAN", "INT32", "INT64", "FLOAT", "DOUBLE") or kind:
            return None
        return _objects(convert(leaf, raw, name).tolist(), valid, rows, name)
    if want == "object:date":
        if kind != "DATE":
            raise _unfit(name, want)
        return _objects([_date(d, name, want) for d in raw.tolist()], valid, rows, name)
    if want == "object:datetime":
        lg = leaf["logical"]
        if kind != "TIMESTAMP" or lg["utc"] or lg["unit"] not in (1, 2):
            raise _unfit(name, want)
        per = 1000 if lg["unit"] == 1 else 1
        return _objects([_datetime(v * per, name, want) for v in raw.tolist()], valid, rows,
                        name)
    if want in ("object:decimal", "object:int"):
        if kind != "STRING":
            raise _unfit(name, want)
        make = decimal.Decimal if want == "object:decimal" else int
        try:
            values = [make(v) for v in raw]
        except (ValueError, ArithmeticError, TypeError):
            raise _unfit(name, want) from None
        return _objects(values, valid, rows, name)
    return None


def restore(series, want, name):
    """The column read pandas' way, turned into the type of the note."""
    if want == "object:json":
        if series.dtype != object:
            raise _unfit(name, want)
        try:
            return pd.Series(_object_array([None if v is None else json.loads(v)
                                            for v in series]), name=name, dtype=object)
        except (TypeError, ValueError, RecursionError):
            raise _unfit(name, want) from None
    if want == "object":
        return pd.Series(_object_array([
            None if v is None or v is pd.NaT else (v.item() if isinstance(v, np.generic) else v)
            for v in series.astype(object)]), name=name, dtype=object)
    if want == "string":
        if series.dtype != object or not all(v is None or isinstance(v, str) for v in series):
            raise _unfit(name, want)
        return series.astype("string")
    if want == "category":
        return series.astype("category")
    if want == "float16":
        if series.dtype != np.float32:
            raise _unfit(name, want)
        with np.errstate(over="ignore"):
            small = series.astype(np.float16)
        if not np.array_equal(small.to_numpy().astype(np.float32), series.to_numpy(),
                              equal_nan=True):
            raise _unfit(name, want)
        return small
    if isinstance(want, str) and want.startswith(TZ_HEAD):
        if str(series.dtype) != "datetime64[ns, UTC]":
            raise _unfit(name, want)
        return series.dt.tz_convert(want[len(TZ_HEAD):-1])
    raise _unfit(name, want)


def _fits(values, target):
    info = np.iinfo(target)
    return int(values.min()) >= info.min and int(values.max()) <= info.max


def _plain_series(leaf, raw, valid, rows, name, convert):
    values = convert(leaf, raw, name)
    if valid is None:
        return pd.Series(values, name=name)
    if values.dtype.kind == "M":
        return pd.Series(_filled(values.view(np.int64), valid, rows, np.iinfo(np.int64).min)
                         .view(values.dtype), name=name)
    if values.dtype.kind == "f":
        return pd.Series(_filled(values, valid, rows, np.nan), name=name)
    return _objects(values.tolist(), valid, rows, name)


def _filled(present, valid, rows, missing):
    if valid is None:
        return present
    out = np.full(rows, missing, dtype=present.dtype)
    out[valid] = present
    return out


def _object_array(items):
    out = np.empty(len(items), dtype=object)
    out[:] = items
    return out


def _objects(values, valid, rows, name):
    if valid is None:
        return pd.Series(_object_array(values), name=name, dtype=object)
    out = np.full(rows, None, dtype=object)
    out[valid] = _object_array(values)
    return pd.Series(out, name=name, dtype=object)


def _date(days, name, want):
    try:
        return datetime.date.fromordinal(_EPOCH_DAY + days)
    except (OverflowError, ValueError):
        raise _unfit(name, want) from None


def _datetime(micros, name, want):
    try:
        return _EPOCH + datetime.timedelta(microseconds=micros)
    except OverflowError:
        raise _unfit(name, want) from None
