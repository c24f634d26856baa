# SPDX-License-Identifier: GPL-3.0-or-later
"""Serves one published model version to the region over standard input and output.

Run by `quorvan-worker --serve-model` with Debian's interpreter in isolated mode. The folder
holds model.json (the model configuration) and model.joblib (the fitted estimator). The
estimator file is read once into memory, its SHA-256 compared with the one the region recorded
when the version was published, and only then unpickled, by model_pickle's unpickler, which
resolves only the exact globals the models this system builds are made of.

One JSON object a line each way. The first line out is {"ready": true, ...} or
{"ready": false, "error": ...} (the process then ends with 3). Each request is
{"records": [...]} or {"model_id": ..., "records": [...]} or a bare list of records, or
{"lz4_b64": "<the same, lz4-framed and in base64>"}; each answer {"predictions": [...]} (a
list of values a row for a model with several outputs, with "targets" naming them where the
model.json does) or {"error": "<sentence>", "status": 400}, or "status": 422 when the model's
own answer cannot be given, 503 when the model went over its memory.

The process loads and predicts on model_bounds' road: its address space is capped (MEMORY_MB,
or the region's argument), and the kernel ends it when a load or one prediction runs longer
than its seconds, which the region tells that request; a crash ends it the same way.
"""

import base64
import hashlib
import json
import math
import os
import sys

if not __package__:
    # Run as a script in isolated mode: the product's own package folder, and nothing from the
    # environment or the model folder, is where the loader and the model classes come from.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

MAX_MODEL_BYTES = 512 << 20
MAX_REQUEST_BYTES = 64 << 20


class ModelServeError(Exception):
    def __init__(self, sentence, status=400):
        super().__init__(sentence)
        # 400: the request's fault; 422: the model's own answer cannot be given.
        self.status = status


def _read_capped(path, cap, what):
    if os.path.islink(path) or not os.path.isfile(path):
        raise ModelServeError("The model folder has no %s" % what)
    if os.path.getsize(path) > cap:
        raise ModelServeError("The model folder's %s is larger than %d bytes" % (what, cap))
    with open(path, "rb") as f:
        return f.read(cap + 1)


def _columns_of(conf, model):
    cols = conf.get("input_columns")
    if isinstance(cols, list) and cols and all(isinstance(c, str) for c in cols):
        return list(cols)
    sig = conf.get("model_signature_json")
    if isinstance(sig, str) and sig:
        try:
            inputs = json.loads(json.loads(sig).get("inputs") or "[]")
            names = [i.get("name") for i in inputs if isinstance(i, dict)]
            if names and all(isinstance(n, str) for n in names):
                return names
        except (ValueError, AttributeError, TypeError):
            pass
    names = getattr(model, "feature_names_in_", None)
    if names is not None:
        return [str(n) for n in names]
    return None


