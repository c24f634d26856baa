# SPDX-License-Identifier: GPL-3.0-or-later
"""Reading sources into frames and writing frames to files.

Files are read by the registry of readers below: one reader per file kind, registered by the
extensions it takes and looked up by the file's extension in ``read_file``. Every failure the
user can cause (a missing file, a folder, an empty or binary file, a wrong encoding, too little
memory) is raised as ``SourceError`` with a message fit to show.
"""

import csv
import ctypes
import io
import json
import os
import sys
import re
import zipfile

import numpy as np
import pandas as pd

from . import runtime, sampling

SNIFF_BYTES = runtime.QV_SNIFF_BYTES
MEMORY_FACTOR = 3.0          # a frame takes about this many times its text size in memory
MEMORY_LIMIT_VARIABLE = "QVN_ENGINE_MEMORY_LIMIT"
_memory_override = None


class SourceError(Exception):
    """A source that cannot be read as asked; the text is for the user."""


def _ext(path):
    return os.path.splitext(path)[1].lower()


def available_memory():
    """Bytes the engine may use: MemAvailable, lowered by the engine's memory limit setting.

    The desktop passes its own figure (``memory`` below), since the environment the
    interpreter saw at start may be older than the setting.
    """
    if _memory_override is not None:
        return _memory_override
    avail = None
    try:
        with open("/proc/meminfo", "r", encoding="ascii") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    avail = int(line.split()[1]) * 1024
                    break
    except OSError:
        pass
    limit = os.environ.get(MEMORY_LIMIT_VARIABLE, "").strip()
    if limit.isdigit():
        avail = int(limit) if avail is None else min(avail, int(limit))
    return avail


def _human(n):
    for unit in ("B", "KB", "MB", "GB", "TB"):
        if n < 1024 or unit == "TB":
            return ("%d %s" % (n, unit)) if unit == "B" else ("%.1f %s" % (n, unit))
        n /= 1024.0
    return str(n)


def fits_memory(bytes_to_read):
    avail = available_memory()
    return avail is None or int(bytes_to_read * MEMORY_FACTOR) <= avail


def check_memory(bytes_to_read):
    need = int(bytes_to_read * MEMORY_FACTOR)
    avail = available_memory()
    if avail is not None and need > avail:
        raise SourceError(
            "Not enough memory to load this sample: it needs about %s and %s is available. %s"
            % (_human(need), _human(avail), sampling.OTHER_ROADS))


FRAME_BYTES_SAMPLE_ROWS = 20000


def _object_addresses(a):
    """The pointers of a C-ordered object array as numbers, read in place (``a`` keeps every
    object, and so its address, alive)."""
    return np.frombuffer((ctypes.c_char * (a.size * a.itemsize)).from_address(a.ctypes.data),
                         dtype=np.uintp)


def _object_bytes(values, rows):
    """Bytes of the objects a column of ``rows`` cells points to, measured on its sampled cells
    ``values``. An object met twice or more in the sample is shared (our reader makes one
    object per distinct text) and counted once; one met once stands for as many again in the
    rows between, as near-unique texts do. Counting every cell's object, as pandas' deep
    measure does, took a column of five shared texts for gigabytes. The objects are told apart
    by their addresses in one sort, each measured once: a step's run measures a new frame
    before it starts."""
    a = np.ascontiguousarray(values, dtype=object)
    if a.size == 0:
        return 0
    _, first, counts = np.unique(_object_addresses(a), return_index=True, return_counts=True)
    sizes = np.fromiter(map(sys.getsizeof, a[first]), dtype=np.int64, count=len(first))
    once = int(sizes[counts == 1].sum())
    shared = int(sizes[counts > 1].sum())
    return int(once * rows / a.size) + shared


