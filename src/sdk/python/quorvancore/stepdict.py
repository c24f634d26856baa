# SPDX-License-Identifier: GPL-3.0-or-later
"""Step dictionaries: the JSON form of steps in files, on the worker wire and in the engine.

{"step_type": "SORT", "step_params": {"COLUMN_LIST": [...], ...}, "run_on_node": false}, with
values tagged so that 1 and 1.0, date-times, spans and configurations survive JSON.
"""
import math

import pandas as pd

from . import steptypes
from .stepdecl import FrameRef, SecretRef  # noqa: F401 (part of the step form)


def __getattr__(name):
    # The step types and parameters are declared beside their generators (steptypes).
    if name == "STEP_TYPES":
        return steptypes.names()
    if name == "STEP_PARAMS":
        return steptypes.param_names()
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


class Step:
    __slots__ = ("step_type", "step_params", "run_on_node")

    def __init__(self, step_type, step_params=None, run_on_node=False):
        if steptypes.get(step_type) is None:
            raise ValueError("Unknown step type: %s" % step_type)
        self.step_type = step_type
        self.step_params = dict(step_params or {})
        self.run_on_node = bool(run_on_node)

    def __repr__(self):
        return "Step(%s, %r)" % (self.step_type, self.step_params)


def _tagged_conf(tag, d):
    out = {}
    for k, v in d.items():
        out[k] = decode_value(v)
    if tag == "$conn_conf":
        df = out.pop("df", None)
        if isinstance(df, FrameRef):
            out["frame"] = df.name
    return out


def decode_value(v):
    if isinstance(v, list):
        return [decode_value(x) for x in v]
    if isinstance(v, dict):
        if len(v) == 1 and "$f" in v:
            f = v["$f"]
            if isinstance(f, str):
                if f not in ("nan", "inf", "-inf"):
                    raise ValueError("Bad number in step: %r" % f)
                return float(f)
            return float(f)
        if "$dt" in v:
            # the frame codec's form: the UTC wall time and the zone to show it in
            if v["$dt"] is None:
                return pd.NaT
            ts = pd.Timestamp(v["$dt"])
            tz = v.get("$tz")
            return ts.tz_localize("UTC").tz_convert(tz) if tz else ts
        if "$na" in v:
            return pd.NA
        if "$text" in v:
            return str(v["$text"])
        if "$map" in v:
            return {decode_value(k): decode_value(x) for k, x in v["$map"]}
        if "$td" in v:
            return pd.Timedelta(int(v["$td"]), unit="ns")
        if "$frame" in v:
            return FrameRef(str(v["$frame"]))
        if "$secret" in v:
            return SecretRef(str(v["$secret"]))
        for tag in ("$conn_conf", "$eng_conf", "$model_config"):
            if tag in v:
                if not isinstance(v[tag], dict):
                    raise ValueError("Bad %s in step" % tag)
                return _tagged_conf(tag, v[tag])
        return {str(k): decode_value(x) for k, x in v.items()}
    if v is None or v is pd.NA or v is pd.NaT or isinstance(
            v, (bool, int, float, str, pd.Timestamp, pd.Timedelta, FrameRef, SecretRef)):
        return v
    raise ValueError("Unsupported value in step: %r" % (v,))


def encode_value(v, conf_tag=None):
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, int):
        return int(v)
    if isinstance(v, float):
        if math.isnan(v):
            return {"$f": "nan"}
        if math.isinf(v):
            return {"$f": "inf" if v > 0 else "-inf"}
        return {"$f": v}
    if v is pd.NaT:
        return {"$dt": None, "$tz": None}
    if v is pd.NA:
        return {"$na": True}
    if isinstance(v, pd.Timestamp):
        tz = str(v.tz) if v.tz is not None else None
        naive = v.tz_convert(None) if tz else v
        return {"$dt": naive.isoformat(), "$tz": tz}
    if isinstance(v, pd.Timedelta):
        return {"$td": int(v.value)}
    if isinstance(v, FrameRef):
        return {"$frame": v.name}
    if isinstance(v, SecretRef):
        return {"$secret": v.secret_id}
    if isinstance(v, (list, tuple)):
        return [encode_value(x) for x in v]
    if isinstance(v, dict):
        return {str(k): encode_value(x) for k, x in v.items()}
    raise ValueError("Unsupported value in step: %r" % (v,))


_CONF_TAGS = {"CONN_CONF": "$conn_conf", "NODE_ENG_CONF": "$eng_conf", "MODEL_CONF": "$model_config"}


def step_from_dict(d):
    if not isinstance(d, dict) or "step_type" not in d:
        raise ValueError("A step needs a step_type")
    params = d.get("step_params") or {}
    if not isinstance(params, dict):
        raise ValueError("step_params must be a map")
    known = steptypes.param_names()
    for k in params:
        if k not in known:
            raise ValueError("Unknown step parameter: %s" % k)
    return Step(d["step_type"], {k: decode_value(v) for k, v in params.items()},
                d.get("run_on_node", False))


def step_to_dict(step):
    params = {}
    for k, v in step.step_params.items():
        enc = encode_value(v)
        if k in _CONF_TAGS and isinstance(v, dict):
            inner = dict(enc)
            if k == "CONN_CONF" and "frame" in inner:
                inner["df"] = {"$frame": inner.pop("frame")}
            enc = {_CONF_TAGS[k]: inner}
        params[k] = enc
    return {"step_type": step.step_type, "step_params": params, "run_on_node": step.run_on_node}


def steps_from_dicts(dicts):
    return [step_from_dict(d) for d in dicts]


def steps_to_dicts(steps):
    return [step_to_dict(s) for s in steps]
