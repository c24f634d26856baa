# SPDX-License-Identifier: GPL-3.0-or-later
"""The one way outside values enter generated code: as Python literals."""
import datetime
import json
import math

import numpy as np
import pandas as pd


def literal(value):
    """Python source text that evaluates to `value`; never anything but a literal."""
    if value is None or value is pd.NA or value is pd.NaT:
        return "None"
    if isinstance(value, (bool, np.bool_)):
        return "True" if value else "False"
    if isinstance(value, (int, np.integer)):
        return repr(int(value))
    if isinstance(value, (float, np.floating)):
        v = float(value)
        if math.isnan(v):
            return "float('nan')"
        if math.isinf(v):
            return "float('inf')" if v > 0 else "float('-inf')"
        return repr(v)
    if isinstance(value, str):
        return repr(value)
    if isinstance(value, pd.Timestamp) or isinstance(value, datetime.datetime):
        ts = pd.Timestamp(value)
        if ts.tzinfo is not None:
            return "pd.Timestamp(%s, tz=%s)" % (repr(ts.tz_localize(None).isoformat()),
                                               repr(str(ts.tzinfo)))
        return "pd.Timestamp(%s)" % repr(ts.isoformat())
    if isinstance(value, (pd.Timedelta, datetime.timedelta, np.timedelta64)):
        return "pd.Timedelta(%s)" % repr(int(pd.Timedelta(value).value))
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(literal(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join("%s: %s" % (literal(k), literal(v)) for k, v in value.items()) + "}"
    raise TypeError("A value of type %s cannot be written into step code" % type(value).__name__)


def json_literal(value):
    """A text (or None) as a literal Python reads back as the same text, for the lines of a
    generated file that the region reads as JSON: JSON's string escapes are Python's too."""
    return "None" if value is None else json.dumps(str(value))


def frame_literal(df):
    """A small frame as plain values, rebuilt by runtime.qv_frame_from_literal."""
    from .runtime import qv_frame_to_literal
    return qv_frame_to_literal(df)
