# SPDX-License-Identifier: GPL-3.0-or-later
"""Helpers that generated step code calls.

Exported worksheets carry this file's text verbatim, so it imports nothing but the standard
library, pandas and numpy at its top and keeps every name it defines prefixed with ``qv``.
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


def qv_write_output(df, path):
    """Write a result: an exact typed copy for ".frame.json", else by the file's type."""
    if path.lower().endswith(".frame.json"):
        with open(path, "w", encoding="utf-8") as fh:
            _qv_json.dump(qv_frame_to_literal(df), fh, default=str)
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


# ---------------------------------------------------------------------------------------------
# Formula functions. Names are qvf_<NAME>; formulas.py lists them for the catalogue.


def _qv_num(x):
    if _qv_is_series(x):
        if x.dtype == bool:
            return x.astype("int64")
        if x.dtype == object:
            return pd.to_numeric(x, errors="raise")
        return x
    if isinstance(x, str):
        try:
            return float(x) if ("." in x or "e" in x.lower()) else int(x)
        except ValueError:
            raise QvStepError("Not a number: %r" % x)
    return x


def _qv_map(x, fn):
    if _qv_is_series(x):
        return x.map(lambda v: None if _qv_is_blank(v) else fn(v))
    return None if _qv_is_blank(x) else fn(x)


def qvf_ABS(value):
    return abs(_qv_num(value))


def qvf_ROUND(value, digits=0):
    v = _qv_num(value)
    return v.round(int(digits)) if _qv_is_series(v) else round(v, int(digits))


def qvf_FLOOR(value):
    return np.floor(_qv_num(value))


def qvf_CEIL(value):
    return np.ceil(_qv_num(value))


def qvf_SQRT(value):
    v = _qv_num(value)
    if not _qv_is_series(v) and v < 0:
        raise QvStepError("SQRT of a negative number")
    return np.sqrt(v)


def qvf_POWER(base, exponent):
    b, e = _qv_num(base), _qv_num(exponent)
    whole = all(isinstance(v, (int, np.integer)) and not isinstance(v, bool) or
                (_qv_is_series(v) and v.dtype.kind in "iu") for v in (b, e))
    if _qv_is_series(b) or _qv_is_series(e) or not whole:
        if whole:
            # int64 powers wrap around silently; floats say inf instead
            v = np.power(b.astype("float64") if _qv_is_series(b) else float(b),
                         e.astype("float64") if _qv_is_series(e) else float(e))
            negative = bool((e < 0).any()) if _qv_is_series(e) else e < 0
            return v if negative or not bool((abs(v) < 2.0 ** 53).all()) else v.astype("int64")
        try:
            return b ** e
        except OverflowError:
            raise QvStepError("POWER gives a number too large to hold") from None
    # Python's whole numbers have no size bound: ten to the billionth would run for hours.
    if e < 0 or abs(b) < 2 or e * float(np.log2(abs(int(b)))) < 63:
        return b ** e
    try:
        return float(b) ** float(e)
    except OverflowError:
        raise QvStepError("POWER gives a number too large to hold") from None


def qvf_EXP(value):
    return np.exp(_qv_num(value))


def qvf_LOG(value, base=None):
    v = _qv_num(value)
    if not _qv_is_series(v) and v <= 0:
        raise QvStepError("LOG of a number that is not positive")
    if base is None:
        return np.log(v)
    return np.log(v) / np.log(_qv_num(base))


def qvf_MOD(value, divisor):
    d = _qv_num(divisor)
    if not _qv_is_series(d) and d == 0:
        raise ZeroDivisionError("division by zero")
    return _qv_num(value) % d


def qvf_SIGN(value):
    return np.sign(_qv_num(value))


def qvf_SIN(value):
    return np.sin(_qv_num(value))


def qvf_COS(value):
    return np.cos(_qv_num(value))


def qvf_TAN(value):
    return np.tan(_qv_num(value))


def qvf_SUM(*values):
    total = 0
    for v in values:
        total = total + _qv_num(v)
    return total


def qvf_UPPER(text):
    return _qv_map(text, lambda v: _qv_cell_text(v).upper())


def qvf_LOWER(text):
    return _qv_map(text, lambda v: _qv_cell_text(v).lower())


def qvf_TRIM(text):
    return _qv_map(text, lambda v: _qv_cell_text(v).strip())


def qvf_LEN(text):
    return _qv_map(text, lambda v: len(_qv_cell_text(v)))


def qvf_LEFT(text, count):
    n = int(count)
    return _qv_map(text, lambda v: _qv_cell_text(v)[:max(n, 0)])


def qvf_RIGHT(text, count):
    n = int(count)
    return _qv_map(text, lambda v: _qv_cell_text(v)[-n:] if n > 0 else "")


def qvf_MID(text, start, count):
    # start counts from 1, as in spreadsheets
    b, n = max(int(start) - 1, 0), max(int(count), 0)
    return _qv_map(text, lambda v: _qv_cell_text(v)[b:b + n])


def qvf_REPLACE(text, old, new):
    o, n = _qv_cell_text(old), _qv_cell_text(new)
    budget = [QV_TEXT_TOTAL_LIMIT]

    def one(v):
        t = _qv_cell_text(v)
        # Nested replacements grow text geometrically: measure before building.
        hits = t.count(o) if o else len(t) + 1
        size = len(t) + hits * (len(n) - len(o))
        budget[0] -= size
        if size > QV_TEXT_CELL_LIMIT or budget[0] < 0:
            raise QvStepError("REPLACE would make text longer than %d characters"
                              % (QV_TEXT_CELL_LIMIT if size > QV_TEXT_CELL_LIMIT
                                 else QV_TEXT_TOTAL_LIMIT))
        return t.replace(o, n)

    return _qv_map(text, one)


def qvf_CONTAINS(text, part):
    return qv_str_op(text, "contains", _qv_cell_text(part))


def qvf_CONCAT(*texts):
    out = ""
    for t in texts:
        out = qv_add(out, _qv_as_text(t))
    return out


def qvf_TO_TEXT(value):
    return _qv_as_text(value)


def _qv_col(column, fn_name):
    if not _qv_is_series(column):
        raise QvStepError("%s needs a column, as in %s(col[price])" % (fn_name, fn_name))
    return _qv_num(column)


def qvf_MEAN(column):
    return _qv_col(column, "MEAN").mean()


def qvf_MEDIAN(column):
    return _qv_col(column, "MEDIAN").median()


def qvf_MIN(column):
    return column.min() if _qv_is_series(column) else _qv_col(column, "MIN")


def qvf_MAX(column):
    return column.max() if _qv_is_series(column) else _qv_col(column, "MAX")


