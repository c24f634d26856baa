# SPDX-License-Identifier: GPL-3.0-or-later
"""Helpers that generated step code calls.

Exported worksheets carry this file's text and its sections' (runtime_formulas, runtime_steps,
runtime_sources) verbatim, so they import nothing but the standard library, pandas and numpy at
their top and keep every name they define prefixed with ``qv``. Every name is importable from
here.
"""
import codecs as _qv_codecs
import csv as _qv_csv
import datetime as _qv_datetime
import json as _qv_json
import os as _qv_os
import re as _qv_re
import sqlite3 as _qv_sqlite3
import time as _qv_time
import urllib.parse as _qv_urlparse
import urllib.request as _qv_urlreq

import numpy as np
import pandas as pd

QV_TEST_SNIPPET_FUNC_NAME = "qvn_test_snippet"
QV_DATE_FORMAT = "%Y-%m-%d %H:%M:%S"


class QvStepError(ValueError):
    """A step that cannot run on the data it was given; the text is meant for the user."""


# ---------------------------------------------------------------------------------------------
# Context: what a step needs besides the frame (carried frames, secrets)


class QvContext:
    def __init__(self, frames=None, secrets=None):
        self.frames = dict(frames or {})
        self.secrets = dict(secrets or {})

    def frame(self, name):
        if name not in self.frames:
            raise QvStepError("Data of in-memory worksheet %s is not available" % name)
        return self.frames[name].copy()

    def secret(self, key):
        if key in self.secrets and self.secrets[key] is not None:
            return self.secrets[key]
        # Exported scripts never hold secrets: they read them from the environment.
        return _qv_os.environ.get("QVN_SECRET_" + key)


def qv_frame_from_literal(lit):
    """Rebuild a small frame written into code as plain values (see codetext.frame_literal)."""
    cols = {}
    for name, dtype, values in zip(lit["columns"], lit["dtypes"], lit["data"]):
        if dtype.startswith("datetime64"):
            s = pd.to_datetime(pd.Series(values, dtype=object), utc="UTC" in dtype)
            if "UTC" not in dtype:
                s = s.astype("datetime64[ns]")
        elif dtype.startswith("timedelta64"):
            s = pd.to_timedelta(pd.Series(values, dtype=object))
        elif dtype == "object":
            s = pd.Series(values, dtype=object)
        else:
            s = pd.Series([np.nan if v is None else v for v in values]).astype(dtype)
        cols[name] = s
    df = pd.DataFrame(cols)
    if not cols:
        df = pd.DataFrame(index=pd.RangeIndex(lit.get("row_count", 0)))
    if lit.get("index") is not None:
        df.index = pd.Index(lit["index"])
    return df


def qv_frame_to_literal(df):
    """A frame as plain values and type names, read back by qv_frame_from_literal."""
    data = []
    for c in df.columns:
        s = df[c]
        dt = str(s.dtype)
        if dt.startswith("datetime64"):
            vals = [None if pd.isna(v) else pd.Timestamp(v).isoformat() for v in s]
        elif dt.startswith("timedelta64"):
            vals = [None if pd.isna(v) else str(pd.Timedelta(v)) for v in s]
        else:
            vals = [None if _qv_is_blank(v) else (v.item() if isinstance(v, np.generic) else v)
                    for v in s]
        data.append(vals)
    index = None
    if not isinstance(df.index, pd.RangeIndex) or df.index.start != 0 or df.index.step != 1:
        index = [v.item() if isinstance(v, np.generic) else v for v in df.index]
    return {"columns": list(df.columns), "dtypes": [str(t) for t in df.dtypes], "data": data,
            "row_count": len(df), "index": index}


