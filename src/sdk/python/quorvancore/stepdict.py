# SPDX-License-Identifier: GPL-3.0-or-later
"""The value codec of step dicts, on the Python side.

Step dicts travel as JSON: text, bool, null and integers as themselves; a float as
{"$f": 1.5} (or "nan", "inf", "-inf"); a date-time as {"$dt": iso, "$tz": zone}; a time span as
{"$td": ns}; connection, engine and model configurations as {"$conn_conf": {...}},
{"$eng_conf": {...}}, {"$model_config": {...}}; a carried frame as {"$frame": name}; a map
whose keys look like tags as {"$map": {...}}; a left-out secret as {"$secret": null}.
"""

import math

import pandas as pd


def decode_value(v, frames=None):
    if isinstance(v, list):
        return [decode_value(x, frames) for x in v]
    if not isinstance(v, dict):
        return v
    if len(v) == 1:
        (key, inner), = v.items()
        if key == "$f":
            return float(inner)
        if key == "$td":
            return pd.Timedelta(int(inner), unit="ns")
        if key == "$na":
            return pd.NA
        if key == "$text":
            return str(inner)
        if key == "$secret":
            return None
        if key == "$frame":
            return (frames or {}).get(inner)
        if key == "$map":
            return {k: decode_value(x, frames) for k, x in inner.items()}
        if key in ("$conn_conf", "$eng_conf", "$model_config"):
            out = decode_value(inner, frames)
            if key == "$conn_conf" and frames and isinstance(out.get("frame"), str):
                out["df"] = frames.get(out["frame"])
            return out
    if set(v) == {"$dt", "$tz"}:
        if v["$dt"] is None:
            return pd.NaT
        ts = pd.Timestamp(v["$dt"])
        return ts.tz_localize("UTC").tz_convert(v["$tz"]) if v["$tz"] else ts
    return {k: decode_value(x, frames) for k, x in v.items()}


def encode_value(v):
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        if math.isnan(v):
            return {"$f": "nan"}
        if math.isinf(v):
            return {"$f": "inf" if v > 0 else "-inf"}
        return {"$f": v}
    if v is pd.NA:
        return {"$na": True}
    if v is pd.NaT:
        return {"$dt": None, "$tz": None}
    if isinstance(v, pd.Timestamp):
        tz = str(v.tz) if v.tz is not None else None
        naive = v.tz_convert(None) if v.tz is not None else v
        return {"$dt": naive.isoformat(), "$tz": tz}
    if isinstance(v, pd.Timedelta):
        return {"$td": int(v.value)}
    if isinstance(v, (list, tuple)):
        return [encode_value(x) for x in v]
    if isinstance(v, dict):
        out = {str(k): encode_value(x) for k, x in v.items()}
        return {"$map": out} if any(k.startswith("$") for k in out) else out
    if hasattr(v, "item"):  # numpy scalars
        return encode_value(v.item())
    return {"$text": str(v)}


def decode_params(step_dict, frames=None):
    """The step's parameters as plain Python values, keyed by parameter name."""
    return {k: decode_value(x, frames) for k, x in (step_dict.get("step_params") or {}).items()}