def qvf_STD(column):
    return _qv_col(column, "STD").std()


def qvf_COUNT(column):
    if not _qv_is_series(column):
        raise QvStepError("COUNT needs a column, as in COUNT(col[price])")
    return int(column.count())


def qvf_ZSCORE(column):
    s = _qv_col(column, "ZSCORE")
    return (s - s.mean()) / s.std()


def qvf_RANK(column):
    return _qv_col(column, "RANK").rank(method="min")


def _qv_dates(x):
    if _qv_is_series(x):
        return x if str(x.dtype).startswith("datetime64") else pd.to_datetime(x)
    return pd.Timestamp(x)


def _qv_dt_part(x, part):
    d = _qv_dates(x)
    if _qv_is_series(d):
        return getattr(d.dt, part)
    return None if pd.isna(d) else getattr(d, part)


def qvf_YEAR(date):
    return _qv_dt_part(date, "year")


def qvf_MONTH(date):
    return _qv_dt_part(date, "month")


def qvf_DAY(date):
    return _qv_dt_part(date, "day")


def qvf_HOUR(date):
    return _qv_dt_part(date, "hour")


def qvf_MINUTE(date):
    return _qv_dt_part(date, "minute")


def qvf_WEEKDAY(date):
    return _qv_dt_part(date, "dayofweek")


def qvf_ADD_DAYS(date, days):
    d = _qv_dates(date)
    n = _qv_num(days)
    return d + (pd.to_timedelta(n, unit="D"))


_QV_DIFF_UNITS = {"days": 86400.0, "hours": 3600.0, "minutes": 60.0, "seconds": 1.0}


def qvf_DATE_DIFF(end, start, unit="days"):
    u = str(unit).lower()
    if u not in _QV_DIFF_UNITS:
        raise QvStepError("Unknown unit %r: use days, hours, minutes or seconds" % unit)
    delta = _qv_dates(end) - _qv_dates(start)
    if _qv_is_series(delta):
        return delta.dt.total_seconds() / _QV_DIFF_UNITS[u]
    return None if pd.isna(delta) else delta.total_seconds() / _QV_DIFF_UNITS[u]


# A directive, its flags and a width ("%%" is a plain percent sign).
_QV_FORMAT_DIRECTIVE = _qv_re.compile(r"%(?:%|[-_0^#]*(\d*))")


def qvf_TO_DATE(text, format=None):
    if format is not None:
        format = _qv_cell_text(format)
        if len(format) > 200 or any(m.group(1) for m in _QV_FORMAT_DIRECTIVE.finditer(format)):
            raise QvStepError("TO_DATE format %r is not valid: use directives such as %%Y-%%m-%%d "
                              "without widths, at most 200 characters" % format[:40])
    if _qv_is_series(text):
        return pd.to_datetime(text, format=format)
    return pd.to_datetime(text, format=format) if not _qv_is_blank(text) else None


def qvf_NOW():
    return pd.Timestamp.now().floor("s")


def qvf_TODAY():
    return pd.Timestamp.now().normalize()


def qvf_IF(condition, then, else_):
    cond = qv_bool(condition)
    if not _qv_is_series(cond):
        return then if cond else else_
    # BLANK is a gap in the result, never the marker object itself.
    if then is QV_BLANK:
        then = None
    if else_ is QV_BLANK:
        else_ = None
    t = then if _qv_is_series(then) else pd.Series([then] * len(cond), index=cond.index)
    e = else_ if _qv_is_series(else_) else pd.Series([else_] * len(cond), index=cond.index)
    if then is None and else_ is not None:
        return e.where(~cond)
    if else_ is None and then is not None:
        return t.where(cond)
    if t.dtype != e.dtype:
        t, e = t.astype(object), e.astype(object)
    return t.where(cond, e)


def qvf_AND(*conditions):
    out = True
    for c in conditions:
        out = qv_and(out, c)
    return out


def qvf_OR(*conditions):
    out = False
    for c in conditions:
        out = qv_or(out, c)
    return out


def qvf_NOT(condition):
    return qv_not(condition)


def qvf_IS_BLANK(value):
    return qv_is_blank_mask(value)


def qvf_COALESCE(*values):
    out = None
    for v in values:
        if out is None:
            out = v
        elif _qv_is_series(out):
            out = out.where(out.notna(), v)
        elif _qv_is_blank(out):
            out = v
    return out


# ---------------------------------------------------------------------------------------------
# Step helpers


def qv_rename(df, mapping):
    qv_need_columns(df, list(mapping))
    for old, new in mapping.items():
        if new is None or str(new) == "":
            raise QvStepError("New name for column %s is empty" % old)
    names = [mapping.get(c, c) for c in df.columns]
    dup = sorted({str(n) for n in names if names.count(n) > 1})
    if dup:
        raise QvStepError("Two columns would be named " + ", ".join(dup))
    return df.rename(columns=mapping)


_QV_TRUE = {"true", "yes", "1", "y", "t"}
_QV_FALSE = {"false", "no", "0", "n", "f"}


def qv_change_type(s, to_type, name):
    """Convert one column to one of the five user-facing types."""
    if to_type == "Text":
        return s.map(lambda v: None if _qv_is_blank(v) else _qv_cell_text(v)).astype(object)
    if to_type in ("Integer", "Decimal"):
        if s.dtype == bool:
            num = s.astype("int64")
        else:
            try:
                num = pd.to_numeric(s, errors="raise")
            except (ValueError, TypeError) as e:
                raise QvStepError("Column %s has values that are not numbers (%s)" % (name, e))
        if to_type == "Decimal":
            return num.astype("float64")
        present = num.dropna()
        if len(present) and not (present == np.floor(present.astype("float64"))).all():
            raise QvStepError("Column %s has non-integer values" % name)
        if num.isna().any():
            return num.astype("float64").astype("Int64")
        return num.astype("int64")
    if to_type == "Date Time":
        if str(s.dtype).startswith("datetime64"):
            return s
        try:
            return pd.to_datetime(s, errors="raise")
        except (ValueError, TypeError) as e:
            raise QvStepError("Column %s has values that are not dates (%s)" % (name, e))
    if to_type == "Boolean":
        if s.dtype == bool:
            return s

        def one(v):
            if _qv_is_blank(v):
                return None
            t = _qv_cell_text(v).strip().lower()
            if t in _QV_TRUE:
                return True
            if t in _QV_FALSE:
                return False
            raise QvStepError("Column %s has a value that is not true or false: %r" % (name, v))

        vals = s.map(one)
        if vals.isna().any():
            return vals.astype("boolean")
        return vals.astype(bool)
    raise QvStepError("Unknown column type: %s" % to_type)


