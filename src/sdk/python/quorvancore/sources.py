# SPDX-License-Identifier: GPL-3.0-or-later
"""Reading sources into frames and writing frames to files.

Files are read by the registry of readers below: one reader per file kind, registered by the
extensions it takes and looked up by the file's extension in ``read_file``. Every failure the
user can cause (a missing file, a folder, an empty or binary file, a wrong encoding, too little
memory) is raised as ``SourceError`` with a message fit to show.
"""

import codecs
import csv
import io
import json
import os

import pandas as pd

from . import sampling

SNIFF_BYTES = 64 * 1024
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


def check_memory(bytes_to_read):
    need = int(bytes_to_read * MEMORY_FACTOR)
    avail = available_memory()
    if avail is not None and need > avail:
        raise SourceError(
            "Not enough memory to load this sample: it needs about %s and %s is available. "
            "Choose a smaller sample (TOP with fewer rows)." % (_human(need), _human(avail)))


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
# Delimited text

def detect_encoding(head, complete=True):
    """The encoding of a text file from its first bytes; raises SourceError for binary data.

    ``complete`` says that ``head`` is the whole file, so a cut character at its end is an
    error rather than the start of the next block.
    """
    if head.startswith(codecs.BOM_UTF8):
        return "utf-8-sig"
    if head.startswith(codecs.BOM_UTF16_LE) or head.startswith(codecs.BOM_UTF16_BE):
        return "utf-16"
    if b"\x00" in head:
        # UTF-16 without a byte order mark: every other byte is zero in Latin text.
        even, odd = head[0::2], head[1::2]
        if odd and odd.count(0) > 0.4 * len(odd) and even.count(0) < 0.1 * len(even):
            return "utf-16-le"
        if even and even.count(0) > 0.4 * len(even) and odd.count(0) < 0.1 * len(odd):
            return "utf-16-be"
        raise SourceError("The file does not look like text (it holds binary data)")
    try:
        # A multi-byte character may be cut at the end of the sample.
        codecs.getincrementaldecoder("utf-8")().decode(head, final=complete)
        return "utf-8"
    except UnicodeDecodeError:
        return "latin-1"


def _decode_head(head, encoding):
    return codecs.getincrementaldecoder(encoding)(errors="replace").decode(head, final=False)


def sniff_dialect(text, ext):
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    lines = [ln for ln in text.split("\n") if ln.strip()]
    if len(lines) > 1 and len(text) >= SNIFF_BYTES // 2:
        lines = lines[:-1]          # the last line may be cut
    sample = "\n".join(lines[:200])
    default = "\t" if ext == ".tsv" else ","
    if not sample:
        return default, lines
    try:
        delim = csv.Sniffer().sniff(sample, delimiters=",;\t|").delimiter
    except csv.Error:
        delim = default
        if default not in sample:
            for cand in ("\t", ";", "|"):
                if cand in lines[0]:
                    delim = cand
                    break
    return delim, lines


def _is_number(text):
    t = text.strip().strip('"')
    if not t:
        return False
    try:
        float(t)
        return True
    except ValueError:
        return False


def sniff_header(lines, delim):
    """False when the first line reads as data: a numeric value where the rows below are numeric."""
    rows = list(csv.reader(lines[:50], delimiter=delim))
    if len(rows) < 2:
        return True
    first, rest = rows[0], rows[1:]
    numeric_cols = 0
    for j in range(len(first)):
        below = [r[j] for r in rest if j < len(r) and r[j].strip()]
        if below and all(_is_number(v) for v in below):
            numeric_cols += 1
            if not _is_number(first[j]):
                return True
    return numeric_cols == 0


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


@register_reader
class DelimitedTextReader(Reader):
    name = "delimited text"
    extensions = (".csv", ".tsv", ".txt", ".part", "")

    def read(self, path, method, size):
        file_size = check_file(path)
        with open(path, "rb") as f:
            head = f.read(SNIFF_BYTES)
        encoding = detect_encoding(head, complete=len(head) < SNIFF_BYTES)
        delim, lines = sniff_dialect(_decode_head(head, encoding), _ext(path))
        header = sniff_header(lines, delim)
        whole = sampling.reads_whole_source(method) or size is None
        if whole:
            check_memory(file_size)
        else:
            mean_line = max(1.0, len(head) / max(1, len(lines)))
            check_memory(min(file_size, int(mean_line * (int(size) + 1))))
        kwargs = dict(sep=delim, header=0 if header else None, encoding=encoding,
                      skip_blank_lines=True)
        if not whole:
            kwargs["nrows"] = max(0, int(size))
        try:
            df = pd.read_csv(path, **kwargs)
        except UnicodeDecodeError as e:
            raise _unicode_error(e, encoding, path) from None
        except pd.errors.EmptyDataError:
            raise SourceError("The file holds no data: %s" % path) from None
        except pd.errors.ParserError as e:
            raise SourceError("The file is not valid delimited text: %s" % str(e).strip()) from None
        if not header:
            df.columns = ["Column %d" % (i + 1) for i in range(df.shape[1])]
        total = len(df)
        estimated = False
        if not whole and len(df) >= int(size):
            # Rows not read: estimate them from the mean line length of the sample.
            mean_line = max(1.0, len(head) / max(1, len(lines)))
            total = max(len(df), int(file_size / mean_line) - (1 if header else 0))
            estimated = True
        return _sampled(df, {"total_rows": total, "total_rows_is_estimated": estimated,
                             "total_size_in_bytes": float(file_size)}, method, size)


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
        except (ValueError, TypeError) as e:
            raise SourceError("The file is not valid JSON data: %s" % e) from None
        if not isinstance(df.index, pd.RangeIndex):
            df = df.reset_index(drop=True)
        df.columns = [str(c) for c in df.columns]
        total = len(df)
        df = sampling.renumber(sampling.sample_frame(df, method or "TOP", size))
        return df, {"total_rows": total, "total_rows_is_estimated": False,
                    "total_size_in_bytes": float(file_size)}


@register_reader
class ParquetReader(Reader):
    name = "Parquet"
    extensions = (".parquet",)

    def read(self, path, method, size):
        raise SourceError("Reading Parquet files needs a Parquet library that is not installed")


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

def write_csv(df, path):
    df.to_csv(path, index=False, encoding="utf-8")


def write_json(df, path):
    df.to_json(path, orient="records", date_format="iso", force_ascii=False)


def write_xlsx(df, path):
    with pd.ExcelWriter(path, engine="openpyxl") as writer:
        df.to_excel(writer, sheet_name="data", index=False)