def _qv_write_beside(path, write):
    """Runs `write(tmp)` on a new file beside `path`, then renames it over `path`: a writer that
    fails (a column the format refuses, a full disk) leaves nothing at the target, and a file
    that was there stays as it was."""
    import tempfile as _qv_tempfile
    folder = _qv_os.path.dirname(_qv_os.path.abspath(path))
    base = _qv_os.path.basename(path)
    tmp = None
    try:
        # The extension stays last, for writers that go by it.
        fd, tmp = _qv_tempfile.mkstemp(prefix="." + base + ".",
                                       suffix=_qv_os.path.splitext(base)[1], dir=folder)
        _qv_os.close(fd)
        write(tmp)
        mask = _qv_os.umask(0)
        _qv_os.umask(mask)
        _qv_os.chmod(tmp, 0o666 & ~mask)
        _qv_os.replace(tmp, path)
    except BaseException as e:
        if tmp is not None:
            try:
                _qv_os.unlink(tmp)
            except OSError:
                pass
        # A failure names the file the user asked for, not the one beside it.
        if isinstance(e, OSError) and (tmp is None or e.filename == tmp):
            e.filename = path
        if isinstance(e, QvStepError) and tmp is not None and tmp in str(e):
            raise QvStepError(str(e).replace(tmp, path)) from None
        raise


def qv_write_output(df, path):
    """Write a result: an exact typed copy for ".frame.json", else by the file's type."""
    if path.lower().endswith(".frame.json"):
        def write(p):
            with open(p, "w", encoding="utf-8") as fh:
                _qv_json.dump(qv_frame_to_literal(df), fh, default=str)
        _qv_write_beside(path, write)
        return df
    return qv_write_target(df, {"conn_type": "LOCAL_FILE", "file_path": path})


def qv_need_columns(df, names):
    missing = [n for n in names if n not in df.columns]
    if missing:
        raise QvStepError("Column not found: " + ", ".join(str(m) for m in missing))


# ---------------------------------------------------------------------------------------------
# Filters and formulas: element-wise operators with the language's missing-value rules

QV_BLANK = object()


def _qv_is_series(x):
    return isinstance(x, pd.Series)


def _qv_is_text_series(s):
    return _qv_is_series(s) and (s.dtype == object or str(s.dtype) in ("string", "category"))


def _qv_is_blank(x):
    if x is QV_BLANK or x is None:
        return True
    try:
        return bool(pd.isna(x))
    except (TypeError, ValueError):
        return False


def qv_is_blank_mask(x):
    """Missing, or text made of blanks only."""
    if _qv_is_series(x):
        mask = x.isna()
        if _qv_is_text_series(x) and str(x.dtype) != "category":
            try:
                blank = x.str.strip().eq("")
            except AttributeError:  # no text at all in the column
                blank = None
            if blank is not None:
                mask = mask | blank.fillna(False).astype(bool)
        elif str(x.dtype) == "category":
            mask = mask | x.map(lambda v: isinstance(v, str) and v.strip() == "").astype(bool)
        return mask.astype(bool)
    return _qv_is_blank(x) or (isinstance(x, str) and x.strip() == "")


def _qv_to_date_like(value, other):
    """Text compared with a date column is read as a time stamp."""
    if isinstance(value, str) and _qv_is_series(other) and str(other.dtype).startswith("datetime64"):
        try:
            ts = pd.Timestamp(value)
        except (ValueError, TypeError):
            raise QvStepError("Could not read %r as a date and time (yyyy-MM-dd hh:mm:ss)" % value)
        tz = getattr(other.dt, "tz", None)
        if tz is not None and ts.tzinfo is None:
            ts = ts.tz_localize(tz)
        return ts
    return value


_QV_CMP = {
    "==": lambda a, b: a == b,
    "!=": lambda a, b: a != b,
    "<": lambda a, b: a < b,
    "<=": lambda a, b: a <= b,
    ">": lambda a, b: a > b,
    ">=": lambda a, b: a >= b,
}


