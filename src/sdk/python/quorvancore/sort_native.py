# SPDX-License-Identifier: GPL-3.0-or-later
"""Row orders through the engine's own stable sort (``_qvn_sort``), which a cancel stops.

``order(df, by, ascending)`` gives the row positions in which
``df.sort_values(by=by, ascending=ascending, kind="mergesort", na_position="last")`` puts
``df``'s rows, or None where the key columns hold what the native sort does not order exactly
as pandas does (categories, nullable and tz-aware kinds, mixed objects); the caller then sorts
with pandas. The sort watches the stop of this thread's read_progress capsule and raises the
engine's cancel when it is set.

``take(df, positions)`` is ``df.take(positions)`` and ``filter_rows(df, mask)`` is ``df[mask]``,
with the object blocks' rows taken by the module: pandas' own take of text columns spends most
of a sort's or a filter's time waiting on the objects' reference counts.
"""
import os

import numpy as np
import pandas as pd
from pandas.core.indexers import maybe_convert_indices
from pandas.core.internals import BlockManager

from . import read_progress

try:
    from . import _qvn_sort as _ext
except ImportError:
    _ext = None

# Below this many rows one thread sorts: starting threads would cost more than they save.
THREADED_ROWS = 1 << 17
MAX_THREADS = 8
_TIMES = (np.dtype("datetime64[ns]"), np.dtype("timedelta64[ns]"))


def available():
    return _ext is not None


def _threads(rows):
    if rows < THREADED_ROWS:
        return 1
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    return max(1, min(MAX_THREADS, cpus))


def _key_values(column):
    """The numpy array the native sort orders as pandas orders `column`, or None."""
    dtype = column.dtype
    if not isinstance(dtype, np.dtype):
        return None
    if dtype.kind in "iubO":
        return column.to_numpy()
    if dtype.kind == "f":
        values = column.to_numpy()
        # float16 widens exactly; the module takes 32 and 64 bits
        return values.astype(np.float32) if dtype.itemsize < 4 else values
    if dtype in _TIMES:
        return column.to_numpy()
    return None


def _keys(df, by, ascending):
    if _ext is None or not isinstance(df, pd.DataFrame) or isinstance(df.columns, pd.MultiIndex):
        return None
    if not isinstance(by, (list, tuple)) or not by:
        return None
    if isinstance(ascending, bool):
        ascending = [ascending] * len(by)
    if not isinstance(ascending, (list, tuple)) or len(ascending) != len(by) or \
            not all(isinstance(a, (bool, np.bool_)) for a in ascending):
        return None
    keys = []
    try:
        if len(set(by)) != len(by):
            return None
        names = set(n for n in df.index.names if n is not None)
        for name in by:
            # a name that is also an index level is pandas' to refuse
            if name in names:
                return None
            loc = df.columns.get_loc(name)
            if not isinstance(loc, int):
                return None
            values = _key_values(df.iloc[:, loc])
            if values is None:
                return None
            keys.append(values)
    except (KeyError, TypeError, ValueError):
        return None
    return keys, [not bool(a) for a in ascending]


def order(df, by, ascending):
    got = _keys(df, by, ascending)
    if got is None:
        return None
    keys, descending = got
    res = _ext.order(keys, descending, _threads(len(df)), read_progress.current())
    if "cancelled" in res:
        raise read_progress.cancelled()
    return res.get("order")


def _object_values(block):
    values = block.values
    return isinstance(values, np.ndarray) and values.dtype == object and values.ndim == 2


def take(df, positions):
    """``df.take(positions)`` (rows), object blocks taken natively."""
    mgr = getattr(df, "_mgr", None)
    if _ext is None or type(mgr) is not BlockManager or \
            not any(_object_values(b) for b in mgr.blocks):
        return df.take(positions)
    positions = maybe_convert_indices(np.asanyarray(positions, dtype=np.intp), len(df))
    blocks = []
    for b in mgr.blocks:
        values = b.values
        if _object_values(b):
            blocks.append(b.make_block_same_class(_ext.take_objects(values, positions)))
        elif isinstance(values, np.ndarray) and values.dtype.kind in "iufb":
            blocks.append(b.make_block_same_class(np.take(values, positions, axis=1)))
        elif b.is_extension:
            # what BlockManager.reindex_indexer does for the rows' axis
            blocks.append(b.take_nd(positions, axis=1, fill_value=b.fill_value))
        else:
            # no position is -1, so nothing is filled: pandas' mask of them is not needed
            blocks.append(b.take_nd(positions, axis=1))
    taken = type(mgr).from_blocks(blocks, [mgr.axes[0], df.index.take(positions)])
    return df._constructor(taken).__finalize__(df, method="take")


def filter_rows(df, mask):
    """``df[mask]`` for a true/false Series on ``df``'s own index, or None for pandas to do."""
    if _ext is None or type(df) is not pd.DataFrame or type(mask) is not pd.Series or \
            mask.dtype != bool or len(mask) != len(df) or \
            not (mask.index is df.index or mask.index.equals(df.index)):
        return None
    out = take(df, np.flatnonzero(mask.to_numpy()))
    # as pandas' _take_with_is_copy marks a filtered frame for SettingWithCopyWarning
    if not out.index.equals(df.index):
        out._set_is_copy(df)
    return out
