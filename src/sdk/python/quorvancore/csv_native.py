# SPDX-License-Identifier: GPL-3.0-or-later
"""Delimited text through the engine's own multi-threaded reader (``_qvn_csv``).

``read_csv(path, kwargs)`` takes the options the loader would give ``pandas.read_csv`` and
returns the frame pandas would return, or None when the options or the file hold something
the native reader does not follow exactly; the caller then reads the file with pandas.
"""
import pandas as pd

try:
    from . import _qvn_csv as _ext
    from . import read_progress
except ImportError:  # carried outside the package: the installed package's module
    try:
        from quorvancore import _qvn_csv as _ext
        from quorvancore import read_progress
    except ImportError:
        _ext = read_progress = None

MAX_LINE_BYTES = 2 << 30     # a longer line is refused, not read
ENCODINGS = ("utf-8", "utf-8-sig", "latin-1")
_OPTIONS = {"sep", "header", "encoding", "skip_blank_lines", "skiprows", "decimal", "nrows"}


class LineTooLong(ValueError):
    """A line longer than the reader takes; the text is for the user."""


def available():
    return _ext is not None


def _human(n):
    for unit in ("bytes", "KB", "MB", "GB"):
        if n < 1024 or unit == "GB":
            return ("%d %s" % (n, unit)) if unit == "bytes" else ("%.1f %s" % (n, unit))
        n /= 1024.0
    return str(n)


def _plain_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def read_csv(path, kwargs, max_line_bytes=None, threads=0, byte_range=None):
    """The frame ``pandas.read_csv(path, **kwargs)`` gives, or None to leave it to pandas.
    `byte_range` (start, end) reads only those bytes of the file, as a file of their own."""
    got = _read(path, kwargs, max_line_bytes, threads, byte_range, True)
    if got is None:
        return None
    names, columns = got
    df = pd.DataFrame(dict(zip(names, columns)), copy=False)
    if len(df) == 0:
        df.index = pd.Index([], dtype=object)     # as pandas gives a header without rows
    return df


def read_types(path, kwargs, max_line_bytes=None, threads=0, byte_range=None):
    """What read_csv would give without its texts: (rows, columns), each column the array
    read_csv gives, or for a column of objects the set of its blocks' kinds ("int", "float",
    "bool", "boolna", "text", "allna"); None to leave the file to pandas. No string is made."""
    return _read(path, kwargs, max_line_bytes, threads, byte_range, False)


def quote_scan(path, start, end, sep):
    """(quotes in the bytes [start, end) of the file, whether one of them stands inside a
    field's text: neither neighbour a line end, a quote or a byte of `sep`, within the range);
    None where the reader is not built or the bytes cannot be read."""
    if _ext is None:
        return None
    return _ext.quote_scan(str(path), start, end, sep.encode())


def _read(path, kwargs, max_line_bytes, threads, byte_range, texts):
    if _ext is None or set(kwargs) - _OPTIONS:
        return None
    sep = kwargs.get("sep", ",")
    header = kwargs.get("header", 0)
    encoding = kwargs.get("encoding", "utf-8")
    skiprows = kwargs.get("skiprows", 0)
    decimal = kwargs.get("decimal", ".")
    nrows = kwargs.get("nrows")
    if (not isinstance(sep, str) or len(sep) != 1 or not isinstance(decimal, str) or
            len(decimal) != 1 or not sep.isascii() or not decimal.isascii() or
            header not in (0, None) or header is False or
            kwargs.get("skip_blank_lines", True) is not True or encoding not in ENCODINGS or
            not _plain_int(skiprows) or skiprows < 0 or
            (nrows is not None and (not _plain_int(nrows) or nrows < 1))):
        return None
    limit = MAX_LINE_BYTES if max_line_bytes is None else int(max_line_bytes)
    begin, length = (0, -1) if byte_range is None else \
        (byte_range[0], max(0, byte_range[1] - byte_range[0]))
    got = _ext.read(str(path), sep, header == 0, skiprows, decimal,
                    -1 if nrows is None else nrows, encoding, limit, threads, begin, length, texts,
                    read_progress.current())
    if "cancelled" in got:
        raise read_progress.cancelled()
    if "too_long_row" in got:
        row = got["too_long_row"]
        raise LineTooLong(
            "The file has a line longer than %s (%s), more than can be read: %s"
            % (_human(got["limit"]), "data row %d" % row if row else "its first line", path))
    if "fallback" in got:
        return None
    columns = got["columns"]
    names = got["names"]
    if names is None:
        names = list(range(len(columns)))
    elif len(set(names)) != len(names):
        return None         # pandas numbers repeated names its own way
    if texts:
        return names, columns
    return got["rows"], [c if b is None else b for c, b in zip(columns, got["object_blocks"])]
