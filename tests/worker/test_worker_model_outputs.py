# SPDX-License-Identifier: GPL-3.0-or-later
"""A Worker's Predict step with models of two targets (a column each, named after the targets
where the model's model.json names them), and the sentences a step ends with when its model
file is no model file or is gone before the step's child reads it."""

import json
import os
import tempfile
import unittest
from unittest import mock

import joblib
import pandas as pd
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.linear_model import LinearRegression

from quorvancore import model_bounds, runtime

X = pd.DataFrame({"a": [1.0, 2, 3, 4, 5, 6], "b": [0.0, 1, 0, 1, 0, 1]})
# y1 = 2a + 1, y2 = 3b - a; "yes" exactly when b is 1, "hi" when a is over 3. The forests grow
# every tree whole on every row, so they give back the targets of the rows they were fitted on.
Y = pd.DataFrame({"y1": 2 * X.a + 1, "y2": 3 * X.b - X.a})
C = pd.DataFrame({"c1": ["no", "yes"] * 3, "c2": ["lo"] * 3 + ["hi"] * 3})
WHOLE = dict(n_estimators=3, bootstrap=False, max_features=None, random_state=0)


class PredictStepOutputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.home = os.path.join(cls.tmp.name, "home")
        models = {
            "two_linear": (LinearRegression().fit(X, Y), {"target": ["y1", "y2"]}),
            "two_forest": (RandomForestRegressor(**WHOLE).fit(X, Y), {"target": "y1"}),
            "two_classes": (RandomForestClassifier(**WHOLE).fit(X, C), {
                "model_signature_json": json.dumps(
                    {"outputs": json.dumps([{"name": "c1"}, {"name": "c2"}])})}),
        }
        for name, (model, conf) in models.items():
            folder = cls.folder(name)
            os.makedirs(folder)
            joblib.dump(model, os.path.join(folder, "model.joblib"))
            with open(os.path.join(folder, "model.json"), "w") as f:
                json.dump(dict(conf, model_name=name), f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def folder(cls, name):
        return os.path.join(cls.home, "models", name)

    def setUp(self):
        patcher = mock.patch.dict(os.environ, {"QVN_WORKER_HOME": self.home})
        patcher.start()
        self.addCleanup(patcher.stop)

    def test_two_targets_predict_a_column_each(self):
        rows = pd.DataFrame({"a": [6.0, 1.0], "b": [1.0, 0.0], "kept": ["x", "y"]})
        cases = {
            "a linear regression, its targets in model.json": (
                "two_linear", {"p y1": [13.0, 3.0], "p y2": [-3.0, -1.0]}),
            "a forest whose model.json names one target only": (
                "two_forest", {"p 1": [13.0, 3.0], "p 2": [-3.0, -1.0]}),
            "a forest of classes, its targets in its signature": (
                "two_classes", {"p c1": ["yes", "no"], "p c2": ["hi", "lo"]}),
        }
        for name, (model, added) in cases.items():
            with self.subTest(name):
                got = runtime.qv_node_predict(rows, self.folder(model), ["a", "b"], "p")
                want = rows.copy()
                for column, values in added.items():
                    want[column] = values
                pd.testing.assert_frame_equal(got.round(9), want, check_dtype=False)

    def test_a_step_says_what_happened_to_its_model_file(self):
        cases = {
            "2 GB of zero bytes": (
                "zeros", lambda path: os.truncate(path, 2 << 30),
                "The model file could not be read: it is damaged or is not a model file"),
            "an empty file": (
                "empty", lambda path: None,
                "The model file could not be read: it is damaged or is not a model file"),
            "a pickle cut short": (
                "cut", lambda path: self.cut_copy(path),
                "The model file could not be read: it is damaged or is not a model file"),
        }
        frame = pd.DataFrame({"a": [1.0], "b": [0.0]})
        for name, (folder_name, fill, sentence) in cases.items():
            with self.subTest(name):
                folder = self.folder(folder_name)
                os.makedirs(folder)
                path = os.path.join(folder, "model.joblib")
                open(path, "wb").close()
                fill(path)
                with self.assertRaises(runtime.QvStepError) as caught:
                    runtime.qv_node_predict(frame, folder, ["a", "b"], "p")
                self.assertEqual(str(caught.exception), sentence)

    def cut_copy(self, path):
        with open(os.path.join(self.folder("two_linear"), "model.joblib"), "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(data[:len(data) // 2])

    def test_a_model_file_gone_before_the_child_reads_it(self):
        # The step found it; the child that loads it does not.
        gone = os.path.join(self.folder("gone"), "model.joblib")
        with self.assertRaises(model_bounds.StepRefused) as caught:
            model_bounds.run_step(gone, pd.DataFrame({"a": [1.0], "b": [0.0]}), ["a", "b"], "p")
        self.assertEqual(str(caught.exception), "The model file is no longer there: it was "
                                                "removed or moved after the step began")

    def test_values_the_model_refuses(self):
        with self.assertRaises(runtime.QvStepError) as caught:
            runtime.qv_node_predict(pd.DataFrame({"a": ["five"], "b": [0.0]}),
                                    self.folder("two_linear"), ["a", "b"], "p")
        self.assertEqual(str(caught.exception), "The model could not predict these rows: could "
                                                "not convert string to float: 'five'")


if __name__ == "__main__":
    unittest.main()
