# SPDX-License-Identifier: GPL-3.0-or-later
"""Model files are read by one loader that resolves only the globals the built models are made
of: every model the builder makes loads and predicts as joblib's own loader has it, through the
model host's load and the Worker's predict step alike; hostile files are refused with the
sentence naming what they refer to, and nothing they ask for runs."""

import os
import pickle
import tempfile
import unittest
import warnings

import joblib
import numpy as np
import pandas as pd

from quorvancore import model_builder, model_pickle, model_serve, runtime


def frame(rows=48):
    return pd.DataFrame({
        "when": pd.date_range("2023-01-01", periods=rows, freq="MS"),
        "distance": [float(i % 7) for i in range(rows)],
        "city": ["Oslo" if i % 3 else "Lima" for i in range(rows)],
        "fare": [2.0 * (i % 7) + (i % 3) for i in range(rows)],
        "long_ride": ["yes" if i % 7 >= 3 else "no" for i in range(rows)],
    })


# (problem type, target, algorithms) of what the builder makes.
BUILT = [
    ("CLASSIFICATION", "long_ride", ["lr", "rf", "et", "gbc", "dt", "knn", "nb", "svm", "ridge"]),
    ("REGRESSION", "fare", ["lr", "ridge", "lasso", "en", "rf", "et", "gbr", "dt", "knn",
                            "huber"]),
    ("CLUSTERING", None, ["kmeans", "birch", "hclust", "meanshift", "dbscan"]),
    ("ANOMALY", None, ["iforest", "lof", "svm"]),
    ("TIME_SERIES", "fare", ["ets", "arima", "theta", "naive", "snaive"]),
]
# The builder's options add parts of their own to the stored pipeline.
WITH_OPTIONS = [
    ("CLASSIFICATION", "long_ride", "lr", {"feature_selection_percent": 50}),
    ("REGRESSION", "fare", "ridge", {"feature_selection_percent": 50,
                                     "tune_params": {"custom_grid": {"alpha": [0.1, 1.0]}}}),
]


def stack_global(module, name, arg):
    """A protocol 4 pickle calling module.name(arg) as it loads, the dotted name resolved by
    pickle itself."""
    def text(s):
        b = s.encode()
        return b"\x8c" + bytes([len(b)]) + b
    return (b"\x80\x04" + text(module) + text(name) + b"\x93" + text(arg) + b"\x85R."
            + b"")


class Reading:
    """Pickles as a call of numpy.genfromtxt on a file, kept as a model's constant."""

    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return (np.genfromtxt, (self.path, str))


def hostile_files(folder, secret, marker):
    """name -> (file bytes, the global its refusal names)."""
    from sklearn.dummy import DummyRegressor
    leaking = DummyRegressor().fit(pd.DataFrame({"a": [1.0, 2.0]}), [1.0, 2.0])
    leaking.constant_ = Reading(secret)
    path = os.path.join(folder, "leaking.joblib")
    joblib.dump(leaking, path)
    with open(path, "rb") as f:
        leaking_bytes = f.read()

    class Runs:
        def __reduce__(self):
            return (os.system, ("touch " + marker,))

    # An array of objects, which joblib reads with a plain unpickler, holding a call.
    objects = np.array([Runs(), 1], dtype=object)
    path = os.path.join(folder, "objects.joblib")
    joblib.dump({"a": objects}, path)
    with open(path, "rb") as f:
        objects_bytes = f.read()
    return {
        "dotted name through numpy.ctypeslib": (
            stack_global("numpy.ctypeslib", "os.system", "touch " + marker),
            "numpy.ctypeslib.os.system"),
        "numpy.genfromtxt reads a file": (leaking_bytes, "numpy.genfromtxt"),
        "plain os.system": (stack_global("os", "system", "touch " + marker), "os.system"),
        "posix.system by reference": (pickle.dumps(Runs(), protocol=2), "posix.system"),
        "call inside an object array": (objects_bytes, "posix.system"),
        "builtins.eval": (stack_global("builtins", "eval", "open('%s', 'w')" % marker),
                          "builtins.eval"),
    }


class ModelPickleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.home = os.path.join(self.tmp.name, "home")
        os.makedirs(os.path.join(self.home, "models"))
        self.old_home = os.environ.get("QVN_WORKER_HOME")
        os.environ["QVN_WORKER_HOME"] = self.home

    def tearDown(self):
        if self.old_home is None:
            os.environ.pop("QVN_WORKER_HOME", None)
        else:
            os.environ["QVN_WORKER_HOME"] = self.old_home
        self.tmp.cleanup()

    def test_built_models_load_and_predict_as_before(self):
        data = frame()
        cases = [(kind, target, algo, {}) for kind, target, algos in BUILT for algo in algos]
        for n, (kind, target, algo, options) in enumerate(cases + WITH_OPTIONS):
            with self.subTest(kind=kind, algo=algo, options=options):
                folder = os.path.join(self.home, "models", "%s%s%d" % (kind, algo, n), "v1")
                os.makedirs(folder)
                conf = {"model_name": kind + algo, "problem_type": kind, "target": target,
                        "limit_to_models": [algo], "num_clusters": 3,
                        "time_feature": "when", **options}
                source = data if kind == "TIME_SERIES" else data.drop(columns=["when"])
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    out = model_builder.build(source, conf, folder,
                                              os.path.join(folder, "build.log"))
                model_file = os.path.join(folder, "model.joblib")
                expected_model = joblib.load(model_file)
                loaded = model_pickle.load_file(model_file)
                self.assertIs(type(loaded), type(expected_model))
                if kind == "TIME_SERIES":
                    got = runtime.qv_node_predict(source.head(10), folder, None, "p",
                                                  horizon=3)
                    want = expected_model.forecast_frame(source.head(10), 3, "p")
                    pd.testing.assert_frame_equal(got, want)
                    continue
                x = source[out["input_columns"]]
                want = expected_model.predict(x)
                np.testing.assert_array_equal(loaded.predict(x), want)
                got = runtime.qv_node_predict(source, folder, out["input_columns"], "p")
                np.testing.assert_array_equal(got["p"].to_numpy(), want)
                with open(model_file, "rb") as f:
                    import hashlib
                    sha = hashlib.sha256(f.read()).hexdigest()
                _, served, _ = model_serve.load_model(folder, sha)
                np.testing.assert_array_equal(served.predict(x), want)

    def test_hostile_files_are_refused_and_run_nothing(self):
        secret = os.path.join(self.tmp.name, "secret.key")
        with open(secret, "w") as f:
            f.write("0123456789abcdef" * 4)
        marker = os.path.join(self.tmp.name, "ran")
        for name, (data, refused) in hostile_files(self.tmp.name, secret, marker).items():
            with self.subTest(name):
                sentence = "it refers to %s, which a model may not use" % refused
                with self.assertRaises(model_pickle.ModelRefused) as caught:
                    model_pickle.load_bytes(data)
                self.assertIn(sentence, str(caught.exception))

                folder = os.path.join(self.home, "models", "hostile", "v1")
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, "model.joblib"), "wb") as f:
                    f.write(data)
                with self.assertRaises(runtime.QvStepError) as caught:
                    runtime.qv_node_predict(pd.DataFrame({"a": [1.0]}), folder, ["a"], "p")
                self.assertIn(sentence, str(caught.exception))
                self.assertNotIn("0123456789abcdef", str(caught.exception))

                with open(os.path.join(folder, "model.json"), "w") as f:
                    f.write("{}")
                import hashlib
                with self.assertRaises(model_serve.ModelServeError) as caught:
                    model_serve.load_model(folder, hashlib.sha256(data).hexdigest())
                self.assertIn(sentence, str(caught.exception))
                self.assertFalse(os.path.exists(marker))


if __name__ == "__main__":
    unittest.main()
