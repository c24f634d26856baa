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


def sorted_frame(loader):
    """A scikit-learn sample with its rows sorted by the target, as exports often are."""
    frame = loader(as_frame=True).frame.sort_values("target", kind="stable")
    return frame.reset_index(drop=True)


class FiguresTest(unittest.TestCase):
    """Each stored figure is the one its name says, equal to scikit-learn's own on the same
    data and the same shuffled folds."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.tmp.name, "models", "m", "v1")
        os.makedirs(self.folder)

    def tearDown(self):
        self.tmp.cleanup()

    def build(self, df, **conf):
        log = os.path.join(self.folder, "build.log")
        if os.path.exists(log):
            os.remove(log)
        return mb.build(df, dict(conf, model_name="m"), self.folder, log)

    def test_scores_match_scikit_learn(self):
        from sklearn.datasets import load_breast_cancer, load_diabetes
        from sklearn.feature_selection import SelectPercentile, f_regression
        from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge
        from sklearn.model_selection import GridSearchCV, KFold, StratifiedKFold
        from sklearn.model_selection import cross_val_score
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import StandardScaler
        cancer, diabetes = sorted_frame(load_breast_cancer), sorted_frame(load_diabetes)

        def cv_figure(df, estimator, cv, scoring):
            x, y = df.drop(columns=["target"]), df["target"]
            return float(cross_val_score(estimator, x, y, cv=cv, scoring=scoring).mean())

        def mae(df, estimator, cv):
            return -cv_figure(df, estimator, cv, "neg_mean_absolute_error")

        def tuned_mae(df, alphas, cv):
            search = GridSearchCV(make_pipeline(StandardScaler(), Ridge()),
                                  {"ridge__alpha": alphas}, cv=cv,
                                  scoring="neg_mean_absolute_error")
            search.fit(df.drop(columns=["target"]), df["target"])
            return -float(search.best_score_)

        kfold3 = KFold(3, shuffle=True, random_state=0)
        cases = [
            ("accuracy, stratified folds", cancer,
             {"problem_type": "CLASSIFICATION", "limit_to_models": ["lr"]},
             cv_figure(cancer, make_pipeline(StandardScaler(), LogisticRegression(max_iter=1000)),
                       StratifiedKFold(3, shuffle=True, random_state=0), "accuracy")),
            ("MAE", diabetes, {"problem_type": "REGRESSION", "limit_to_models": ["lr"]},
             mae(diabetes, make_pipeline(StandardScaler(), LinearRegression()), kfold3)),
            ("MAE, top half of the features", diabetes,
             {"problem_type": "REGRESSION", "limit_to_models": ["lr"],
              "feature_selection_percent": 50},
             mae(diabetes, make_pipeline(StandardScaler(), SelectPercentile(f_regression,
                                                                           percentile=50),
                                         LinearRegression()), kfold3)),
            ("MAE, five folds of another seed", diabetes,
             {"problem_type": "REGRESSION", "limit_to_models": ["lr"],
              "setup_params": {"fold": 5, "session_id": 7}},
             mae(diabetes, make_pipeline(StandardScaler(), LinearRegression()),
                 KFold(5, shuffle=True, random_state=7))),
            ("MAE, tuned", diabetes,
             {"problem_type": "REGRESSION", "limit_to_models": ["ridge"],
              "tune_params": {"n_iter": 3, "custom_grid": {"alpha": [1.0, 30.0, 100.0]}}},
             tuned_mae(diabetes, [1.0, 30.0, 100.0], kfold3)),
        ]
        for name, df, conf, expected in cases:
            with self.subTest(name):
                out = self.build(df, target="target", **conf)
                self.assertAlmostEqual(out["score"], expected, places=9)

    def test_fairness_gives_each_group_its_figure(self):
        from sklearn.datasets import load_diabetes
        from sklearn.linear_model import LinearRegression
        from sklearn.model_selection import KFold, cross_val_predict
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import StandardScaler
        df = sorted_frame(load_diabetes)
        out = self.build(df, problem_type="REGRESSION", target="target", limit_to_models=["lr"],
                         sensitive_features="sex")
        predicted = cross_val_predict(make_pipeline(StandardScaler(), LinearRegression()),
                                      df.drop(columns=["target"]), df["target"],
                                      cv=KFold(3, shuffle=True, random_state=0))
        groups = out["fairness"]["sex"]
        self.assertEqual(len(groups), 2)
        for value, rows in df.groupby(df["sex"].astype(str)).groups.items():
            with self.subTest(sex=value):
                expected = abs(df["target"][rows] - predicted[rows]).mean()
                self.assertEqual(groups[value]["rows"], len(rows))
                self.assertAlmostEqual(groups[value]["mae"], expected, places=9)
                self.assertIn("Fairness: MAE of sex = %s" % value, out["summary"])

    def test_forecast_keeps_its_error_positive_and_accepts_blanks(self):
        weeks = pd.date_range("2024-01-07", periods=60, freq="W")
        df = pd.DataFrame({"week": weeks.strftime("%Y-%m-%d"), "sales": [float(i) for i in
                                                                         range(60)]})
        df.loc[[5, 17, 30], "sales"] = None
        out = self.build(df, problem_type="TIME_SERIES", target="sales", time_feature="week",
                         limit_to_models=["naive"])
        # The last 12 weeks held out: the naive forecast repeats week 47's 47.0 over 48..59.
        self.assertAlmostEqual(out["score"], 6.5, places=9)
        self.assertTrue(out["time_frequency"].startswith("W"))

    def test_bad_options_are_refused_with_their_reason(self):
        cases = [
            ({"setup_params": {"folds": 5}}, "Unknown setup parameters: folds"),
            ({"setup_params": {"fold": 1}}, "fold must be a whole number"),
            ({"setup_params": {"fold_strategy": "stratifiedkfold"}}, "Stratified folds need"),
            ({"tune_params": {"n_iter": 5}}, "Tuning needs a custom_grid"),
            ({"tune_params": {"custom_grid": {"no_such": [1]}}}, "Could not tune lr"),
            ({"sensitive_features": "age, planet"}, "planet"),
            ({"feature_selection_percent": 0}, "feature selection percent"),
        ]
        for conf, reason in cases:
            with self.subTest(reason=reason):
                with self.assertRaises(mb.ModelBuildError) as caught:
                    self.build(rides(), problem_type="REGRESSION", target="fare",
                               limit_to_models=["lr"], **conf)
                self.assertIn(reason, str(caught.exception))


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