def load_model(model_dir, expected_sha256):
    conf_bytes = _read_capped(os.path.join(model_dir, "model.json"), 8 << 20, "model.json")
    try:
        conf = json.loads(conf_bytes.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise ModelServeError("The model folder's model.json is not valid JSON: %s" % e)
    if not isinstance(conf, dict):
        raise ModelServeError("The model folder's model.json is not a JSON object")
    data = _read_capped(os.path.join(model_dir, "model.joblib"), MAX_MODEL_BYTES, "model.joblib")
    if hashlib.sha256(data).hexdigest() != expected_sha256.lower():
        raise ModelServeError("The model files changed after the version was published; "
                              "publish the version again")
    from quorvancore import model_pickle
    try:
        model = model_pickle.load_bytes(data)
    except model_pickle.ModelRefused as e:
        raise ModelServeError(str(e))
    except MemoryError:
        raise
    except Exception:  # a damaged file may fail in any way
        raise ModelServeError(model_pickle.UNREADABLE)
    if not callable(getattr(model, "predict", None)):
        raise ModelServeError("The model file holds no estimator with a predict method")
    return conf, model, _columns_of(conf, model)


def _json_value(v):
    if getattr(v, "ndim", 0) == 1:  # the row of a model with several outputs
        return [_json_value(x) for x in v]
    if hasattr(v, "item"):
        v = v.item()
    if isinstance(v, float) and not math.isfinite(v):
        return None
    if isinstance(v, (str, int, float, bool)) or v is None:
        return v
    return str(v)


def _records_of(request):
    if isinstance(request, dict) and "lz4_b64" in request:
        import lz4.frame
        try:
            raw = lz4.frame.decompress(base64.b64decode(request["lz4_b64"]))
        except (ValueError, TypeError, RuntimeError):
            raise ModelServeError("The request's lz4 data could not be decompressed")
        if len(raw) > MAX_REQUEST_BYTES:
            raise ModelServeError("The request is larger than %d bytes" % MAX_REQUEST_BYTES)
        try:
            request = json.loads(raw.decode("utf-8"))
        except (ValueError, UnicodeDecodeError) as e:
            raise ModelServeError("The request is not valid JSON: %s" % e)
    if isinstance(request, dict):
        request = request.get("records")
    if not isinstance(request, list):
        raise ModelServeError("The request must hold \"records\", a list of rows")
    return request


def predict(model, columns, request, conf=None):
    """The predictions for the request's rows, and the names of the model's outputs when it
    has several and knows their names (else None)."""
    import pandas as pd
    from quorvancore import model_bounds

    records = _records_of(request)
    if not records:
        return [], None
    want = columns
    if want is None:
        if not isinstance(records[0], dict):
            raise ModelServeError("Row 1 is not an object of column values")
        want = list(records[0].keys())
    rows = []
    for n, rec in enumerate(records, start=1):
        if not isinstance(rec, dict):
            raise ModelServeError("Row %d is not an object of column values" % n)
        row = []
        for c in want:
            if c not in rec:
                raise ModelServeError("Row %d has no value for the column \"%s\"" % (n, c))
            v = rec[c]
            if isinstance(v, (dict, list)):
                raise ModelServeError("Row %d: the value of \"%s\" is not a single value"
                                      % (n, c))
            row.append(v)
        rows.append(row)
    frame = pd.DataFrame(rows, columns=want)
    try:
        out = model.predict(frame)
    except MemoryError:
        raise
    except Exception as e:  # the estimator's own refusal of the values
        raise ModelServeError("The model could not predict these rows: %s" % e)
    try:
        values = model_bounds.prediction_table(out, len(records))
    except model_bounds.OutputsRefused as e:
        raise ModelServeError(str(e), 422)
    targets = model_bounds.target_names(conf or {}, values.shape[1]) if values.ndim == 2 \
        else None
    return [_json_value(v) for v in values], targets


def main(argv):
    # The protocol owns the real standard output; anything printed goes to standard error.
    out = os.fdopen(os.dup(1), "w", encoding="utf-8", buffering=1)
    os.dup2(2, 1)
    sys.stdout = sys.stderr

    def send(obj):
        out.write(json.dumps(obj, allow_nan=False) + "\n")
        out.flush()

    from quorvancore import model_bounds

    if len(argv) not in (3, 5) or not all(a.isdigit() for a in argv[3:]):
        send({"ready": False,
              "error": "usage: model_serve.py MODEL_DIR SHA256 [MEMORY_MB PREDICT_SECONDS]"})
        return 3
    # 0 keeps a bound's default.
    memory_mb = int(argv[3]) if len(argv) == 5 and int(argv[3]) else model_bounds.MEMORY_MB
    seconds = int(argv[4]) if len(argv) == 5 and int(argv[4]) else model_bounds.PREDICT_SECONDS
    model_bounds.bound_memory(memory_mb)
    model_bounds.end_after(model_bounds.LOAD_SECONDS)
    try:
        conf, model, columns = load_model(argv[1], argv[2])
    except ModelServeError as e:
        send({"ready": False, "error": str(e)})
        return 3
    except MemoryError:
        send({"ready": False, "error": model_bounds.memory_sentence("The model file",
                                                                    memory_mb)})
        return 3
    model_bounds.end_after(0)
    send({"ready": True, "model_name": str(conf.get("model_name") or ""), "columns": columns})
    for line in sys.stdin.buffer:
        if len(line) > MAX_REQUEST_BYTES * 2:
            send({"error": "The request is too large", "status": 400})
            continue
        model_bounds.end_after(seconds)
        try:
            try:
                request = json.loads(line.decode("utf-8"))
            except (ValueError, UnicodeDecodeError) as e:
                raise ModelServeError("The request is not valid JSON: %s" % e)
            # Only the reading of the request is blamed on it; what the model answers is not.
            predictions, targets = predict(model, columns, request, conf)
            send({"predictions": predictions, "targets": targets} if targets
                 else {"predictions": predictions})
        except ModelServeError as e:
            send({"error": str(e), "status": e.status})
        except MemoryError:
            send({"error": model_bounds.memory_sentence("The prediction of these rows",
                                                        memory_mb), "status": 503})
        model_bounds.end_after(0)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