def qv_cmp(left, op, right):
    """Compare element-wise; a comparison with a missing value is false ("!=" true)."""
    if right is QV_BLANK or left is QV_BLANK:
        other = left if right is QV_BLANK else right
        mask = qv_is_blank_mask(other)
        if op == "==":
            return mask
        if op == "!=":
            return ~mask if _qv_is_series(mask) else not mask
        raise QvStepError("BLANK can only be compared with == or !=")
    if isinstance(right, list) or isinstance(left, list):
        seq, other = (right, left) if isinstance(right, list) else (left, right)
        if op not in ("==", "!="):
            raise QvStepError("A list of values can only be compared with == or !=")
        seq = [_qv_to_date_like(v, other) for v in seq]
        if _qv_is_series(other):
            inside = other.isin(seq)
        else:
            inside = other in seq
        return inside if op == "==" else ~inside if _qv_is_series(inside) else not inside
    right = _qv_to_date_like(right, left)
    left = _qv_to_date_like(left, right)
    fn = _QV_CMP[op]
    if _qv_is_series(left) or _qv_is_series(right):
        base = left if _qv_is_series(left) else right
        other = right if base is left else left
        if not _qv_is_blank(other) and not _qv_is_series(other) and op in ("==", "!=") \
                and str(base.dtype) not in ("string", "boolean") and not str(base.dtype).startswith(("Int", "UInt", "Float")):
            # None, NaN and NaT already compare unequal to any value: no mask needed.
            return fn(left, right)
        if base.dtype.kind in "iufbM" and not _qv_is_blank(other) and (
                not _qv_is_series(other) or other.dtype.kind in "iufbM") and \
                not isinstance(other, str):
            # NaN and NaT already compare false (and "!=" true): no mask needed.
            return fn(left, right)
        try:
            res = fn(left, right)
        except TypeError:
            # Mixed kinds (text against numbers): compare cell by cell, unlike kinds never match.
            a = left if _qv_is_series(left) else pd.Series([left] * len(base), index=base.index)
            b = right if _qv_is_series(right) else pd.Series([right] * len(base), index=base.index)

            def one(x, y):
                try:
                    return bool(fn(x, y))
                except TypeError:
                    return op == "!="

            res = pd.Series([one(x, y) for x, y in zip(a, b)], index=base.index, dtype=bool)
        missing = left.isna() if _qv_is_series(left) else pd.Series(_qv_is_blank(left), index=base.index)
        if _qv_is_series(right):
            missing = missing | right.isna()
        elif _qv_is_blank(right):
            missing = pd.Series(True, index=base.index)
        res = res.fillna(False).astype(bool) if res.dtype != bool else res
        return (res | missing) if op == "!=" else (res & ~missing)
    if _qv_is_blank(left) or _qv_is_blank(right):
        return op == "!="
    try:
        return bool(fn(left, right))
    except TypeError:
        return op == "!="


def qv_filter_mask(mask, df):
    """A filter's result as one true/false per row."""
    if _qv_is_series(mask):
        if mask.dtype != bool:
            if mask.dtype == object and mask.map(lambda v: isinstance(v, (bool, np.bool_))).all():
                mask = mask.astype(bool)
            elif str(mask.dtype) == "boolean":
                mask = mask.fillna(False).astype(bool)
            else:
                raise QvStepError("The filter does not give true or false for each row")
        return mask
    if isinstance(mask, (bool, np.bool_)):
        return pd.Series(bool(mask), index=df.index)
    raise QvStepError("The filter does not give true or false for each row")


def qv_str_op(s, method, part):
    """startswith / endswith / contains as plain text search; missing cells are false."""
    if not isinstance(part, str):
        part = str(part)
    if not _qv_is_series(s):
        if _qv_is_blank(s):
            return False
        s = str(s)
        return part in s if method == "contains" else getattr(s, method)(part)
    text = s.astype(object).where(s.notna(), None).map(lambda v: v if v is None else str(v))
    if method == "contains":
        res = text.str.contains(part, regex=False)
    else:
        res = getattr(text.str, method)(part)
    return res.fillna(False).astype(bool)


def qv_and(a, b, *more):
    """and over two or more terms; long chains stay one flat call instead of nested ones."""
    out = a
    for b in (b,) + more:
        if _qv_is_series(out) or _qv_is_series(b):
            out = qv_bool(out) & qv_bool(b)
        else:
            out = bool(out) and bool(b)
    return out


def qv_or(a, b, *more):
    out = a
    for b in (b,) + more:
        if _qv_is_series(out) or _qv_is_series(b):
            out = qv_bool(out) | qv_bool(b)
        else:
            out = bool(out) or bool(b)
    return out


def qv_not(a):
    if _qv_is_series(a):
        return ~qv_bool(a)
    return not bool(a)


def qv_bool(x):
    if _qv_is_series(x):
        if x.dtype == bool:
            return x
        return x.fillna(False).astype(bool)
    return bool(x) if not _qv_is_blank(x) else False


