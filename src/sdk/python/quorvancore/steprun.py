# SPDX-License-Identifier: GPL-3.0-or-later
"""Running steps: a step list on a frame, applied whole or not at all, or one step; each step as
the code its generator (stepgen) writes, in the runtime's namespace.

A step may come as a Step or as its dictionary (stepdict), which is read and checked against the
declared types first.
"""
import os
import traceback

import pandas as pd

from . import runtime, steptypes, tracebacks
from .stepdict import step_from_dict
from .stepdecl import REGISTRY
from .stepgen import Fragment, StepCodeError


def as_step(step):
    return step_from_dict(step) if isinstance(step, dict) else step


def generate(step, columns=None):
    """The code fragment of one step. `columns` (the frame's columns before the step) lets
    column references with "]" or blanks in their names be read exactly."""
    step = as_step(step)
    decl = REGISTRY.get(step.step_type)
    if decl is None:
        raise StepCodeError("Step type %s has no code generator" % step.step_type)
    try:
        return Fragment(decl.generate(step.step_params, None if columns is None else list(columns)))
    except StepCodeError as e:
        raise StepCodeError("%s step: %s" % (step.step_type, e))


def secrets_of(step):
    step = as_step(step)
    return {k: v for k in steptypes.secret_params()
            if isinstance(v := step.step_params.get(k), str)}


def frames_of(step, frames):
    """The carried frames a step refers to, by name."""
    conf = as_step(step).step_params.get("CONN_CONF")
    if isinstance(conf, dict) and conf.get("frame") and conf["frame"] in frames:
        return {conf["frame"]: frames[conf["frame"]]}
    return {}


HELD_TEXT = ("This step came from a worksheet file of another computer or user and is held: "
             "it runs only once the user allows it")


def _refuse_held(raw):
    # The desktop clears the mark when the user allows a step; a dict that still carries it
    # (from a file, or over the wire) is never run here.
    if isinstance(raw, dict) and raw.get("held"):
        raise StepCodeError(HELD_TEXT)


class MissingColumnError(KeyError):
    """A column the step asked the frame for is not there; the text names the ones that are."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""


def _missing_column(e, df):
    """The text for KeyError `e` when pandas raised it for a column `df` does not have."""
    if type(e) is not KeyError or len(e.args) != 1 or not isinstance(df, pd.DataFrame):
        return None
    key = e.args[0]
    try:
        if not isinstance(key, (str, int)) or key in df.columns:
            return None
    except TypeError:
        return None
    # Only a lookup pandas refused: a user's own dict raising KeyError keeps its words.
    frames = traceback.extract_tb(e.__traceback__)
    if not frames or "%spandas%s" % (os.sep, os.sep) not in frames[-1].filename:
        return None
    names = [str(c) for c in df.columns[:20]]
    more = ", ..." if len(df.columns) > 20 else ""
    return "no column %r; columns are %s%s" % (key, ", ".join(names) or "(none)", more)


def run_fragment(fragment, df, ctx, name="qvn_step"):
    ns = dict(vars(runtime))
    exec(compile(fragment.function_source(name), "<%s>" % name, "exec"), ns)
    try:
        out = ns[name](df, ctx)
    except KeyError as e:
        text = _missing_column(e, df)
        if text is None:
            raise
        raise MissingColumnError(text).with_traceback(e.__traceback__) from None
    if not isinstance(out, pd.DataFrame):
        raise TypeError("Step did not give a data frame")
    return out


def run_step_list(df, steps, frames=None):
    """Run steps in order on `df`.

    Returns (frame, results): one result per step run, {"ok", "index", "step_type", "code",
    "error_type", "error", "traceback"}. The first failure ends the run and the frame returned is
    then `df` itself, unchanged: a run is applied whole or not at all.
    """
    frames = frames or {}
    results = []
    current = df
    for i, raw in enumerate(steps):
        step = None
        res = {"ok": False, "index": i, "step_type": str(raw.get("step_type") if isinstance(raw, dict)
                                                          else getattr(raw, "step_type", "")),
               "code": "", "error_type": "", "error": "", "traceback": ""}
        try:
            _refuse_held(raw)
            step = as_step(raw)
            if step.step_type == "LOAD":
                res.update(ok=True, skipped=True)
                results.append(res)
                continue
            frag = generate(step, current.columns)
            res["code"] = frag.function_source("qvn_step_%d" % (i + 1))
            ctx = runtime.QvContext(frames=frames_of(step, frames), secrets=secrets_of(step))
            current = run_fragment(frag, current, ctx, "qvn_step_%d" % (i + 1))
            res["ok"] = True
            results.append(res)
        except Exception as e:  # the user's code can raise anything; report it, keep the frame
            res.update(error_type=type(e).__name__, error=str(e),
                       traceback=tracebacks.format_user_exc(e))
            results.append(res)
            return df, results
    return current, results


def run_step(df, step, frames=None):
    """One step on `df` (user code, SQL or any other type); raises what the step raises."""
    _refuse_held(step)
    step = as_step(step)
    frag = generate(step, None if df is None else df.columns)
    ctx = runtime.QvContext(frames=frames_of(step, frames or {}), secrets=secrets_of(step))
    return run_fragment(frag, df, ctx)


__all__ = ["as_step", "generate", "run_step_list", "run_step", "MissingColumnError", "HELD_TEXT"]