def qv_one_hot(df, column, prefix):
    qv_need_columns(df, [column])
    dummies = pd.get_dummies(df[column], prefix=prefix if prefix else None,
                             prefix_sep="_", dtype="uint8")
    dummies.columns = [str(c) for c in dummies.columns]
    clash = [c for c in dummies.columns if c in df.columns]
    if clash:
        raise QvStepError("Columns already exist: " + ", ".join(clash))
    return pd.concat([df, dummies], axis=1)


def qv_split_column(df, column, sep, n=-1):
    qv_need_columns(df, [column])
    if sep is None or sep == "":
        raise QvStepError("The delimiter to split column %s is empty" % column)
    text = df[column].map(lambda v: None if _qv_is_blank(v) else _qv_cell_text(v))
    parts = text.map(lambda v: None if v is None else v.split(sep, -1 if n is None or n < 0 else n))
    width = max([len(p) for p in parts if p is not None] or [1])
    names = ["%s_%d" % (column, i + 1) for i in range(width)]
    clash = [c for c in names if c in df.columns]
    if clash:
        raise QvStepError("Columns already exist: " + ", ".join(clash))
    out = df.copy()
    pos = list(df.columns).index(column)
    for i, nm in enumerate(names):
        col = parts.map(lambda p, i=i: p[i] if p is not None and i < len(p) else None).astype(object)
        out.insert(pos + 1 + i, nm, col)
    return out


def qv_update_values(s, old_value, new_value):
    if _qv_is_blank(old_value):
        match = s.isna()
    else:
        if str(s.dtype).startswith("datetime64") and isinstance(old_value, str):
            old_value = _qv_to_date_like(old_value, s)
        match = qv_cmp(s, "==", old_value)
    if not match.any():
        return s
    if new_value is None:
        if s.dtype == bool or str(s.dtype).startswith("int"):
            s = s.astype(object)
        return s.mask(match, None if s.dtype == object else np.nan)
    try:
        test = pd.Series([new_value])
        compatible = (s.dtype == test.dtype or
                      (s.dtype.kind in "iuf" and test.dtype.kind in "iuf" and
                       not (s.dtype.kind in "iu" and test.dtype.kind == "f")))
    except (TypeError, ValueError):
        compatible = False
    if not compatible:
        if s.dtype.kind in "iu" and isinstance(new_value, float):
            s = s.astype("float64")
        elif not (s.dtype.kind == "f" and isinstance(new_value, (int, float))):
            s = s.astype(object)
    return s.mask(match, new_value)


def qv_fill_missing(df, technique, columns, custom_value=None):
    cols = list(columns) if columns else list(df.columns)
    qv_need_columns(df, cols)
    if technique == "delete":
        return df.dropna(subset=cols if columns else None)
    out = df.copy()
    if technique in ("average", "minimum", "maximum"):
        for c in cols:
            s = out[c]
            if s.dtype.kind not in "iuf":
                if columns:
                    raise QvStepError("Column %s is not numeric" % c)
                continue
            fill = {"average": s.mean, "minimum": s.min, "maximum": s.max}[technique]()
            out[c] = s.fillna(fill)
        return out
    if technique == "custom":
        for c in cols:
            out[c] = out[c].fillna(_qv_typed_custom(out[c], custom_value, c)) \
                if out[c].isna().any() else out[c]
        return out
    if technique == "polynomial":
        for c in cols:
            if out[c].dtype.kind in "iuf":
                out[c] = out[c].interpolate(method="polynomial", order=2)
        return out
    raise QvStepError("Unknown technique to handle missing values: %s" % technique)


def _qv_typed_custom(s, text, name):
    if text is None:
        raise QvStepError("No custom value given")
    kind = s.dtype.kind
    t = str(text)
    try:
        if kind in "iu":
            v = float(t)
            return int(v) if v.is_integer() else v
        if kind == "f":
            return float(t)
        if kind == "b" or str(s.dtype) == "boolean":
            low = t.strip().lower()
            if low in _QV_TRUE:
                return True
            if low in _QV_FALSE:
                return False
            raise ValueError(t)
        if kind == "M":
            return _qv_to_date_like(t, s)
    except (ValueError, QvStepError):
        raise QvStepError("Value %r does not suit column %s (%s)" % (text, name, s.dtype))
    return t


def qv_infer_missing(df, columns):
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer
    num = [c for c in (columns or df.columns) if df[c].dtype.kind in "iuf"]
    if not num:
        raise QvStepError("No numeric column to infer missing values for")
    out = df.copy()
    imp = IterativeImputer(random_state=42)
    out[num] = imp.fit_transform(out[num].astype("float64"))
    return out


QV_TIME_SAMPLE_PERIODS = 10_000_000


def qv_resample_freq(code):
    # pandas 2.2 renamed the hourly alias; both spellings work on the versions we meet
    if code == "H" and tuple(int(x) for x in pd.__version__.split(".")[:2]) >= (2, 2):
        return "h"
    return code


def qv_time_sample(df, date_col, summary_col, method, freq):
    qv_need_columns(df, [date_col, summary_col])
    if date_col == summary_col:
        raise QvStepError("The date column cannot be the summarized column")
    work = df[[date_col, summary_col]].copy()
    work[date_col] = pd.to_datetime(work[date_col])
    rule = qv_resample_freq(freq)
    dates = work[date_col].dropna()
    if len(dates):
        try:
            step = pd.tseries.frequencies.to_offset(rule)
            # calendar periods (months, years) have no fixed length: count them by days
            span = step.nanos if step.nanos else None
        except ValueError:
            span = None
        span = span or pd.Timedelta(days=28).value
        periods = (dates.max() - dates.min()).value // span
        if periods > QV_TIME_SAMPLE_PERIODS:
            raise QvStepError("Sampling every %s from %s to %s makes %s periods; at most %s are "
                              "allowed: choose a longer period"
                              % (freq, dates.min(), dates.max(), format(periods, ","),
                                 format(QV_TIME_SAMPLE_PERIODS, ",")))
    try:
        res = work.set_index(date_col).resample(rule)[summary_col].agg(method)
    except (OverflowError, pd.errors.OutOfBoundsDatetime):
        raise QvStepError("The period %s is longer than dates can reach" % freq) from None
    return res.reset_index()


