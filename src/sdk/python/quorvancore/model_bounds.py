# SPDX-License-Identifier: GPL-3.0-or-later
"""The bounded road every model file is loaded and used on: a process of its own whose address
space and running time are capped, so a model that would fill memory, loop or crash ends only
that process's work, with a sentence.

The model host is such a process itself (the region starts it again for the next request).
A Worker's Predict step starts one per step with run_step: the frame goes there and back in the
typed-column encoding, so nothing the child sends is unpickled by the Worker.
"""

import ctypes
import json
import os
import resource
import signal
import subprocess
import sys

if not __package__:
    # Run as a script in isolated mode: the product's own package folder is on the path.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PYTHON = "/usr/bin/python3"
# Address space of a process that loads a model; the interpreter and its libraries take about
# 250 MB of it.
MEMORY_MB = 4096
LOAD_SECONDS = 120
# One request to the model host.
PREDICT_SECONDS = 60
# One Predict step, whose frame may be a whole worksheet.
STEP_SECONDS = 1800
# The Worker's frame in the child, in its encoding and as a frame, is not the model's share.
_FRAME_FACTOR = 3
CONF_MAX_BYTES = 8 << 20


class StepRefused(Exception):
    """The Predict step's child ended without a prediction; str() is the sentence."""


def _carries_address_sanitizer():
    """Whether this process holds AddressSanitizer's runtime (a sanitized program's, not an
    interpreter it started)."""
    try:
        return hasattr(ctypes.CDLL(None), "__asan_init")
    except OSError:
        return False


def bound_memory(megabytes):
    """Caps this process's address space; allocations beyond it fail with MemoryError."""
    if os.environ.get("QVN_ADDRESS_SANITIZED") and _carries_address_sanitizer():
        return  # a sanitized build's shadow memory needs more address space than any bound
    limit = int(megabytes) << 20
    _soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def end_after(seconds):
    """The kernel ends this process with SIGALRM after `seconds` (0: never), whatever runs: a
    Python handler would wait for the compiled code of a prediction to return."""
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    signal.alarm(int(seconds))


def memory_sentence(what, megabytes):
    return "%s needed more than the %d MB of memory a model may use" % (what, megabytes)


def _child_ended(code, seconds):
    if code == -signal.SIGALRM:
        return StepRefused("The model did not finish predicting within %d s" % seconds)
    if code < 0:
        return StepRefused("The model's process ended with signal %d while it loaded or "
                           "predicted (it crashed)" % -code)
    return StepRefused("The model's process failed (exit code %d)" % code)


def run_step(model_file, df, columns, new_column, model_columns=None, horizon=None):
    """The Predict step's result frame, loaded and predicted in a bounded child; StepRefused
    with the sentence when the model is refused, fails or goes over a bound."""
    from quorvancore import frame_codec

    header = {"model_file": model_file, "columns": list(columns) if columns else None,
              "new_column": new_column,
              "model_columns": list(model_columns) if model_columns else None,
              "horizon": int(horizon) if horizon else None}
    payload = (json.dumps(header).encode("utf-8") + b"\n" +
               frame_codec.frame_to_zip_bytes(df))
    memory_mb = MEMORY_MB + _FRAME_FACTOR * (len(payload) >> 20)
    seconds = STEP_SECONDS
    try:
        done = subprocess.run([PYTHON, "-I", os.path.abspath(__file__), "--step",
                               str(memory_mb), str(seconds)],
                              input=payload, stdout=subprocess.PIPE, timeout=seconds + 10)
    except subprocess.TimeoutExpired:
        raise StepRefused("The model did not finish predicting within %d s" % seconds) from None
    out = done.stdout
    if done.returncode == 0 and out[:1] == b"E":
        raise StepRefused(out[1:].decode("utf-8", "replace"))
    if done.returncode != 0 or out[:1] != b"R":
        raise _child_ended(done.returncode, seconds)
    try:
        return frame_codec.frame_from_zip_bytes(out[1:])
    except frame_codec.CodecError as e:
        raise StepRefused("The model's process answered a frame that cannot be read: %s"
                          % e) from None


def read_conf(folder):
    """A model folder's model.json as a dict; empty when it has none that reads as one."""
    path = os.path.join(folder, "model.json")
    try:
        if os.path.islink(path) or os.path.getsize(path) > CONF_MAX_BYTES:
            return {}
        with open(path, "rb") as f:
            conf = json.loads(f.read(CONF_MAX_BYTES).decode("utf-8"))
    except (OSError, ValueError):
        return {}
    return conf if isinstance(conf, dict) else {}


