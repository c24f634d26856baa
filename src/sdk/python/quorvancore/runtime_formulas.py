# SPDX-License-Identifier: GPL-3.0-or-later
"""The formula functions exported scripts and formulas call.

Part of runtime, which re-exports every name; the same rules as runtime.py hold: the standard
library, pandas and numpy only, every name prefixed with ``qv``."""

import re as _qv_re

import numpy as np
import pandas as pd

from .runtime import (_qv_as_text, _qv_cell_text, _qv_is_blank, _qv_is_series, qv_add, qv_and,
                      QV_BLANK, qv_bool, qv_is_blank_mask, qv_not, qv_or, qv_str_op,
                      QV_TEXT_CELL_LIMIT, QV_TEXT_TOTAL_LIMIT, QvStepError)


# Exported scripts carry the text from here on (export.py).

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