def qv_join(df, right, how, left_on, right_on, suffix, summary):
    if how not in ("left", "right", "inner", "outer", "cross"):
        raise QvStepError("Unknown join technique: %s" % how)
    kw = {"how": how, "suffixes": ("", suffix or "_right"), "indicator": bool(summary)}
    if how != "cross":
        qv_need_columns(df, [left_on])
        if right_on not in right.columns:
            raise QvStepError("Column not found in the joined worksheet: %s" % right_on)
        kw.update(left_on=left_on, right_on=right_on)
    res = df.merge(right, **kw)
    if summary:
        name = "join_summary"
        while name in df.columns or name in right.columns:
            name += "_"
        res = res.rename(columns={"_merge": name})
        res[name] = res[name].astype(str)
    return res


# ---------------------------------------------------------------------------------------------
# User code and SQL


def _qv_last_function(ns, code):
    import ast
    names = [n.name for n in ast.parse(code).body
             if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))
             and n.name != QV_TEST_SNIPPET_FUNC_NAME]
    return ns[names[-1]] if names else None


def _qv_needs_more_than_the_frame(fn):
    import inspect
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return False
    required = [p for p in sig.parameters.values()
                if p.default is p.empty and p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD,
                                                       p.KEYWORD_ONLY)]
    return len(required) > 1


def qv_run_user_code(df, code, function_name=None, params=None, filename="<custom code>"):
    """Run the user's own code; the feature is running it, so it is plain Python."""
    ns = {"__name__": "__qvn_user__", "pd": pd, "np": np, "df": df}
    exec(compile(code, filename, "exec"), ns)
    fn = ns.get(function_name) if function_name else _qv_last_function(ns, code)
    # A customised snippet: its function wants the values its test function passes, so the
    # test function is the one the frame alone can call.
    test_fn = ns.get(QV_TEST_SNIPPET_FUNC_NAME)
    if (not function_name and params is None and callable(fn) and callable(test_fn)
            and _qv_needs_more_than_the_frame(fn)):
        fn = test_fn
    if function_name and not callable(fn):
        raise QvStepError("Function %s is not defined in the snippet" % function_name)
    if fn is not None:
        res = fn(df=df, **params) if params is not None else fn(df)
    else:
        res = ns.get("df")
    if not isinstance(res, pd.DataFrame):
        raise TypeError("Custom code must return a data frame, got %s" % type(res).__name__)
    return res


_QV_SQL_READ_PRAGMAS = {"table_info", "table_xinfo", "index_list", "index_info", "foreign_key_list"}
# What a query may not do, in the words of its refusal.
_QV_SQL_DENIED = {
    _qv_sqlite3.SQLITE_INSERT: "an INSERT statement", _qv_sqlite3.SQLITE_UPDATE: "an UPDATE statement",
    _qv_sqlite3.SQLITE_DELETE: "a DELETE statement", _qv_sqlite3.SQLITE_DROP_TABLE: "DROP TABLE",
    _qv_sqlite3.SQLITE_CREATE_TABLE: "CREATE TABLE", _qv_sqlite3.SQLITE_ALTER_TABLE: "ALTER TABLE",
    _qv_sqlite3.SQLITE_CREATE_INDEX: "CREATE INDEX", _qv_sqlite3.SQLITE_DROP_INDEX: "DROP INDEX",
    _qv_sqlite3.SQLITE_CREATE_VIEW: "CREATE VIEW", _qv_sqlite3.SQLITE_DROP_VIEW: "DROP VIEW",
    _qv_sqlite3.SQLITE_CREATE_TRIGGER: "CREATE TRIGGER",
    _qv_sqlite3.SQLITE_DROP_TRIGGER: "DROP TRIGGER",
    _qv_sqlite3.SQLITE_CREATE_TEMP_TABLE: "CREATE TABLE",
    _qv_sqlite3.SQLITE_CREATE_TEMP_VIEW: "CREATE VIEW",
    _qv_sqlite3.SQLITE_TRANSACTION: "a transaction", _qv_sqlite3.SQLITE_SAVEPOINT: "a savepoint",
    _qv_sqlite3.SQLITE_ATTACH: "ATTACH", _qv_sqlite3.SQLITE_DETACH: "DETACH",
    _qv_sqlite3.SQLITE_PRAGMA: "this PRAGMA",
}
QV_SQL_LENGTH_LIMIT = 100_000_000
QV_SQL_SECONDS = 120.0


def _qv_memory_budget():
    """Bytes a query's result may take: half of what is free, or of QVN_ENGINE_MEMORY_LIMIT."""
    avail = None
    try:
        with open("/proc/meminfo", encoding="ascii") as fh:
            for line in fh:
                if line.startswith("MemAvailable:"):
                    avail = int(line.split()[1]) * 1024
                    break
    except (OSError, ValueError):
        pass
    limit = _qv_os.environ.get("QVN_ENGINE_MEMORY_LIMIT", "").strip()
    if limit.isdigit():
        avail = int(limit) if avail is None else min(avail, int(limit))
    return None if avail is None else avail // 2


def _qv_sql_seconds():
    try:
        return float(_qv_os.environ.get("QVN_SQL_SECONDS", QV_SQL_SECONDS))
    except ValueError:
        return QV_SQL_SECONDS


def _qv_sql_printf(limit, too_long):
    """printf and format through a second connection under the same length limit: SQLite gives
    NULL for a text over the limit, which would pass for a missing value."""
    aux = _qv_sqlite3.connect(":memory:")
    aux.setlimit(_qv_sqlite3.SQLITE_LIMIT_LENGTH, limit)

    def call(*args):
        if not args:
            return None
        marks = ", ".join("?" * len(args))
        value = aux.execute("SELECT format(%s)" % marks, args).fetchone()[0]
        if value is None and args[0] is not None:
            too_long.append(True)
            raise _qv_sqlite3.DataError("string or blob too big")
        return value

    return aux, call


