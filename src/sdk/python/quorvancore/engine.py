# SPDX-License-Identifier: GPL-3.0-or-later
"""What the C++ side calls: the registry of worksheet frames, loads, steps, exports and snapshots.

This module is the package's one entry for the SDK's C++ code, which imports nothing else of
the package. Every function here runs with the Python lock held by the calling thread. The
registry holds, per worksheet, the current frame and the first-loaded sample.
"""

import ctypes
import os
import tempfile
import threading
import weakref

import numpy as np
import pandas as pd

from . import console, frame_codec, read_progress, sampling, sources
from .interrupts import RunCancelled, RunInterrupted  # noqa: F401 (the C++ side reads them here)

_frames = {}
_frames_lock = threading.Lock()


class UserError(Exception):
    """A failure whose text is for the user as it stands (no traceback needed)."""


SLEEP_SLICE = 0.05


def _install_sliced_sleep():
    """time.sleep in short slices: an interruption (a cancel, a time bound) lands only between
    two Python instructions, so a long sleep would otherwise run to its end."""
    import time
    real = time.sleep
    if getattr(real, "_qvn_sliced", False):
        return

    def sleep(seconds):
        if not isinstance(seconds, (int, float)) or isinstance(seconds, bool) or \
                not SLEEP_SLICE < seconds < float("inf"):
            return real(seconds)
        end = time.monotonic() + seconds
        left = seconds
        while left > 0:
            real(min(left, SLEEP_SLICE))
            left = end - time.monotonic()
        return None

    sleep._qvn_sliced = True
    sleep.__doc__ = real.__doc__
    time.sleep = sleep


def _put(ws_uuid, df, original=None):
    with _frames_lock:
        entry = _frames.setdefault(ws_uuid, {})
        entry["df"] = df
        if original is not None:
            entry["original"] = original


def get(ws_uuid, which="df"):
    with _frames_lock:
        entry = _frames.get(ws_uuid)
        df = None if entry is None else entry.get(which)
    if df is None:
        raise UserError("The worksheet holds no data")
    return df


def has(ws_uuid, which="df"):
    with _frames_lock:
        return ws_uuid in _frames and _frames[ws_uuid].get(which) is not None


def drop(ws_uuid):
    with _frames_lock:
        _frames.pop(ws_uuid, None)


def start():
    """Runs once on the engine thread when the interpreter is up: from then on what code prints
    goes to the capture buffer of the thread that runs it, and a sleeping step can be stopped."""
    console.install()
    _install_sliced_sleep()


def frame_from_entries(entries):
    """A pandas frame from the typed-column entries of a snapshot (FrameCodec::encode)."""
    return frame_codec.decode_frame(frame_codec.entries_getter(entries))


# ---------------------------------------------------------------------------------------------
# Loads

# Beside a loaded frame of F bytes, the table's copy of it and one step's result must fit.
LOAD_ROOM = 2.0
# A step's result (at most about the frame's size) and the table's copy of what it changed.
STEP_ROOM = 1.5


def _free_after(memory, held):
    """Bytes free once ``held`` bytes are taken: of ``memory`` when the caller gave it (the
    figure from before the read), else as this computer says now."""
    if memory is not None:
        return memory - held
    return sources.available_memory()


# sources.frame_bytes of frames measured before, by the frame's id: a run measures its frame
# before its first step, a run from the first-loaded frame measures that same frame each time,
# and measuring the texts of a long frame takes milliseconds. A figure counts while the frame
# holds the same arrays and shape, and the same objects in the rows frame_bytes samples (a cell
# written in place changes the size only through them). Only the frame is referenced weakly.
_measured = {}


class _Unmeasurable(Exception):
    pass


def _object_values(arrays):
    """Per array, its values when they are objects; None for fixed-width values, whose size no
    write changes."""
    out = []
    for a in arrays:
        values = a if isinstance(a, np.ndarray) else getattr(a, "_ndarray", None)
        if values is None:
            if isinstance(a, (pd.Categorical, pd.arrays.DatetimeArray, pd.arrays.TimedeltaArray,
                              pd.arrays.PeriodArray, pd.arrays.BooleanArray,
                              pd.arrays.IntegerArray, pd.arrays.FloatingArray)):
                out.append(None)
                continue
            raise _Unmeasurable()
        out.append(values if values.dtype == object else None)
    return out


