# SPDX-License-Identifier: GPL-3.0-or-later
"""Sampling of frames: TOP, BOTTOM, RANDOM (seed 42, frame order kept) and ALL."""

import pandas as pd

RANDOM_SEED = 42
METHODS = ("TOP", "BOTTOM", "RANDOM", "ALL")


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


def renumber(df):
    """A fresh 0..n-1 row index after a sample, as a read of only those rows would give."""
    if isinstance(df.index, pd.RangeIndex) and df.index.start == 0 and df.index.step == 1:
        return df
    return df.reset_index(drop=True)