def _frame_bytes_with(df, text_bytes):
    """Bytes a frame holds, each column of texts measured by text_bytes(i) (its objects' own
    bytes), the others exactly."""
    shallow = df.memory_usage(deep=False, index=True)
    total = int(shallow.iloc[0])
    for i, dtype in enumerate(df.dtypes):
        total += int(shallow.iloc[i + 1])
        if dtype == object or str(dtype) == "string":
            total += text_bytes(i)
        elif str(dtype) == "category":
            # Codes and categories once: a cheap measure, and sampling would count the
            # categories again for every part.
            total += int(df.iloc[:, i].memory_usage(deep=True, index=False)) - int(
                shallow.iloc[i + 1])
    return total


def frame_bytes(df):
    """Bytes a frame holds, its texts counted: columns of objects are measured on evenly spread
    rows (measuring every text of a long frame takes seconds), the others exactly."""
    n = len(df)
    part = df.iloc[::max(1, n // FRAME_BYTES_SAMPLE_ROWS)] if n else df
    return _frame_bytes_with(
        df, lambda i: _object_bytes(part.iloc[:, i].to_numpy(dtype=object), n))


COUNT_PART_ROWS = 1 << 20


def _object_bytes_counted(values):
    """Bytes of the distinct objects of an object array, found by their addresses a part of
    COUNT_PART_ROWS cells at a time (so the memory it takes stays bounded): an object met in
    several parts counts once in each, a figure at or a little above the truth."""
    a = np.ascontiguousarray(values, dtype=object)
    n = len(a)
    if n == 0:
        return 0
    addresses = pd.Series(_object_addresses(a))
    total = 0
    for k in range(0, n, COUNT_PART_ROWS):
        first = ~addresses.iloc[k:k + COUNT_PART_ROWS].duplicated().to_numpy()
        total += sum(map(sys.getsizeof, a[k:k + COUNT_PART_ROWS][first]))
    return total


def frame_bytes_counted(df):
    """frame_bytes with each text column's objects counted rather than judged from spread rows,
    where a reader that makes one object per text and block looks as if every cell had its own
    (a figure two or three times the truth). Slower (up to a second for ten million distinct
    texts), so asked for only where the quick figure would refuse."""
    counted = _frame_bytes_with(
        df, lambda i: _object_bytes_counted(df.iloc[:, i].to_numpy(dtype=object)))
    return min(frame_bytes(df), counted)


def check_file(path):
    if not path:
        raise SourceError("No file was given")
    if not os.path.exists(path):
        raise SourceError("File not found: %s" % path)
    if os.path.isdir(path):
        raise SourceError("%s is a folder, not a file" % path)
    if not os.access(path, os.R_OK):
        raise SourceError("The file cannot be read (permission denied): %s" % path)
    size = os.path.getsize(path)
    if size == 0:
        raise SourceError("The file is empty: %s" % path)
    return size


# ---------------------------------------------------------------------------------------------
# Delimited text: the layout rules are runtime's, which exported scripts carry, so a file gives
# the same frame in the engine and in a script.

_decode_head = runtime.qv_decode_head
_has_header = runtime.qv_has_header
_decimal_comma = runtime.qv_decimal_comma


def detect_encoding(head, complete=True):
    """The encoding of a text file from its first bytes; raises SourceError for binary data.

    ``complete`` says that ``head`` is the whole file, so a cut character at its end is an
    error rather than the start of the next block.
    """
    encoding = runtime.qv_text_encoding(head, complete)
    if encoding is None:
        raise SourceError("The file does not look like text (it holds binary data)")
    return encoding


class TextLayout:
    """How a delimited text file is laid out, found from its first lines.

    ``skip_lines`` is the number of lines (blank ones counted) before the first line that
    belongs to the table; ``lines`` are the non-blank lines of the table's sample.
    """

    def __init__(self, delim, lines, skip_lines=0):
        self.delim = delim
        self.lines = lines
        self.skip_lines = skip_lines
        self.names = None               # column names taken from a skipped line


def sniff_layout(text, ext):
    """The delimiter, and the lines above the table to skip, of a text file's first block."""
    delim, lines, skip_lines, names = runtime.qv_sniff_layout(text, ext)
    layout = TextLayout(delim, lines, skip_lines)
    layout.names = names
    return layout


def sniff_header(lines, delim):
    """Whether the first line names the columns (runtime.qv_has_header's rules)."""
    return _has_header(list(csv.reader(lines[:50], delimiter=delim)))


def _unicode_error(e, encoding, path):
    return SourceError(
        "The file could not be read as %s text: byte 0x%02x at position %d is not valid %s. "
        "Save the file as UTF-8 and open it again: %s"
        % (encoding.upper(), e.object[e.start], e.start, encoding.upper(), path))


# ---------------------------------------------------------------------------------------------
# The registry of readers: one reader per file kind, found by the file's extension

class Reader:
    """The reader of one file kind.

    ``extensions`` are the file name endings it takes ("" for none), matched without regard
    to case; ``read(path, method, size)`` gives (frame, meta) with the frame sampled as asked
    and its column names as text, and raises SourceError for anything the user can cause.
    """
    name = ""
    extensions = ()

    def read(self, path, method, size):
        raise NotImplementedError


READERS = {}


def _extension_key(ext):
    if not isinstance(ext, str) or (ext and not ext.startswith(".")):
        raise ValueError("A reader's extension starts with a dot: %r" % (ext,))
    return ext.lower()


def register_reader(cls):
    """Class decorator: registers one instance of ``cls`` under each of its extensions.

    An extension that another reader already takes is refused, so which reader opens a file
    never depends on the order of registration.
    """
    if not cls.name or not cls.extensions:
        raise ValueError("A reader needs a name and at least one extension")
    keys = [_extension_key(ext) for ext in cls.extensions]
    for key in keys:
        other = READERS.get(key)
        if other is not None or keys.count(key) > 1:
            raise ValueError("Files of type %s already have a reader: %s"
                             % (key or "(none)", other.name if other else cls.name))
    reader = cls()
    for key in keys:
        READERS[key] = reader
    return cls


def reader_for(path):
    """The reader of a file by its extension, or None when no reader takes it."""
    return READERS.get(_ext(path))


def _sampled(df, meta, method, size):
    # Readers that read the whole source for BOTTOM and RANDOM draw the sample afterwards.
    if method in ("BOTTOM", "RANDOM") and size is not None:
        df = sampling.renumber(sampling.sample_frame(df, method, size))
    df.columns = [str(c) for c in df.columns]
    return df, meta


ESTIMATE_BLOCKS = 16
ESTIMATE_BLOCK_BYTES = 32 * 1024


def _line_break(data):
    return b"\n" if b"\n" in data or b"\r" not in data else b"\r"


def estimate_lines(path, file_size):
    """The lines of a text file: the head's counted, the rest's estimated from blocks at the
    middles of equal stretches of it, each block counted from its first line break (the line
    cut by its start is left out) to its last. Lines that grow or shrink along the file are
    then weighed as they lie; a small file is counted whole."""
    with open(path, "rb") as f:
        if file_size <= (ESTIMATE_BLOCKS + 2) * ESTIMATE_BLOCK_BYTES:
            data = f.read()
            brk = _line_break(data)
            return data.count(brk) + (1 if data and not data.endswith(brk) else 0)
        head = f.read(2 * ESTIMATE_BLOCK_BYTES)
        brk = _line_break(head)
        head_end = head.rfind(brk) + 1
        head_lines = head.count(brk)
        rest = file_size - head_end
        spans = lines = 0
        for i in range(ESTIMATE_BLOCKS):
            middle = head_end + rest * (2 * i + 1) // (2 * ESTIMATE_BLOCKS)
            f.seek(min(max(head_end, middle - ESTIMATE_BLOCK_BYTES // 2),
                       file_size - ESTIMATE_BLOCK_BYTES))
            block = f.read(ESTIMATE_BLOCK_BYTES)
            first, last = block.find(brk), block.rfind(brk)
            if first < 0 or last == first:
                continue        # a line longer than the block: no span to measure
            spans += last - first
            lines += block.count(brk, first + 1, last + 1)
    if not spans:
        return max(1, head_lines)
    return max(1, head_lines + int(round(rest * lines / spans)))


@register_reader
class DelimitedTextReader(Reader):
    name = "delimited text"
    extensions = (".csv", ".tsv", ".txt", ".part", "")

    def read(self, path, method, size):
        file_size = check_file(path)
        with open(path, "rb") as f:
            head = f.read(SNIFF_BYTES)
        encoding = detect_encoding(head, complete=len(head) < SNIFF_BYTES)
        layout = sniff_layout(_decode_head(head, encoding), _ext(path))
        delim, lines = layout.delim, layout.lines
        header = layout.names is None and sniff_header(lines, delim)
        whole = sampling.reads_whole_source(method) or size is None
        mean_line = max(1.0, len(head) / max(1, len(lines)))
        # A random sample of a file larger than memory is drawn while the file streams by.
        in_parts = method == "RANDOM" and size is not None and not fits_memory(file_size)
        if in_parts:
            check_memory(min(file_size, int(mean_line * (max(0, int(size)) + 1))))
        elif whole:
            check_memory(file_size)
        else:
            check_memory(min(file_size, int(mean_line * (int(size) + 1))))
        kwargs = dict(sep=delim, header=0 if header else None, encoding=encoding,
                      skip_blank_lines=True)
        if layout.skip_lines:
            kwargs["skiprows"] = layout.skip_lines
        if _decimal_comma(lines, delim):
            kwargs["decimal"] = ","
        if not whole:
            kwargs["nrows"] = max(0, int(size))
        try:
            # The engine's own reader when it follows these options and this file exactly,
            # else pandas (as in exported code, which carries this text without the package).
            try:
                from . import csv_native
            except ImportError:
                csv_native = None
            df = None
            if in_parts:
                df, counted = _random_sample_in_parts(path, kwargs, int(size), mean_line)
            elif csv_native is not None:
                try:
                    df = csv_native.read_csv(path, kwargs)
                except csv_native.LineTooLong as e:
                    raise SourceError(str(e)) from None
            if df is None:
                df = pd.read_csv(path, **kwargs)
        except UnicodeDecodeError as e:
            raise _unicode_error(e, encoding, path) from None
        except pd.errors.EmptyDataError:
            raise SourceError("The file holds no data: %s" % path) from None
        except pd.errors.ParserError as e:
            raise _parser_error(e, path) from None
        if _wider_lines_made_index(df):
            raise _wider_lines_error(path)
        if layout.names is not None and len(layout.names) == df.shape[1]:
            df.columns = _unique_names(layout.names)
        elif not header:
            df.columns = ["Column %d" % (i + 1) for i in range(df.shape[1])]
        total = counted if in_parts else len(df)
        estimated = False
        if not whole and len(df) >= int(size):
            # Rows not read: estimated from blocks spread over the file, since the head's lines
            # may be shorter (or longer) than the rest's.
            total = max(len(df), estimate_lines(path, file_size) - (1 if header else 0))
            estimated = True
        return _sampled(df, {"total_rows": total, "total_rows_is_estimated": estimated,
                             "total_size_in_bytes": float(file_size)}, method, size)


# What the last read in parts held, for those who check that it stayed within its memory:
# {"rows": rows in the file, "chunk_rows": rows per part, "parts": parts read (both passes),
# "most_rows_held": the most rows of the file held at once (a part, the rows kept so far and
# one row per part read), "drawn_by_keys": the draw that holds the sample's positions alone}.
last_read_in_parts = {}


def _block_rows(width):
    # Rows per block of pandas' C parser, whose blocks settle column types on their own.
    heuristic = 2 ** 20 // max(1, width)
    rows = 1
    while rows * 2 < heuristic:
        rows *= 2
    return rows


def _random_sample_in_parts(path, kwargs, size, mean_line):
    """(sample, rows in the file): the rows a RANDOM sample of ``size`` keeps of the whole
    file's frame, read in parts so that memory holds one part and the sample, never the file.

    One pass counts the rows and the seeded draw picks their positions (the same rows the
    frame's own sample keeps); a second pass keeps those rows. Parts are whole blocks of the
    parser, so each column's type is settled block by block as a whole read settles it; a
    row of every part goes along until the end, so the sample's columns join those types as
    the whole frame's do.
    """
    width = pd.read_csv(path, **dict(kwargs, nrows=1)).shape[1]
    block = _block_rows(width)
    avail = available_memory()
    # Rows past the memory the frame's own draw needs are drawn by the smallest of seeded
    # keys instead (sampling.KeyedDraw), which holds the sample's positions alone.
    keyed = sampling.KeyedDraw(size)
    total = 0
    for part in pd.read_csv(path, **dict(kwargs, usecols=[0], chunksize=block)):
        keyed.add(len(part))
        total += len(part)
    sample_bytes = int(mean_line * (min(size, total) + 1) * MEMORY_FACTOR)
    block_bytes = block * mean_line * MEMORY_FACTOR
    draw_bytes = sampling.random_positions_bytes(total)
    if avail is not None and avail - sample_bytes - draw_bytes < block_bytes:
        draw_bytes, keep = 0, keyed.positions()
    else:
        keep = sampling.random_positions(total, size)
    spare = None if avail is None else avail - sample_bytes - draw_bytes
    if spare is not None and spare < block_bytes:
        raise SourceError(
            "Not enough memory to draw this sample: reading the file in parts needs about %s "
            "and %s is available. Choose a smaller sample." %
            (_human(sample_bytes + block_bytes), _human(avail)))
    blocks = 64 if spare is None else max(1, min(64, int(spare // (2 * block_bytes)) or 1))
    chunk_rows = block * blocks
    pieces, witnesses, start, most, parts, kept = [], [], 0, 0, 0, 0
    for part in pd.read_csv(path, **dict(kwargs, chunksize=chunk_rows)):
        parts += 1
        most = max(most, len(part) + kept + len(witnesses))
        if _wider_lines_made_index(part):
            raise _wider_lines_error(path)
        end = start + len(part)
        lo, hi = np.searchsorted(keep, [start, end])
        if hi > lo:
            pieces.append(part.iloc[keep[lo:hi] - start])
            kept += int(hi - lo)
        witnesses.append(part.iloc[:1])
        start = end
        del part
    if start != total:
        raise SourceError("The file changed while it was read: %s" % path)
    last_read_in_parts.clear()
    last_read_in_parts.update(rows=total, chunk_rows=chunk_rows, drawn_by_keys=draw_bytes == 0,
                              parts=parts + (total + block - 1) // block, most_rows_held=most)
    if not witnesses:
        return pd.read_csv(path, **dict(kwargs, nrows=0)), total
    joined = pd.concat(pieces + witnesses, ignore_index=True)
    return joined.iloc[:kept].reset_index(drop=True), total


_unique_names = runtime.qv_unique_names


def _wider_lines_made_index(df):
    # pandas turns the extra leading fields of lines wider than the header into a row index; a
    # frame whose columns are not every field would be wrong. A header alone has no lines under
    # it, and pandas gives its rowless frame an empty index of objects, not a range.
    return len(df) > 0 and not isinstance(df.index, pd.RangeIndex)


def _wider_lines_error(path):
    return SourceError(
        "The file's header line has fewer fields than the lines under it, so its columns "
        "cannot be matched to their names: %s" % path)


_FIELD_COUNT = re.compile(r"Expected (\d+) fields in line (\d+), saw (\d+)")


def _parser_error(e, path):
    found = _FIELD_COUNT.search(str(e))
    if found:
        expected, line, saw = found.groups()
        return SourceError(
            "The file is not valid delimited text: line %s has %s fields where the lines "
            "before it have %s: %s" % (line, saw, expected, path))
    return SourceError("The file is not valid delimited text: %s" % str(e).strip())


XLSX_MAX_UNPACKED = 1 << 30      # bytes of XML a workbook may unpack to
XLSX_MAX_RATIO = 300             # unpacked to packed size of one part above a few megabytes
XLSX_RATIO_FROM = 16 << 20
XLSX_MEMORY_FACTOR = 4.0         # the reader's memory per byte of unpacked XML


def check_workbook_parts(path):
    """Refuses a workbook whose parts would unpack to more than can be read, before reading.

    The sizes are those the archive declares; the unpacker never gives more than a part
    declares, so a false declaration cannot get past this bound either.
    """
    try:
        with zipfile.ZipFile(path) as z:
            parts = z.infolist()
    except (zipfile.BadZipFile, OSError) as e:
        raise SourceError("The Excel workbook could not be read: %s" % e) from None
    total = 0
    for part in parts:
        total += part.file_size
        if part.file_size > XLSX_RATIO_FROM and \
                part.file_size > XLSX_MAX_RATIO * max(1, part.compress_size):
            raise SourceError(
                "The Excel workbook was not read: its part %s would unpack to %s from %s, "
                "far more than a workbook holds: %s"
                % (part.filename, _human(part.file_size), _human(part.compress_size), path))
    if total > XLSX_MAX_UNPACKED:
        raise SourceError(
            "The Excel workbook is too large to read: its parts unpack to %s, more than %s: %s"
            % (_human(total), _human(XLSX_MAX_UNPACKED), path))
    check_memory(int(total * XLSX_MEMORY_FACTOR / MEMORY_FACTOR))


@register_reader
class ExcelReader(Reader):
    name = "Excel workbook"
    extensions = (".xlsx",)

    def read(self, path, method, size):
        file_size = check_file(path)
        with open(path, "rb") as f:
            if f.read(4) != b"PK\x03\x04":
                raise SourceError("The file is not an Excel workbook (.xlsx): %s" % path)
        check_memory(file_size * 8)     # zipped XML unpacks to many times its size
        check_workbook_parts(path)
        whole = sampling.reads_whole_source(method) or size is None
        try:
            df = pd.read_excel(path, engine="openpyxl", sheet_name=0,
                               nrows=None if whole else max(0, int(size)))
        except Exception as e:  # openpyxl raises many kinds for damaged workbooks
            raise SourceError("The Excel workbook could not be read: %s" % e) from None
        cut = not whole and len(df) >= int(size)
        return _sampled(df, {"total_rows": len(df), "total_rows_is_estimated": cut,
                             "total_size_in_bytes": float(file_size)}, method, size)


@register_reader
class JsonReader(Reader):
    name = "JSON data"
    extensions = (".json",)

    def read(self, path, method, size):
        file_size = check_file(path)
        check_memory(file_size)
        with open(path, "rb") as f:
            head = f.read(SNIFF_BYTES)
        encoding = detect_encoding(head, complete=len(head) < SNIFF_BYTES)
        try:
            with open(path, "r", encoding=encoding) as f:
                text = f.read()
        except UnicodeDecodeError as e:
            raise _unicode_error(e, encoding, path) from None
        stripped = text.lstrip()
        try:
            if stripped.startswith("["):
                df = pd.DataFrame.from_records(json.loads(stripped))
            elif stripped.startswith("{"):
                first_line = stripped.split("\n", 1)[0].strip()
                try:
                    json.loads(first_line)
                    is_lines = "\n" in stripped.strip()
                except ValueError:
                    is_lines = False
                if is_lines:
                    df = pd.read_json(io.StringIO(stripped), lines=True)
                else:
                    df = pd.read_json(io.StringIO(stripped), orient="columns")
            else:
                raise SourceError("The file is not JSON data (records, lines or columns): %s" % path)
        except SourceError:
            raise
        except RecursionError:
            raise _too_deep(path) from None
        except (ValueError, TypeError) as e:
            if "depth limit" in str(e):     # pandas' own parser stops at its depth bound
                raise _too_deep(path) from None
            raise SourceError("The file is not valid JSON data: %s" % e) from None
        if not isinstance(df.index, pd.RangeIndex):
            df = df.reset_index(drop=True)
        df.columns = [str(c) for c in df.columns]
        total = len(df)
        df = sampling.renumber(sampling.sample_frame(df, method or "TOP", size))
        return df, {"total_rows": total, "total_rows_is_estimated": False,
                    "total_size_in_bytes": float(file_size)}


def _too_deep(path):
    return SourceError("The JSON data is nested too deeply to be read as a table: %s" % path)


@register_reader
class ParquetReader(Reader):
    """The engine's own Parquet reader. Carried into exported code (outside the package),
    it prefers pandas.read_parquet where pyarrow or fastparquet is installed."""
    name = "Parquet"
    extensions = (".parquet",)
    NEEDS = ("Reading Parquet files needs the quorvancore package (its Parquet module), "
             "or pyarrow or fastparquet for pandas.read_parquet")

    @staticmethod
    def _engine():
        if __package__ == "quorvancore":
            from . import parquet
            return parquet if parquet.available() else None
        try:
            from quorvancore import parquet
        except ImportError:
            return None
        return parquet if parquet.available() else None

    @staticmethod
    def _pandas_engine():
        import importlib.util
        for name in ("pyarrow", "fastparquet"):
            if importlib.util.find_spec(name) is not None:
                return name
        return None

    def read(self, path, method, size):
        try:
            file_size = check_file(path)
        except SourceError as e:
            raise SourceError("The Parquet file cannot be opened: %s" % e) from None
        engine = None if __package__ == "quorvancore" else self._pandas_engine()
        if engine is not None:
            try:
                df = pd.read_parquet(path, engine=engine)
            except Exception as e:  # the library's own kinds for damaged files
                raise SourceError("The Parquet file could not be read: %s: %s" % (e, path)) from None
            total = len(df)
            df = sampling.renumber(sampling.sample_frame(df.reset_index(drop=True),
                                                         method or "TOP", size))
            df.columns = [str(c) for c in df.columns]
            return df, {"total_rows": total, "total_rows_is_estimated": False,
                        "total_size_in_bytes": float(file_size)}
        parquet = self._engine()
        if parquet is None:
            raise SourceError(self.NEEDS)
        whole = sampling.reads_whole_source(method) or size is None
        limit = None if whole else max(0, int(size))
        try:
            info = parquet.metadata(path)
            groups, rows = [], 0
            for n, nbytes in info["row_groups"]:
                if limit is not None and rows >= limit:
                    break
                groups.append(nbytes)
                rows += n
            check_memory(sum(groups) / MEMORY_FACTOR * 2)
            df, meta = parquet.read_frame(path, max_rows=limit)
        except parquet.ParquetError as e:
            raise SourceError("%s: %s" % (e, path)) from None
        return _sampled(df, {"total_rows": int(meta["num_rows"]), "total_rows_is_estimated": False,
                             "total_size_in_bytes": float(file_size)}, method, size)


def read_file(path, method, size):
    """(frame, meta) of a local file, sampled as asked, by the reader of its kind."""
    sampling.check_method(method)
    reader = reader_for(path)
    if reader is None:
        ext = _ext(path)
        raise SourceError("Files of type %s cannot be opened as a worksheet" % (ext or "(none)"))
    return reader.read(path, method, size)


def read_source(conn, method=None, size=None, memory=None):
    """Reads the source a connection dict names (file kinds; other kinds come with their drivers).

    ``memory`` is the number of bytes the read may take, when the caller knows it.
    """
    global _memory_override
    kind = conn.get("conn_type")
    if kind not in ("LOCAL_FILE", "WORKER_FILE"):
        raise SourceError("Reading from %s is not available on this computer" % kind)
    _memory_override = memory
    try:
        return read_file(conn.get("file_path") or "", method, size)
    finally:
        _memory_override = None


# ---------------------------------------------------------------------------------------------
# Writers

def write_csv(df, path, sep=","):
    df.to_csv(path, index=False, encoding="utf-8", sep=sep)


def write_json(df, path):
    df.to_json(path, orient="records", date_format="iso", force_ascii=False)


def write_xlsx(df, path):
    from .runtime import qv_write_xlsx
    qv_write_xlsx(df, path, sheet_name="data")