def qv_run_sql(df, sql, table_name):
    """The query on an in-memory SQLite copy of the frame, under SQLite's own limits: texts
    and blobs up to QV_SQL_LENGTH_LIMIT (lower when memory is short), a time bound checked by
    a progress handler, a result no larger than half the free memory, and nothing but reads."""
    if not table_name:
        raise QvStepError("No SQL table name defined")
    budget = _qv_memory_budget()
    limit = QV_SQL_LENGTH_LIMIT if budget is None else max(1_000_000, min(QV_SQL_LENGTH_LIMIT,
                                                                           budget // 4))
    seconds = _qv_sql_seconds()
    con = _qv_sqlite3.connect(":memory:")
    aux = None
    denied, timed_out, too_long = [], [], []
    try:
        df.to_sql(table_name, con, index=False)
        con.setlimit(_qv_sqlite3.SQLITE_LIMIT_LENGTH, limit)
        aux, printf = _qv_sql_printf(limit, too_long)
        con.create_function("printf", -1, printf)
        con.create_function("format", -1, printf)

        def authorize(action, arg1, arg2, dbname, source):
            if action == _qv_sqlite3.SQLITE_PRAGMA and (arg1 or "").lower() in _QV_SQL_READ_PRAGMAS:
                return _qv_sqlite3.SQLITE_OK
            if action in (_qv_sqlite3.SQLITE_INSERT, _qv_sqlite3.SQLITE_UPDATE,
                          _qv_sqlite3.SQLITE_DELETE) and (arg1 or "").startswith("sqlite_"):
                return _qv_sqlite3.SQLITE_OK  # the schema's own part of a statement denied below
            if action in _QV_SQL_DENIED:
                denied.append(_QV_SQL_DENIED[action])
                return _qv_sqlite3.SQLITE_DENY
            return _qv_sqlite3.SQLITE_OK

        deadline = _qv_time.monotonic() + seconds

        def progress():
            if _qv_time.monotonic() > deadline:
                timed_out.append(True)
                return 1
            return 0

        con.set_authorizer(authorize)
        con.set_progress_handler(progress, 20000)
        try:
            cur = con.execute(sql)
            if cur.description is None:
                raise QvStepError("SQL failed: the step must be a query that gives rows "
                                  "(SELECT or WITH)")
            names = [d[0] for d in cur.description]
            rows, size = [], 0
            while True:
                chunk = cur.fetchmany(5000)
                if not chunk:
                    break
                rows.extend(chunk)
                if budget is not None:
                    size += sum(64 + (len(v) if isinstance(v, (str, bytes)) else 8)
                                for r in chunk for v in r)
                    if size > budget:
                        raise QvStepError("SQL failed: the result needs more memory than the "
                                          "data engine has (over %d MB); narrow the query"
                                          % (budget >> 20))
        except QvStepError:
            raise
        except Exception as e:
            if denied:
                raise QvStepError("SQL failed: %s is not allowed; SQL steps only read data"
                                  % denied[0]) from None
            if timed_out:
                raise QvStepError("SQL failed: the query ran longer than %g seconds and was "
                                  "stopped" % seconds) from None
            if too_long or "too big" in str(e):
                raise QvStepError("SQL failed: the query makes a text or blob longer than %d "
                                  "bytes, the most the data engine allows" % limit) from None
            raise QvStepError("SQL failed: %s" % e) from None
    finally:
        con.close()
        if aux is not None:
            aux.close()
    res = pd.DataFrame.from_records(rows, columns=names, coerce_float=True)
    # SQLite has no date or boolean type: give columns named like an input column its kind back
    for c in res.columns:
        if c not in df.columns or not isinstance(df[c], pd.Series):
            continue
        src = df[c].dtype
        if str(src).startswith("datetime64") and res[c].dtype == object:
            res[c] = pd.to_datetime(res[c], errors="coerce")
        elif src == bool and res[c].dtype.kind == "i" and res[c].isin([0, 1]).all():
            res[c] = res[c].astype(bool)
    return res


# ---------------------------------------------------------------------------------------------
# Delimited text, for scripts run without the engine's readers; the engine's reader (sources.py)
# takes its layout rules from here, so a file gives the same frame either way.

QV_SNIFF_BYTES = 64 * 1024
QV_DELIMITERS = (",", "\t", ";", "|")
QV_MAX_LEAD_LINES = 5        # title or count lines above the data that the reader skips
QV_SNIFF_LINES = 200
_QV_COMMA_NUMBER = _qv_re.compile(r"^[-+]?\d+(,\d+)?$")
_QV_DOT_NUMBER = _qv_re.compile(r"^[-+]?\d*\.\d+([eE][-+]?\d+)?$")


def qv_text_encoding(head, complete=True):
    """The encoding of a text file from its first bytes; None for binary data.

    ``complete`` says that ``head`` is the whole file, so a cut character at its end is an
    error rather than the start of the next block.
    """
    if head.startswith(_qv_codecs.BOM_UTF8):
        return "utf-8-sig"
    if head.startswith(_qv_codecs.BOM_UTF16_LE) or head.startswith(_qv_codecs.BOM_UTF16_BE):
        return "utf-16"
    if b"\x00" in head:
        # UTF-16 without a byte order mark: every other byte is zero in Latin text.
        even, odd = head[0::2], head[1::2]
        if odd and odd.count(0) > 0.4 * len(odd) and even.count(0) < 0.1 * len(even):
            return "utf-16-le"
        if even and even.count(0) > 0.4 * len(even) and odd.count(0) < 0.1 * len(odd):
            return "utf-16-be"
        return None
    try:
        # A multi-byte character may be cut at the end of the sample.
        _qv_codecs.getincrementaldecoder("utf-8")().decode(head, final=complete)
        return "utf-8"
    except UnicodeDecodeError:
        return "latin-1"


def qv_decode_head(head, encoding):
    return _qv_codecs.getincrementaldecoder(encoding)(errors="replace").decode(head, final=False)


def _qv_rows(lines, delim):
    try:
        return list(_qv_csv.reader(lines, delimiter=delim))
    except _qv_csv.Error:
        return []


def _qv_mode(values):
    if not values:
        return 0, 0.0
    best = max(set(values), key=lambda v: (values.count(v), v))
    return best, values.count(best) / len(values)


def _qv_consistent(widths):
    """The width most lines share when nearly all of them do (ragged files are not)."""
    width, share = _qv_mode(widths)
    return width if width > 1 and share >= 0.9 else 0


def qv_number_kind(text):
    """"int", "float" or None for a cell's text."""
    t = text.strip().strip('"')
    if not t:
        return None
    try:
        int(t)
        return "int"
    except ValueError:
        pass
    try:
        float(t)
        return "float"
    except ValueError:
        return None


def _qv_names_line(cells):
    """Two or more distinct texts, none missing and none a number: column names."""
    cells = [c.strip() for c in cells]
    return (len(cells) >= 2 and all(cells) and len(set(cells)) == len(cells) and
            not any(qv_number_kind(c) is not None for c in cells))


def _qv_lead_lines(widths):
    """(lines, width): how many first lines are narrower than the table of equal lines under
    them (a title, a count), and that table's width; (0, 0) when there are none."""
    for n in range(1, min(QV_MAX_LEAD_LINES, len(widths) - 2) + 1):
        lead = widths[:n]
        if n > 1 and len(set(lead)) == 1 and lead[0] > 1:
            break               # lines of equal fields are a table, wider ones follow it
        width = _qv_consistent(widths[n:])
        if width and all(w < width for w in lead):
            return n, width
    return 0, 0


def qv_has_header(rows):
    """Whether the first of the rows names the columns.

    It does when a column of numbers has a text at the top, or a whole number over decimals
    (years as column names). It does not when the row is plainly data like the rest: every number
    column has a number of its kind at the top and every text column a value found below it.
    Anything between is taken as a header, as pandas would.
    """
    if len(rows) < 2:
        return True
    first, rest = rows[0], rows[1:]
    data_like = 0
    for j, cell in enumerate(first):
        below = [r[j].strip() for r in rest if j < len(r) and r[j].strip()]
        if not below:
            continue
        cell = cell.strip()
        kinds = {qv_number_kind(v) for v in below}
        if None not in kinds:
            if not cell:
                data_like += 1          # a missing number, as in the rows below
                continue
            kind = qv_number_kind(cell)
            if kind is None or (kind == "int" and kinds == {"float"}):
                return True
            data_like += 1
        elif cell and cell in below:
            data_like += 1              # a value of the column, seen again below
        else:
            return True
    return data_like == 0


def qv_sniff_layout(text, ext):
    """(delimiter, lines, skip_lines, names) of a text file's first block.

    ``lines`` are the non-blank lines from the table's first line on (its header, when it has
    one); ``skip_lines`` the lines above it, blank ones counted; ``names`` the column names when
    they are taken from a line above ``lines``, else None.

    A delimiter is chosen when every line splits into the same number of fields by it; when
    none does, one under which a few narrower first lines (a title, a count, a header) sit above
    a table of equal lines; failing both, the standard sniffer's guess.
    """
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    raw = text.split("\n")
    if len(raw) > 1 and len(text) >= QV_SNIFF_BYTES // 2:
        raw = raw[:-1]              # the last line may be cut
    numbered = [(i, ln) for i, ln in enumerate(raw) if ln.strip()]
    lines = [ln for _i, ln in numbered]
    default = "\t" if ext == ".tsv" else ","
    if not lines:
        return default, lines, 0, None
    order = sorted(QV_DELIMITERS, key=lambda d: d != default)
    rows = {d: _qv_rows(lines[:QV_SNIFF_LINES], d) for d in order}
    widths = {d: [len(r) for r in rows[d]] for d in order}
    # The first line may be wider (a header with a trailing delimiter), never narrower.
    whole = [d for d in order
             if _qv_consistent(widths[d]) and widths[d][0] >= _qv_consistent(widths[d])]
    if whole:
        # Several fit (a comma inside the fields of a semicolon file): the one giving most fields
        # on the first line, which the others split less finely.
        return max(whole, key=lambda d: widths[d][0]), lines, 0, None
    for d in order:
        lead, width = _qv_lead_lines(widths[d])
        if not lead:
            continue
        # A header without a name over its first column (rows labelled in front) over rows
        # that are data apart from their labels: the last line above the table, or the table's
        # first line when the rows under it are many. Only narrower lines (a title, a count)
        # stand above it.
        for h in (lead - 1, lead):
            names = rows[d][h]
            if h + 1 < len(lines) and len(names) == width - 1 and \
                    all(w < len(names) for w in widths[d][:h]) and _qv_names_line(names) and \
                    not qv_has_header([r[1:] for r in rows[d][h + 1:h + 51]]):
                return (d, lines[h + 1:], numbered[h + 1][0],
                        ["Column 1"] + [n.strip() for n in names])
        return d, lines[lead:], numbered[lead][0], None
    try:
        delim = _qv_csv.Sniffer().sniff("\n".join(lines[:QV_SNIFF_LINES]),
                                    delimiters="".join(QV_DELIMITERS)).delimiter
    except _qv_csv.Error:
        delim = default
        if default not in lines[0]:
            for cand in ("\t", ";", "|"):
                if cand in lines[0]:
                    delim = cand
                    break
    return delim, lines, 0, None


def qv_decimal_comma(lines, delim):
    """True when a file not separated by commas writes its numbers with a decimal comma."""
    if delim == ",":
        return False
    rows = _qv_rows(lines[1:50], delim)
    comma_cols = 0
    for j in range(max((len(r) for r in rows), default=0)):
        cells = [r[j].strip() for r in rows if j < len(r) and r[j].strip()]
        if not cells:
            continue
        if any(_QV_DOT_NUMBER.match(c) for c in cells if "." in c):
            return False
        if all(_QV_COMMA_NUMBER.match(c) for c in cells) and any("," in c for c in cells):
            comma_cols += 1
    return comma_cols > 0


def qv_unique_names(names):
    # As pandas numbers repeated header names: a, a.1, a.2.
    seen, out = {}, []
    for n in names:
        k = seen.get(n, 0)
        seen[n] = k + 1
        out.append(n if k == 0 else "%s.%d" % (n, k))
    return out


class QvTextPlan:
    """How to read a delimited text file: pandas' options and the names to give the columns."""

    def __init__(self, head, ext, complete):
        self.encoding = qv_text_encoding(head, complete)
        if self.encoding is None:
            return
        delim, lines, skip, names = qv_sniff_layout(qv_decode_head(head, self.encoding), ext)
        self.delim, self.lines, self.names = delim, lines, names
        self.header = names is None and qv_has_header(_qv_rows(lines[:50], delim))
        self.options = dict(sep=delim, header=0 if self.header else None,
                            encoding=self.encoding, skip_blank_lines=True)
        if skip:
            self.options["skiprows"] = skip
        if qv_decimal_comma(lines, delim):
            self.options["decimal"] = ","

    def name_columns(self, df):
        if self.names is not None and len(self.names) == df.shape[1]:
            df.columns = qv_unique_names(self.names)
        elif not self.header:
            df.columns = ["Column %d" % (i + 1) for i in range(df.shape[1])]
        df.columns = [str(c) for c in df.columns]
        return df


# ---------------------------------------------------------------------------------------------
# Sources, targets and prediction services


def qv_read_local_file(path, sampling_method=None, sample_size=None):
    if path.lower().endswith(".parquet"):
        return qv_sample(qv_read_parquet(path, sampling_method, sample_size), sampling_method,
                         sample_size)
    if not _qv_os.path.isfile(path):
        raise QvStepError("File not found: %s" % path)
    low = path.lower()
    if low.endswith((".csv", ".tsv", ".txt", ".part")):
        with open(path, "rb") as fh:
            head = fh.read(QV_SNIFF_BYTES)
        plan = QvTextPlan(head, _qv_os.path.splitext(low)[1], len(head) < QV_SNIFF_BYTES)
        if plan.encoding is None:
            raise QvStepError("The file does not look like text (it holds binary data): %s"
                              % path)
        options = dict(plan.options)
        if sampling_method in (None, "TOP") and sample_size:
            options["nrows"] = int(sample_size)
        df = plan.name_columns(pd.read_csv(path, **options))
    elif low.endswith(".xlsx"):
        df = pd.read_excel(path, engine="openpyxl")
    elif low.endswith(".json"):
        try:
            df = pd.read_json(path, orient="records")
        except ValueError:
            df = pd.read_json(path, lines=True)
    else:
        raise QvStepError("Unknown file type: %s" % path)
    return qv_sample(df, sampling_method, sample_size)


def qv_sample(df, sampling_method, sample_size):
    if sampling_method in (None, "ALL") or sample_size is None:
        return df
    n = int(sample_size)
    if n <= 0:
        return df.iloc[0:0]
    if n >= len(df):
        return df
    if sampling_method == "TOP":
        return df.head(n)
    if sampling_method == "BOTTOM":
        return df.tail(n)
    if sampling_method == "RANDOM":
        # seeded, so exported code draws the same rows; kept in frame order
        pos = np.sort(np.random.RandomState(42).permutation(len(df))[:n])
        return df.iloc[pos]
    raise QvStepError("Unknown sampling method: %s" % sampling_method)


_qv_readers = []


def _qv_engine_readers():
    """The data engine's file readers, so a source is read exactly as the worksheet's load read
    it: an exported script carries their text (QVN_READER_SOURCES), the engine has the package."""
    if _qv_readers:
        return _qv_readers[0]
    import sys
    import types
    carried = globals().get("QVN_READER_SOURCES")
    reader = None
    if carried:
        pkg = types.ModuleType("qvn_readers")
        pkg.__path__ = []
        sys.modules["qvn_readers"] = pkg
        # The readers take their text layout rules from runtime, which is this script.
        pkg.runtime = types.ModuleType("qvn_readers.runtime")
        pkg.runtime.__dict__.update(globals())
        sys.modules[pkg.runtime.__name__] = pkg.runtime
        for name, text in carried.items():
            mod = types.ModuleType("qvn_readers." + name)
            mod.__package__ = "qvn_readers"
            sys.modules[mod.__name__] = mod
            setattr(pkg, name, mod)
            exec(compile(text, "<engine %s>" % name, "exec"), mod.__dict__)
        reader = pkg.sources
    else:
        try:
            from quorvancore import sources as reader
        except ImportError:
            reader = None
    _qv_readers.append(reader)
    return reader


def qv_read_source(conf, ctx=None):
    kind = conf.get("conn_type")
    if kind == "IN_MEMORY":
        if ctx is None:
            raise QvStepError("In-memory data is not available here")
        return ctx.frame(conf.get("frame"))
    if kind in ("LOCAL_FILE", "WORKER_FILE"):
        path = conf.get("file_path", "")
        reader = _qv_engine_readers()
        if reader is not None and reader.reader_for(path) is not None:
            try:
                df, _meta = reader.read_file(path, conf.get("sampling_method"), conf.get("sample_size"))
            except getattr(reader, "SourceError", ()) as e:
                raise QvStepError(str(e)) from None
            return df
        return qv_read_local_file(path, conf.get("sampling_method"), conf.get("sample_size"))
    # Databases and object storage: the engine package's readers, present wherever the
    # package is installed (the desktop and every Worker).
    try:
        from quorvancore import sources
    except ImportError:
        raise QvStepError("Reading %s sources needs the quorvancore package" % kind)
    df, _meta = sources.read_source(conf, conf.get("sampling_method"), conf.get("sample_size"))
    return df


def qv_write_xlsx(df, path, sheet_name="Sheet1"):
    """Writes the frame as a workbook whose texts stay texts: a cell of the data that starts with
    "=" is stored as that text, never as a formula the spreadsheet would run."""
    with pd.ExcelWriter(path, engine="openpyxl") as writer:
        df.to_excel(writer, sheet_name=sheet_name, index=False)
        for sheet in writer.sheets.values():
            for row in sheet.iter_rows():
                for cell in row:
                    if cell.data_type == "f":
                        cell.data_type = "s"


def qv_write_target(df, conf):
    kind = conf.get("conn_type")
    if kind not in ("LOCAL_FILE", "WORKER_FILE"):
        raise QvStepError("Writing to %s is done by the export job" % kind)
    path = conf.get("file_path", "")
    low = path.lower()
    if low.endswith(".xlsx"):
        qv_write_xlsx(df, path)
    elif low.endswith(".json"):
        df.to_json(path, orient="records", date_format="iso")
    elif low.endswith((".csv", ".txt", ".part")):
        df.to_csv(path, index=False)
    elif low.endswith(".tsv"):
        df.to_csv(path, index=False, sep="\t")
    elif low.endswith(".parquet"):
        qv_write_parquet(df, path)
    else:
        raise QvStepError("Unknown file type to write: %s" % path)
    return df


def _qv_json_cell(v):
    if _qv_is_blank(v):
        return None
    if isinstance(v, (np.integer,)):
        return int(v)
    if isinstance(v, (np.floating,)):
        return float(v)
    if isinstance(v, (np.bool_,)):
        return bool(v)
    if isinstance(v, (pd.Timestamp, _qv_datetime.datetime)):
        return v.isoformat()
    return v


def _qv_origin(url):
    parts = _qv_urlparse.urlsplit(url)
    scheme = (parts.scheme or "").lower()
    return scheme, (parts.hostname or "").lower(), parts.port or {"http": 80, "https": 443}.get(scheme)


class _QvSameOriginRedirects(_qv_urlreq.HTTPRedirectHandler):
    """Follows a redirect only within the service's own origin: the bearer token must never
    reach another host, port or scheme."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        target = _qv_urlparse.urljoin(req.full_url, newurl)
        if _qv_origin(target) != _qv_origin(req.full_url):
            fp.close()
            scheme, host, port = _qv_origin(target)
            raise QvStepError("The prediction service redirected the request to another address "
                              "(%s://%s:%s); the step stopped so that its token is not sent there"
                              % (scheme, host, port))
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def _qv_service_refusal(error):
    """The sentence of a refusing prediction service: its own message where it gives one."""
    said = ""
    try:
        answer = _qv_json.loads(error.read(65536).decode("utf-8", "replace"))
        if isinstance(answer, dict):
            said = str(answer.get("message") or answer.get("error") or "")
    except (ValueError, OSError):
        pass
    return QvStepError("The prediction service refused the rows (HTTP %d %s)%s"
                       % (error.code, error.reason, ": " + said if said else ""))


def qv_predict_api(df, url, model_id, token, batch_size, columns=None, new_column=None,
                   compression=None, ground_truth=None, model_columns=None):
    """Predictions of a model service for the frame's rows, sent in batches. `model_columns`
    names the chosen columns as the model knows them, in the same order."""
    import urllib.error as _qv_urlerr
    if not url or not str(url).startswith(("http://", "https://")):
        raise QvStepError("The prediction service address must start with http:// or https://")
    cols = list(columns) if columns else [c for c in df.columns if c != ground_truth]
    qv_need_columns(df, cols)
    keys = [str(c) for c in cols]
    if model_columns:
        keys = [str(c) for c in model_columns]
        if len(keys) != len(cols):
            raise QvStepError("The model takes %d columns (%s) but %d were chosen"
                              % (len(keys), ", ".join(keys), len(cols)))
    out_name = new_column or "prediction"
    size = int(batch_size) if batch_size else 1000
    if size <= 0:
        raise QvStepError("Batch size must be greater than zero")
    preds = []
    opener = _qv_urlreq.build_opener(_QvSameOriginRedirects)
    for start in range(0, len(df), size):
        part = df.iloc[start:start + size][cols]
        records = [{k: _qv_json_cell(v) for k, v in zip(keys, row)}
                   for row in part.itertuples(index=False, name=None)]
        body = _qv_json.dumps({"model_id": model_id, "records": records}).encode("utf-8")
        headers = {"Content-Type": "application/json"}
        if compression == "lz4":
            import lz4.frame
            body = lz4.frame.compress(body)
            headers["Content-Encoding"] = "lz4"
        if token:
            headers["Authorization"] = "Bearer " + token
        req = _qv_urlreq.Request(url, data=body, headers=headers, method="POST")
        try:
            with opener.open(req, timeout=300) as resp:
                answer = _qv_json.loads(resp.read().decode("utf-8"))
        except _qv_urlerr.HTTPError as e:
            raise _qv_service_refusal(e) from None
        except _qv_urlerr.URLError as e:
            raise QvStepError("The prediction service could not be reached: %s" % e.reason) from None
        got = answer.get("predictions") if isinstance(answer, dict) else answer
        if not isinstance(got, list) or len(got) != len(part):
            raise QvStepError("The prediction service answered %s predictions for %d rows"
                              % (len(got) if isinstance(got, list) else "no", len(part)))
        preds.extend(got)
    out = df.copy()
    out[out_name] = pd.Series(preds, index=df.index, dtype=None if preds else object)
    return out


def _qv_worker_home():
    return _qv_os.environ.get("QVN_WORKER_HOME") or _qv_os.path.expanduser("~")


def _qv_worker_path(path):
    """A Worker path ("/home/ubuntu/..." names the Worker's home) as a path of this machine."""
    home = _qv_worker_home()
    text = str(path)
    for root in ("/home/ubuntu/", "~/"):
        if text.startswith(root):
            return _qv_os.path.join(home, text[len(root):])
    return text


def qv_node_predict_registry(df, model_uri, columns, new_column, model_columns=None,
                             horizon=None):
    """Predict with a version of a model in this Worker's registry ("models:/name/latest")."""
    from quorvancore import model_registry
    if not _qv_os.environ.get("QVN_WORKER_HOME"):
        raise QvStepError("Models from the registry are predicted on the Worker")
    try:
        entry = model_registry.resolve(_qv_worker_home(), model_uri)
    except model_registry.RegistryError as e:
        raise QvStepError(str(e)) from None
    return qv_node_predict(df, entry["model_dir"], columns, new_column, model_columns, horizon)


def qv_node_predict(df, model_dir, columns, new_column, model_columns=None, horizon=None):
    """Predict with a model built by this system's model builder on this Worker."""
    import joblib
    home_models = _qv_os.path.realpath(_qv_os.path.join(_qv_worker_home(), "models"))
    real = _qv_os.path.realpath(_qv_worker_path(model_dir))
    if not (real + _qv_os.sep).startswith(home_models + _qv_os.sep):
        raise QvStepError("Models are loaded only from this Worker's models folder")
    model_file = _qv_os.path.join(real, "model.joblib")
    if not _qv_os.path.isfile(model_file):
        raise QvStepError("No model found in %s" % model_dir)
    model = joblib.load(model_file)
    new_column = new_column or "prediction"
    if hasattr(model, "forecast_frame"):
        if not horizon or int(horizon) <= 0:
            raise QvStepError("Future horizon is required for time series")
        return model.forecast_frame(df, int(horizon), new_column)
    cols = list(columns) if columns else list(df.columns)
    qv_need_columns(df, cols)
    x = df[cols]
    if model_columns:
        x = x.set_axis(list(model_columns), axis=1)
    out = df.copy()
    if horizon:
        pred = model.predict(int(horizon))
        extra = pd.DataFrame({new_column: list(pred)})
        return pd.concat([out, extra], ignore_index=True)
    out[new_column] = model.predict(x)
    return out


def qv_read_parquet(path, sampling_method=None, sample_size=None):
    """A Parquet file: pandas.read_parquet where pyarrow or fastparquet is installed, else the
    quorvancore package's own reader; otherwise a sentence naming what is needed."""
    import importlib.util
    if not _qv_os.path.isfile(path):
        raise QvStepError("The Parquet file cannot be opened: File not found: %s" % path)
    for engine in ("pyarrow", "fastparquet"):
        if importlib.util.find_spec(engine) is not None:
            return pd.read_parquet(path, engine=engine)
    try:
        from quorvancore import parquet as qv_parquet
    except ImportError:
        qv_parquet = None
    if qv_parquet is None or not qv_parquet.available():
        raise QvStepError("Reading Parquet files needs the quorvancore package (its Parquet "
                          "module), or pyarrow or fastparquet for pandas.read_parquet")
    top = sampling_method in (None, "TOP") and sample_size is not None
    try:
        df, _meta = qv_parquet.read_frame(path, max_rows=int(sample_size) if top else None)
    except qv_parquet.ParquetError as e:
        raise QvStepError("%s: %s" % (e, path)) from None
    return df


def qv_write_parquet(df, path):
    """A frame as a Parquet file (its index dropped): the quorvancore package's writer, else
    pandas.to_parquet where pyarrow or fastparquet is installed."""
    import importlib.util
    try:
        from quorvancore import parquet as qv_parquet
    except ImportError:
        qv_parquet = None
    if qv_parquet is not None and qv_parquet.available():
        try:
            qv_parquet.write_frame(df, path)
        except qv_parquet.ParquetError as e:
            raise QvStepError("%s: %s" % (e, path)) from None
        return df
    for engine in ("pyarrow", "fastparquet"):
        if importlib.util.find_spec(engine) is not None:
            df.to_parquet(path, engine=engine, index=False)
            return df
    raise QvStepError("Writing Parquet files needs the quorvancore package (its Parquet "
                      "module), or pyarrow or fastparquet for pandas.to_parquet")