def _addresses(values):
    """The addresses of a C-ordered object array's objects, read in place."""
    return np.ctypeslib.as_array(
        (ctypes.c_size_t * values.size).from_address(values.ctypes.data)) if values.size else \
        np.empty(0, dtype=np.uintp)


def _sampled_cells(values, step):
    """Per array of objects, those in its sampled rows as a copy that keeps them, and their
    addresses."""
    out = []
    for v in values:
        if v is None:
            out.append(None)
            continue
        part = v[..., ::step].copy()  # C order, and never the array itself
        out.append((part, _addresses(part)))
    return out


def _sampled_addresses(values, step):
    """The addresses of the objects in the sampled rows, in the order _sampled_cells keeps
    them; read in place where the array allows (no copy of the objects: a run from the same
    frame compares them each time)."""
    if values.flags.c_contiguous:
        return _addresses(values).reshape(values.shape)[..., ::step].copy()
    part = values[..., ::step].copy()
    return _addresses(part).copy()


def _same_cells(kept, values, step):
    for k, v in zip(kept, values):
        if (k is None) != (v is None):
            return False
        if k is not None and not np.array_equal(k[1], _sampled_addresses(v, step).ravel()):
            return False
    return True


# One measure of a frame at a time: a run's check that comes while the frame is being measured
# waits for that figure rather than making it again.
_measuring = threading.Lock()


def _frame_bytes(df):
    with _measuring:
        return _frame_bytes_measured(df)