def _qv_textish(x):
    return isinstance(x, str) or (_qv_is_series(x) and x.dtype == object)


def _qv_as_text(x):
    if _qv_is_series(x):
        return x.map(lambda v: v if _qv_is_blank(v) else _qv_cell_text(v))
    return x if _qv_is_blank(x) else _qv_cell_text(x)


def _qv_cell_text(v):
    if isinstance(v, str):
        return v
    if isinstance(v, (bool, np.bool_)):
        return "True" if v else "False"
    if isinstance(v, (float, np.floating)) and float(v).is_integer():
        return str(int(v)) if abs(v) < 1e15 else str(v)
    if isinstance(v, pd.Timestamp):
        return v.strftime(QV_DATE_FORMAT)
    return str(v)


# The most text one formula may build: per cell and over a whole column.
QV_TEXT_CELL_LIMIT = 100_000_000
QV_TEXT_TOTAL_LIMIT = 500_000_000


def _qv_text_size(x):
    """(rows, total characters, longest cell) of a text or a column of texts."""
    if _qv_is_series(x):
        lengths = x.map(lambda v: len(v) if isinstance(v, str) else 0)
        return len(x), int(lengths.sum()), int(lengths.max()) if len(x) else 0
    n = len(x) if isinstance(x, str) else 0
    return None, n, n


def _qv_join_texts(a, b):
    rows_a, total_a, long_a = _qv_text_size(a)
    rows_b, total_b, long_b = _qv_text_size(b)
    rows = rows_a if rows_a is not None else rows_b
    # a single text joined to a column is repeated on every row
    total = (total_a if rows_a is not None else total_a * (rows or 1)) + \
        (total_b if rows_b is not None else total_b * (rows or 1))
    if long_a + long_b > QV_TEXT_CELL_LIMIT or total > QV_TEXT_TOTAL_LIMIT:
        raise QvStepError("Joining these texts would make more text than a formula may build "
                          "(%d characters in a cell, %d in all)"
                          % (QV_TEXT_CELL_LIMIT, QV_TEXT_TOTAL_LIMIT))
    return a + b


def qv_add(a, b, *more):
    """'+' adds numbers and joins texts; a chain of them is one call."""
    out = a
    for b in (b,) + more:
        if _qv_textish(out) or _qv_textish(b):
            out = _qv_join_texts(_qv_as_text(out), _qv_as_text(b))
        else:
            out = out + b
    return out


def _qv_arith_operand(x, op):
    """A number or a numeric column for '*' and '%': on text these would repeat or format
    the text (a width of a billion), so text is read as numbers or refused."""
    if isinstance(x, str):
        raise TypeError("'%s' needs numbers, not text such as %r" % (op, x[:40]))
    if _qv_is_series(x) and x.dtype == object:
        try:
            return pd.to_numeric(x, errors="raise")
        except (ValueError, TypeError):
            raise TypeError("'%s' needs numbers; the column holds text" % op) from None
    return x


def qv_mul(a, b, *more):
    out = _qv_arith_operand(a, "*")
    for b in (b,) + more:
        out = out * _qv_arith_operand(b, "*")
    return out


def qv_mod(a, b, *more):
    out = _qv_arith_operand(a, "%")
    for b in (b,) + more:
        out = out % _qv_arith_operand(b, "%")
    return out


def qv_broadcast(value, df):
    """A formula's value as a column of the frame."""
    if _qv_is_series(value):
        if len(value) != len(df):
            raise QvStepError("Formula result has %d rows, the data has %d" % (len(value), len(df)))
        return value.set_axis(df.index) if not value.index.equals(df.index) else value
    if value is QV_BLANK:
        value = None
    return pd.Series([value] * len(df), index=df.index, dtype=object if value is None else None)


# Exported scripts carry the text up to here (export.py); the sections below follow it there.
QV_RUNTIME_SECTIONS = ("runtime_formulas", "runtime_steps", "runtime_sources")


def _qv_take_sections():
    # Generated code runs in this module's namespace, so every section's names live here too.
    import importlib
    for section in QV_RUNTIME_SECTIONS:
        module = importlib.import_module("." + section, __package__)
        globals().update({k: v for k, v in vars(module).items() if not k.startswith("__")})


_qv_take_sections()
