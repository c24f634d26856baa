# SPDX-License-Identifier: GPL-3.0-or-later
"""The Worker's model builder: each kind of model is built, kept and predicts again through the
Worker's predict step; the requests it cannot build are refused with their reason; registered
folders get counted versions."""

import json
import os
import tempfile
import unittest

import joblib
import pandas as pd

from quorvancore import model_builder as mb


def rides(rows=40):
    return pd.DataFrame({
        "distance": [float(i) for i in range(rows)],
        "city": ["Oslo" if i % 2 else "Lima" for i in range(rows)],
        "fare": [2.0 * i + 1 for i in range(rows)],
        "long_ride": ["yes" if i >= rows // 2 else "no" for i in range(rows)],
    })


class BuildTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.tmp.name, "models", "m", "v1")
        os.makedirs(self.folder)
        self.log = os.path.join(self.folder, "build.log")

    def tearDown(self):
        self.tmp.cleanup()

    def test_each_kind_builds_and_predicts(self):
        cases = [
            ("CLASSIFICATION", "long_ride", ["dt", "lr"], None),
            ("REGRESSION", "fare", ["lr", "ridge"], None),
            ("CLUSTERING", None, ["kmeans"], 3),
            ("CLUSTERING", None, ["hclust"], 3),
            ("CLUSTERING", None, ["meanshift"], None),
            ("CLUSTERING", None, ["dbscan"], None),
            ("ANOMALY", None, ["iforest"], None),
        ]
        for kind, target, algos, clusters in cases:
            with self.subTest(kind=kind):
                if os.path.exists(self.log):
                    os.remove(self.log)
                conf = {"model_name": "m", "problem_type": kind, "target": target,
                        "limit_to_models": algos, "num_clusters": clusters}
                out = mb.build(rides(), conf, self.folder, self.log)
                self.assertEqual(out["state"], "COMPLETED")
                self.assertIn(out["final_model"], algos)
                self.assertEqual(out["version_name"], "v1")
                with open(os.path.join(self.folder, "model.json"), encoding="utf-8") as f:
                    self.assertEqual(json.load(f)["final_model"], out["final_model"])
                model = joblib.load(os.path.join(self.folder, "model.joblib"))
                x = rides().drop(columns=[target]) if target else rides()
                self.assertEqual(len(model.predict(x[out["input_columns"]])), 40)
                lines = out["summary"].split("\n")
                self.assertTrue(lines[-1].endswith(" - Completed"))
                with open(self.log, encoding="utf-8") as f:
                    self.assertEqual(f.read(), out["summary"] + "\n")

    def test_refusals_name_their_reason(self):
        cases = [
            ({"problem_type": "CLASSIFICATION", "target": "gone"}, rides(), "gone"),
            ({"problem_type": "CLASSIFICATION", "target": "long_ride",
              "limit_to_models": ["xgb"]}, rides(), "xgb"),
            ({"problem_type": "TIME_SERIES", "target": "fare"}, rides(), "date column"),
            ({"problem_type": "REGRESSION", "target": "fare"}, rides(1), "too few rows"),
            ({"problem_type": "REGRESSION", "target": "fare"}, rides()[["fare"]], "no column"),
        ]
        for conf, df, reason in cases:
            with self.subTest(reason=reason):
                with self.assertRaises(mb.ModelBuildError) as caught:
                    mb.build(df, dict(conf, model_name="m"), self.folder, self.log)
                self.assertIn(reason, str(caught.exception))
                self.assertFalse(os.path.exists(os.path.join(self.folder, "model.joblib")))


class RegistryTest(unittest.TestCase):
    def test_versions_count_up_and_empty_folders_are_refused(self):
        with tempfile.TemporaryDirectory() as home:
            folder = os.path.join(home, "models", "m", "v1")
            os.makedirs(folder)
            with self.assertRaises(mb.ModelBuildError):
                mb.register(home, folder, "/home/ubuntu/models/m/v1")
            conf = {"model_name": "Long rides", "problem_type": "REGRESSION", "target": "fare",
                    "limit_to_models": ["lr"]}
            mb.build(rides(), conf, folder, os.path.join(folder, "build.log"))
            self.assertEqual(mb.register(home, folder, "/home/ubuntu/models/m/v1"),
                             ("Long rides", 1))
            self.assertEqual(mb.register(home, folder, "/home/ubuntu/models/m/v1"),
                             ("Long rides", 2))
            with open(os.path.join(home, ".quorvan", "model_registry.json"),
                      encoding="utf-8") as f:
                versions = json.load(f)["models"]["Long rides"]
            self.assertEqual([v["version"] for v in versions], [1, 2])


if __name__ == "__main__":
    unittest.main()