def _frame_bytes_measured(df):
    step = max(1, len(df) // sources.FRAME_BYTES_SAMPLE_ROWS)
    try:
        arrays = tuple(df._mgr.arrays)
        values = _object_values(arrays)
    except (AttributeError, _Unmeasurable):
        return sources.frame_bytes(df)
    key = id(df)
    got = _measured.get(key)
    if got is not None:
        ref, refs, shape, kept, size = got
        if ref() is df and shape == df.shape and len(refs) == len(arrays) and \
                all(r() is a for r, a in zip(refs, arrays)) and _same_cells(kept, values, step):
            return size
    cells = _sampled_cells(values, step)
    size = sources.frame_bytes(df)
    try:
        refs = tuple(weakref.ref(a) for a in arrays)
        ref = weakref.ref(df, lambda r: _measured.pop(key, None)
                          if _measured.get(key, (None,))[0] is r else None)
    except TypeError:  # an array that takes no weak reference: measured each time
        return size
    _measured[key] = (ref, refs, df.shape, cells, size)
    return size


def measure_frame(ws_uuid):
    """Measures the worksheet's frame as its next run's memory check does, so that the check,
    which comes before the run's first step, finds the figure made."""
    with _frames_lock:
        entry = _frames.get(ws_uuid)
        df = None if entry is None else entry.get("df")
    if df is not None:
        _frame_bytes(df)


def _check_room_after_load(df, memory):
    size = _frame_bytes(df)
    free = _free_after(memory, size)
    need = int(size * LOAD_ROOM)
    if free is not None and free < need:
        # The quick figure can take shared texts for one per cell: count before refusing.
        size = sources.frame_bytes_counted(df)
        free = _free_after(memory, size)
        need = int(size * LOAD_ROOM)
    if free is not None and free < need:
        raise UserError(
            "Not enough memory for this sample: it takes about %s, and showing it and running a "
            "step on it needs about %s more, while %s is free. %s"
            % (sources._human(size), sources._human(need), sources._human(max(0, free)),
               sampling.OTHER_ROADS))


def load(ws_uuid, conn, method, size, memory=None, progress=None):
    """Reads a source into the worksheet's frames. Nothing is stored unless the read gave a
    frame a worksheet can show, so a failed load leaves the frames as they were. A frame that
    fits but leaves no room to show it and run a step on it is refused too. The engine's own
    readers count the rows they read into `progress` (read_progress)."""
    try:
        with read_progress.counting(progress):
            df, meta = sources.read_source(conn, method, size, memory)
    except sources.SourceError as e:
        raise UserError(str(e)) from None
    if isinstance(df, pd.DataFrame):
        try:
            _check_room_after_load(df, memory)
        except UserError:
            del df
            raise
    if not isinstance(df, pd.DataFrame):
        raise UserError("The source did not give a table of data")
    if isinstance(df.index, pd.MultiIndex) or isinstance(df.columns, pd.MultiIndex):
        raise UserError("The data read has several levels of row or column labels, which a "
                        "worksheet cannot show")
    _put(ws_uuid, df, df)
    return meta


def describe_file(path, method, size):
    """The snapshot descriptor of a local file read as a load reads it, kept nowhere (previews)."""
    df, _meta = sources.read_file(path, method, size)
    return describe_frame(df)


def put_entries(ws_uuid, entries, which, loaded=False):
    """Stores a frame given in the typed-column encoding (from the C++ snapshot or a file).

    With ``loaded`` the frame is a worksheet's load: both its current and its original frame.
    Its row labels stay row labels.
    """
    df = frame_from_entries(entries)
    if loaded:
        _put(ws_uuid, df, df)
        return
    if which == "original":
        with _frames_lock:
            _frames.setdefault(ws_uuid, {})["original"] = df
    else:
        _put(ws_uuid, df)


def rename(old_key, new_key):
    with _frames_lock:
        entry = _frames.pop(old_key, None)
        if entry is not None:
            _frames[new_key] = entry


# ---------------------------------------------------------------------------------------------
# Step runs on the registry's frames

# Errors whose own text says nothing to the user (empty, or about Python's stack).
_PLAIN_ERRORS = {
    "MemoryError": "The step needs more memory than the data engine has",
    "RecursionError": "The step nests too deeply for the data engine to run",
}


def run_step(ws_uuid, step_dict, frames=None, progress=None):
    """Runs one recorded step on the worksheet's frame; the frame changes only on success.

    ``step_dict`` is the step's dict in the value codec; ``frames`` maps the names of frames
    the step carries (in-memory sources) to their typed-column entries. The engine's native
    code the step calls watches the stop of `progress` (read_progress).
    """
    df = get(ws_uuid)
    if step_dict.get("step_type") == "LOAD":
        return
    from . import steprun
    carried = {name: frame_from_entries(e) for name, e in (frames or {}).items()}
    with read_progress.counting(progress):
        out = steprun.run_step(df.copy(deep=False), step_dict, carried)
    if not isinstance(out, pd.DataFrame):
        raise TypeError("A step must give a data frame, got %s" % type(out).__name__)
    _put(ws_uuid, out)


def _run_steps(df, step_dicts, frames):
    """steprun.run_step_list one step at a time, so that an interruption, which no step
    catches, still fails the step it stopped by name and leaves the frame as it was."""
    from . import steprun
    current, results = df, []
    for i, step_dict in enumerate(step_dicts):
        try:
            current, (res,) = steprun.run_step_list(current, [step_dict], frames)
        except RunInterrupted as e:
            kind = step_dict.get("step_type", "") if isinstance(step_dict, dict) else ""
            res = {"ok": False, "step_type": str(kind), "code": "", "traceback": "",
                   "error_type": type(e).__name__, "error": str(e)}
        res["index"] = i
        results.append(res)
        if not res["ok"]:
            return df, results
    return current, results


def _room_for_steps(df, step_dicts, memory):
    """The failed result of a run refused before it starts for want of memory, or None."""
    if not step_dicts:
        return None
    size = _frame_bytes(df)
    need = int(size * STEP_ROOM)
    free = memory if memory is not None else sources.available_memory()
    if free is None or free >= need:
        return None
    size = sources.frame_bytes_counted(df)
    need = int(size * STEP_ROOM)
    if free >= need:
        return None
    first = step_dicts[0]
    kind = first.get("step_type", "") if isinstance(first, dict) else ""
    return {"ok": False, "index": 0, "step_type": str(kind), "code": "", "traceback": "",
            "error_type": "MemoryError",
            "error": "Not enough memory to run this on this computer: the worksheet's data takes "
                     "about %s and a step needs about %s beside it, while %s is free, so nothing "
                     "was run. Filter rows or delete columns first, or open the file on a Worker "
                     "with the Dask engine, which works through it in parts."
                     % (sources._human(size), sources._human(need), sources._human(free))}


def run_registered(ws_uuid, step_dicts, frames=None, reset_steps=False, commit=True,
                   memory=None, progress=None):
    """(ok, results, frame or None, frame before) of a step list run on the worksheet's frame,
    or on its first-loaded one when ``reset_steps``. The frame is replaced only when all steps
    ran, and without ``commit`` only by a later ``commit_frame`` (once the caller has its
    snapshot). A run that would not fit in ``memory`` (or this computer's free memory) is
    refused before its first step. The engine's native code the steps call (its sort, its
    readers) watches the stop of `progress` (read_progress), as a load's readers do."""
    df = get(ws_uuid, "original" if reset_steps else "df")
    refused = _room_for_steps(df, step_dicts, memory)
    if refused is not None:
        return False, [refused], None, df
    with read_progress.counting(progress):
        out, results = _run_steps(df, step_dicts, frames)
    for r in results:
        if not r["ok"] and r["error_type"] in _PLAIN_ERRORS:
            r["error"] = _PLAIN_ERRORS[r["error_type"]]
    ok = all(r["ok"] for r in results)
    if ok and commit:
        _put(ws_uuid, out)
    return ok, results, (out if ok else None), df


def commit_frame(ws_uuid, df, drop_keys=()):
    """Makes ``df`` the worksheet's frame; the frames kept under ``drop_keys`` go with it."""
    _put(ws_uuid, df)
    for key in drop_keys:
        drop(key)


def export_registered(ws_uuid, ws_name, step_dicts, frames=None, export_data_step=None,
                      output_text=None):
    """The worksheet's steps as a stand-alone script (export.export_code)."""
    from . import export as code_export
    original = get(ws_uuid, "original") if has(ws_uuid, "original") else None
    return code_export.export_code(step_dicts, frames=frames, ws_name=ws_name or "worksheet",
                                   original_df=original, export_data_step=export_data_step,
                                   output_text=output_text)


# ---------------------------------------------------------------------------------------------
# Frames that are not in the registry (code tabs, snippets, the formula dialog)

def run_step_on_frame(df, step_dict, frames=None):
    """(frame, console): one step on ``df`` with what it prints captured for this call."""
    from . import dataprep
    try:
        return dataprep.run_step(df, step_dict, frames)
    except (MemoryError, RecursionError) as e:
        raise type(e)(_PLAIN_ERRORS[type(e).__name__]) from None


def uses_whole_column(text, columns):
    """Whether a formula needs whole columns (statistics) rather than its one row."""
    from . import dataprep
    return dataprep.uses_whole_column(text, columns)


def instant_eval(text, df, row, warnings_as_errors=True):
    """The value of a formula on one row of ``df``."""
    from . import dataprep
    return dataprep.instant_eval(text, df, row, warnings_as_errors)


# ---------------------------------------------------------------------------------------------
# Exports (atomic: written beside the target, then renamed over it)

def _atomic_write(path, writer):
    folder = os.path.dirname(os.path.abspath(path)) or "."
    if not os.path.isdir(folder):
        raise UserError("The folder does not exist: %s" % folder)
    fd, tmp = tempfile.mkstemp(prefix=".qvn-", suffix=os.path.splitext(path)[1], dir=folder)
    os.close(fd)
    try:
        writer(tmp)
        os.chmod(tmp, 0o644 & ~_umask())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def export(ws_uuid, path, kind, method="ALL", size=None):
    df = sampling.sample_frame(get(ws_uuid), method or "ALL", size)
    if kind == "csv":
        _atomic_write(path, lambda p: sources.write_csv(df, p))
    elif kind == "tsv":
        _atomic_write(path, lambda p: sources.write_csv(df, p, sep="\t"))
    elif kind == "json":
        _atomic_write(path, lambda p: sources.write_json(df, p))
    elif kind == "xlsx":
        _atomic_write(path, lambda p: sources.write_xlsx(df, p))
    elif kind == "parquet":
        from . import parquet
        _atomic_write(path, lambda p: parquet.write_frame(df, p, atomic=False))
    else:
        raise UserError("Exporting to file type not implemented: %s" % path)
    return len(df)


def export_for_xl_prep(ws_uuid, path, method, size, max_rows):
    from . import xlprep
    df = sampling.sample_frame(get(ws_uuid), method or "ALL", size)
    if len(df) > max_rows:
        raise ValueError("The worksheet has %d rows; an Excel sheet holds at most %d. "
                         "Choose a smaller sample." % (len(df), max_rows))
    _atomic_write(path, lambda p: xlprep.write_workbook(df, p, ws_uuid))
    return len(df)


def import_from_xl(ws_uuid, path):
    from . import xlprep
    try:
        return xlprep.read_changes(path)
    except xlprep.UserError as e:
        raise UserError(str(e)) from None


# ---------------------------------------------------------------------------------------------
# Snapshot: per-column descriptors that the C++ side copies into its columnar frame

_MASKED = frame_codec._MASKED_DTYPES


def _describe_series(s):
    dtype = s.dtype
    name = str(dtype)
    d = {"dtype": name, "tz": None, "missing": None, "categories": None}
    if isinstance(dtype, pd.CategoricalDtype):
        d["kind"] = "c"
        d["values"] = np.ascontiguousarray(s.cat.codes.to_numpy())
        d["categories"] = _describe_series(pd.Series(s.cat.categories))
        return d
    if name in _MASKED:
        arr = s.array
        d["kind"] = arr._data.dtype.kind
        d["values"] = np.ascontiguousarray(arr._data)
        d["missing"] = np.ascontiguousarray(arr._mask) if arr._mask.any() else None
        return d
    if isinstance(dtype, pd.DatetimeTZDtype):
        d["kind"] = "M"
        d["tz"] = str(dtype.tz)
        d["values"] = np.ascontiguousarray(
            s.dt.tz_convert("UTC").dt.tz_localize(None).to_numpy("M8[ns]").view("i8"))
        return d
    kind = getattr(dtype, "kind", "O")
    if kind in "Mm":
        unit = "M8[ns]" if kind == "M" else "m8[ns]"
        d["kind"] = kind
        d["values"] = np.ascontiguousarray(s.to_numpy(unit).view("i8"))
        return d
    if kind in "iufb" and isinstance(dtype, np.dtype):
        d["kind"] = kind
        d["values"] = np.ascontiguousarray(s.to_numpy())
        return d
    d["kind"] = "O"
    d["values"] = s.to_numpy(dtype=object, na_value=None) if name == "string" \
        else np.ascontiguousarray(s.to_numpy(dtype=object))
    return d


def _describe_index(index):
    if isinstance(index, pd.RangeIndex):
        return {"kind": "range", "start": int(index.start), "step": int(index.step)}
    # The index's own array (a Series of the index itself copies it): a held frame's
    # snapshot reads its labels where they are.
    return {"kind": "column", "column": _describe_series(pd.Series(index.array, copy=False))}


def describe_column(df, i):
    d = _describe_series(df.iloc[:, i])
    d["name"] = str(df.columns[i])
    return d


def describe_frame(df, held=False):
    """The frame's descriptor; ``frame`` lets the snapshot remember which frame it shows.
    ``held``: the frame is (or becomes) one the worksheets hold, which nothing writes in place
    (a step that writes copies first), so its snapshot may read its numbers where they are."""
    cols = [describe_column(df, i) for i in range(df.shape[1])]
    return {"row_count": int(df.shape[0]), "columns": cols, "index": _describe_index(df.index),
            "frame": df, "held": bool(held)}


def _column_sources(names, step_dicts):
    """For each column name after the steps, the position of the input column it still holds
    unchanged, or None for a column the steps made; None when a step is of another kind."""
    from . import steprun, steptypes
    src = {n: i for i, n in enumerate(names)}
    for raw in step_dicts:
        step = steprun.as_step(raw)
        kind, p = step.step_type, step.step_params
        # Declared keeps_columns: the result holds the rows of its input (all, some, or
        # reordered, under the input's own row labels) and the input's columns, renamed, left
        # out, or one new column; the frames it is given are never written.
        decl = steptypes.get(kind)
        if decl is None or not decl.keeps_columns:
            return None
        if kind == "RUN_FORMULA":
            src[p.get("NEW_COLUMN_NAME")] = None
        elif kind == "DELETE_COLUMNS":
            for n in p.get("COLUMN_LIST") or []:
                src.pop(n, None)
        elif kind in ("RENAME_COLUMN", "RENAME_COLUMNS"):
            mapping = ({p.get("FROM_COLUMN_NAME"): p.get("TO_COLUMN_NAME")}
                       if kind == "RENAME_COLUMN" else dict(p.get("COLUMNS_DICT") or {}))
            src = {mapping.get(n, n): i for n, i in src.items()}
    return src


def _row_positions(before, after):
    """The positions in ``before`` of ``after``'s rows, by their labels; "same" when the rows
    are ``before``'s in order, None when the labels do not tell.
    A position may lie outside ``before``: the snapshot checks them all."""
    bi, ai = before.index, after.index
    if ai is bi or (isinstance(ai, pd.RangeIndex) and isinstance(bi, pd.RangeIndex) and
                    ai.equals(bi)):
        return "same"
    if ai.dtype != np.int64 or bi.dtype != np.int64:
        return None
    labels = ai.to_numpy()
    if not isinstance(ai, pd.RangeIndex) and not isinstance(bi, pd.RangeIndex):
        own = bi.to_numpy()
        # A copied frame's labels are a view of the same labels (an index is never written).
        if labels.__array_interface__ == own.__array_interface__:
            return "same"
    if isinstance(bi, pd.RangeIndex):
        if bi.start == 0 and bi.step == 1:
            pos = labels
        else:
            shifted = labels - bi.start
            if len(shifted) and (shifted % bi.step).any():
                return None
            pos = shifted // bi.step
    else:
        own = bi.to_numpy()
        if len(own) == 0 or own.min() < 0 or own.max() >= 4 * len(own) + 1024:
            return None
        where = np.full(int(own.max()) + 1, -1, dtype=np.int64)
        where[own] = np.arange(len(own), dtype=np.int64)
        if not (where[own] == np.arange(len(own))).all():
            return None          # a label used twice: its rows cannot be told apart
        if len(labels) and (labels.min() < 0 or labels.max() >= len(where)):
            return None
        pos = where[labels]
    # Positions outside ``before`` (-1: a label it lacks) are left to the snapshot, which checks
    # every position before it reads one and then describes ``after`` whole.
    return np.ascontiguousarray(pos, dtype=np.int64)


def _dtype_names(df):
    """The names of a frame's column types, without the Series that ``dtypes`` makes."""
    try:
        types = df._mgr.get_dtypes()
    except AttributeError:
        types = df.dtypes
    return [str(t) for t in types]


def describe_after_steps(before, after, step_dicts):
    """``after``'s descriptor told through ``before``'s columns, when the steps that made it
    from ``before`` kept columns unchanged: each kept column as {"source": its position in
    ``before``}, the others described; "rows" gives the positions in ``before`` of
    ``after``'s rows (None: the same rows). None when this cannot be told exactly."""
    names = list(before.columns)
    out_names = list(after.columns)
    if not all(isinstance(n, str) for n in names + out_names) or \
            len(set(names)) != len(names) or len(set(out_names)) != len(out_names):
        return None
    src = _column_sources(names, step_dicts)
    if src is None:
        return None
    rows = _row_positions(before, after)
    if rows is None:
        return None
    # Each frame's types once: a frame makes its dtypes anew at every reading.
    before_types = _dtype_names(before)
    after_types = _dtype_names(after)
    cols = []
    for i, n in enumerate(out_names):
        if n not in src:
            return None
        j = src[n]
        if j is not None and after_types[i] == before_types[j]:
            cols.append({"source": j, "name": n})
        else:
            cols.append(describe_column(after, i))
    return {"row_count": int(after.shape[0]), "columns": cols,
            "index": _describe_index(after.index), "frame": after, "held": True,
            "rows": None if isinstance(rows, str) else rows,
            "before": [(str(n), t) for n, t in zip(names, before_types)],
            "before_rows": int(before.shape[0])}


def snapshot(ws_uuid, which="df"):
    return describe_frame(get(ws_uuid, which), held=True)


def pivot_table(entries, values, index, columns, aggfunc):
    df = frame_from_entries(entries)
    out = pd.pivot_table(df, values=values, index=list(index), columns=columns,
                         aggfunc=aggfunc, dropna=True).reset_index()
    out.columns = [" ".join(str(x) for x in c if str(x)) if isinstance(c, tuple) else str(c)
                   for c in out.columns]
    return describe_frame(out)


# ---------------------------------------------------------------------------------------------
# For the worksheet manager: a frame kept aside while a run's result is made; spreadsheet export

def wsm_keep_aside(ws_uuid, aside):
    """Keeps the worksheet's frames under ``aside`` too (references, not copies); False when
    the worksheet holds no frame."""
    with _frames_lock:
        entry = _frames.get(ws_uuid)
        if entry is None or entry.get("df") is None:
            return False
        _frames[aside] = dict(entry)
        return True


def wsm_export_xlsx(ws_uuid, path, method="ALL", size=None):
    """The frame as an .xlsx sheet whose texts stay texts (never formulas)."""
    from . import xlprep
    df = sampling.sample_frame(get(ws_uuid), method or "ALL", size)
    _atomic_write(path, lambda p: xlprep.write_plain_workbook(df, p))
    return len(df)


def wsm_original_is_current(ws_uuid):
    """The first-loaded frame is the current one (a file that kept one frame for both)."""
    with _frames_lock:
        entry = _frames.setdefault(ws_uuid, {})
        entry["original"] = entry.get("df")