def target_names(conf, count):
    """The names of a model's `count` outputs where its configuration tells them (a list
    `target`, or the outputs of its signature); else None."""
    names = conf.get("target")
    if not isinstance(names, list):
        names = None
        try:
            outputs = json.loads(json.loads(conf.get("model_signature_json") or "{}")
                                 .get("outputs") or "[]")
            names = [o.get("name") for o in outputs if isinstance(o, dict)]
        except (ValueError, AttributeError, TypeError):
            pass
    if names and len(names) == count and all(isinstance(n, str) and n for n in names):
        return list(names)
    return None


class OutputsRefused(Exception):
    """The model's predictions have a shape no answer can hold; str() is the sentence."""


def prediction_table(predicted, rows):
    """A model's predictions for `rows` rows as an array: one value a row, or a row of values
    for a model with several outputs (a single output's column counts as one value)."""
    import numpy as np

    values = np.asarray(predicted)
    if values.ndim == 2 and values.shape[1] == 1:
        values = values[:, 0]
    if values.ndim not in (1, 2):
        raise OutputsRefused("The model answered predictions of %d dimensions; a model answers "
                             "one value or one list of values a row" % values.ndim)
    if len(values) != rows:
        raise OutputsRefused("The model answered %d predictions for %d rows"
                             % (len(values), rows))
    return values


def predict_frame(model, df, columns, new_column, model_columns=None, horizon=None, conf=None):
    """The Predict step's frame: `df` with the model's predictions in `new_column` (for a model
    with several outputs, one column each, named after its targets where it knows them), or
    with its forecast appended."""
    import pandas as pd
    from quorvancore.runtime import QvStepError, qv_need_columns

    new_column = new_column or "prediction"
    if hasattr(model, "forecast_frame"):
        if not horizon or int(horizon) <= 0:
            raise QvStepError("Future horizon is required for time series")
        return model.forecast_frame(df, int(horizon), new_column)
    cols = list(columns) if columns else list(df.columns)
    qv_need_columns(df, cols)
    x = df[cols]
    if model_columns:
        x = x.set_axis(list(model_columns), axis=1)
    out = df.copy()
    if horizon:
        pred = model.predict(int(horizon))
        extra = pd.DataFrame({new_column: list(pred)})
        return pd.concat([out, extra], ignore_index=True)
    try:
        predicted = model.predict(x)
    except MemoryError:
        raise
    except Exception as e:  # the estimator's own refusal of the values
        raise QvStepError("The model could not predict these rows: %s" % e) from None
    try:
        values = prediction_table(predicted, len(out))
    except OutputsRefused as e:
        raise QvStepError(str(e)) from None
    if values.ndim == 1:
        out[new_column] = values
        return out
    names = target_names(conf or {}, values.shape[1])
    for n in range(values.shape[1]):
        out["%s %s" % (new_column, names[n] if names else n + 1)] = values[:, n]
    return out


def _step_child(memory_mb, seconds):
    # Only the answer goes to the real standard output; anything printed goes to stderr.
    out = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    bound_memory(memory_mb)
    end_after(seconds)
    try:
        from quorvancore import frame_codec, model_pickle
        from quorvancore.runtime import QvStepError
        header, _, body = sys.stdin.buffer.read().partition(b"\n")
        conf = json.loads(header.decode("utf-8"))
        df = frame_codec.frame_from_zip_bytes(body)
        try:
            model = model_pickle.load_file(conf["model_file"])
            result = predict_frame(model, df, conf["columns"], conf["new_column"],
                                   conf["model_columns"], conf["horizon"],
                                   read_conf(os.path.dirname(conf["model_file"])))
            answer = b"R" + frame_codec.frame_to_zip_bytes(result)
        except (model_pickle.ModelRefused, QvStepError) as e:
            answer = b"E" + str(e).encode("utf-8")
    except MemoryError:
        answer = b"E" + memory_sentence("The model", memory_mb).encode("utf-8")
    except Exception as e:  # a forecast's own code, a frame that does not decode
        answer = b"E" + ("The model could not predict these rows: %s"
                         % (str(e) or type(e).__name__)).encode("utf-8")
    out.write(answer)
    out.flush()
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "--step":
        sys.stderr.write("usage: model_bounds.py --step MEMORY_MB SECONDS\n")
        sys.exit(2)
    sys.exit(_step_child(int(sys.argv[2]), int(sys.argv[3])))
