# SPDX-License-Identifier: GPL-3.0-or-later
"""The helpers of the column, join and time steps, and of user code and SQL.

Part of runtime, which re-exports every name; the same rules as runtime.py hold: the standard
library, pandas and numpy only, every name prefixed with ``qv``."""

import os as _qv_os
import sqlite3 as _qv_sqlite3
import time as _qv_time

import numpy as np
import pandas as pd

from .runtime import (_qv_cell_text, _qv_is_blank, _qv_to_date_like, qv_cmp, qv_need_columns,
                      QV_TEST_SNIPPET_FUNC_NAME, QvStepError)


# Exported scripts carry the text from here on (export.py).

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


def qv_sort(df, by, ascending):
    """df.sort_values(by=by, ascending=ascending, kind="mergesort", na_position="last"). In the
    data engine its own sort orders the rows, so that a cancel stops it mid-way; columns it
    does not order as pandas does, and exported scripts, sort with pandas."""
    try:
        from . import sort_native
    except ImportError:
        sort_native = None
    order = None if sort_native is None else sort_native.order(df, by, ascending)
    if order is None:
        return df.sort_values(by=by, ascending=ascending, kind="mergesort", na_position="last")
    return sort_native.take(df, order)


def qv_filter(df, mask):
    """df[mask]. In the data engine its own code takes the rows of text columns; exported
    scripts, and masks that are not a plain true/false column of df's rows, use pandas."""
    try:
        from . import sort_native
    except ImportError:
        sort_native = None
    out = None if sort_native is None else sort_native.filter_rows(df, mask)
    return df[mask] if out is None else out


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
        if s.dtype.kind in "iu" or _qv_whole_floats(s):
            return _qv_dates_of_integers(s, name)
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


def _qv_whole_floats(s):
    # Integers with a gap, as a file's integer column with a missing value loads.
    if s.dtype.kind != "f":
        return False
    present = s.dropna()
    return bool(len(present)) and bool(((present == np.floor(present)) &
                                        (present.abs() < 2.0 ** 62)).all())


def _qv_dates_of_integers(s, name):
    # pandas reads integers as nanoseconds since 1970, so 19580329 would become a moment in
    # the first second of 1970. A column whose every value is a date written yyyymmdd is taken
    # as such; anything else that lands in that second is refused rather than passed silently.
    present = s.dropna()
    if len(present):
        text = present.astype("int64").astype(str)
        if text.str.len().eq(8).all():
            dates = pd.to_datetime(text, format="%Y%m%d", errors="coerce")
            if dates.notna().all():
                return dates.reindex(s.index)
    try:
        out = pd.to_datetime(s, errors="raise")
    except (ValueError, TypeError) as e:
        raise QvStepError("Column %s has values that are not dates (%s)" % (name, e))
    got = out.dropna()
    if len(got) and (got < pd.Timestamp(1970, 1, 1, 0, 0, 1)).all() and \
            (got >= pd.Timestamp(1970, 1, 1)).all():
        raise QvStepError("Column %s holds integers that are not dates written yyyymmdd; read "
                          "as nanoseconds since 1970 they would all fall within the first "
                          "second of 1970-01-01" % name)
    return out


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


_QV_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _qv_sql_check_names(columns):
    # SQLite tells column names apart without regard to ASCII case, so a frame with both
    # "year" and "YEAR" (as a join gives) cannot become its table.
    seen = {}
    for c in columns:
        name = str(c)
        key = name.translate(_QV_ASCII_LOWER)
        if key in seen:
            other = seen[key]
            if other == name:
                raise QvStepError("SQL failed: the column name %s appears twice; rename one of "
                                  "the columns before the SQL step" % name)
            raise QvStepError("SQL failed: columns %s and %s differ only in case, which SQL "
                              "does not tell apart; rename one of them before the SQL step"
                              % (other, name))
        seen[key] = name


def qv_run_sql(df, sql, table_name):
    """The query on an in-memory SQLite copy of the frame, under SQLite's own limits: texts
    and blobs up to QV_SQL_LENGTH_LIMIT (lower when memory is short), a time bound checked by
    a progress handler, a result no larger than half the free memory, and nothing but reads."""
    if not table_name:
        raise QvStepError("No SQL table name defined")
    _qv_sql_check_names(df.columns)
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
            # Batches grow only while a batch of rows like the last ones stays a small part
            # of what is left, so wide rows are refused before they fill the memory.
            batch = 1 if budget is not None else 5000
            while True:
                chunk = cur.fetchmany(batch)
                if not chunk:
                    break
                rows.extend(chunk)
                if budget is not None:
                    took = sum(64 + (len(v) if isinstance(v, (str, bytes)) else 8)
                               for r in chunk for v in r)
                    size += took
                    if size > budget:
                        raise QvStepError("SQL failed: the result needs more memory than the "
                                          "data engine has (over %d MB); narrow the query"
                                          % (budget >> 20))
                    per_row = max(1, took // len(chunk))
                    batch = max(1, min(5000, (budget - size) // (16 * per_row)))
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
