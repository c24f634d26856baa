# SPDX-License-Identifier: GPL-3.0-or-later
"""Sampling of frames: TOP, BOTTOM, RANDOM (seed 42, frame order kept) and ALL."""

import numpy as np
import pandas as pd

RANDOM_SEED = 42
METHODS = ("TOP", "BOTTOM", "RANDOM", "ALL")

# Where a sample too large for this computer can go instead (the readers' memory refusals).
OTHER_ROADS = ("Choose a smaller sample (TOP or RANDOM with fewer rows), or open the file on a "
               "Worker with the Dask engine, which works through it in parts.")


def check_method(method):
    if method is not None and method not in METHODS:
        raise ValueError("Unknown sampling method: %s" % method)


def reads_whole_source(method):
    return method in ("BOTTOM", "RANDOM", "ALL")


def sample_frame(df, method, size):
    """The rows of ``df`` that the sampling keeps; nothing is copied when all rows stay."""
    check_method(method)
    if method == "ALL" or size is None:
        return df
    size = int(size)
    if size <= 0:
        return df.iloc[0:0]
    if size >= len(df):
        return df
    if method == "BOTTOM":
        return df.iloc[len(df) - size:]
    if method == "RANDOM":
        return df.sample(n=size, random_state=RANDOM_SEED).sort_index(kind="mergesort")
    return df.iloc[:size]


def random_positions(total, size):
    """The positions, in order, of the rows ``sample_frame(df, "RANDOM", size)`` keeps of a
    frame of ``total`` rows under a range index: the same seeded draw (a shuffle of all
    positions, of which the first ``size``), held as 4-byte positions where they fit."""
    total, size = int(total), int(size)
    if size <= 0:
        return np.empty(0, dtype=np.int64)
    if size >= total:
        return np.arange(total, dtype=np.int64)
    order = np.arange(total, dtype=np.int32 if total < 2 ** 31 else np.int64)
    np.random.RandomState(RANDOM_SEED).shuffle(order)
    return np.sort(order[:size]).astype(np.int64)


def random_positions_bytes(total):
    """Memory ``random_positions`` needs for a frame of ``total`` rows."""
    return int(total) * (4 if int(total) < 2 ** 31 else 8)


class KeyedDraw:
    """A seeded RANDOM draw of ``size`` rows from rows given part by part, holding no more
    than the sample's positions and one part's keys: each row gets a seeded random key and
    the rows of the ``size`` smallest keys are kept. It keeps other rows than
    ``random_positions`` would; used only where that draw does not fit in memory."""

    def __init__(self, size):
        self.size = max(0, int(size))
        self._random = np.random.RandomState(RANDOM_SEED)
        self._keys = np.empty(0)
        self._positions = np.empty(0, dtype=np.int64)
        self._seen = 0

    def add(self, rows):
        keys = np.concatenate([self._keys, self._random.random_sample(int(rows))])
        positions = np.concatenate(
            [self._positions, np.arange(self._seen, self._seen + int(rows), dtype=np.int64)])
        self._seen += int(rows)
        if len(keys) > self.size:
            best = np.argpartition(keys, self.size - 1)[:self.size] if self.size else []
            keys, positions = keys[best], positions[best]
        self._keys, self._positions = keys, positions

    def positions(self):
        return np.sort(self._positions)


def renumber(df):
    """A fresh 0..n-1 row index after a sample, as a read of only those rows would give."""
    if isinstance(df.index, pd.RangeIndex) and df.index.start == 0 and df.index.step == 1:
        return df
    return df.reset_index(drop=True)
