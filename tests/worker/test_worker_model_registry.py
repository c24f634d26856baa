# SPDX-License-Identifier: GPL-3.0-or-later
"""The Worker's registry answers model URIs by version, stage and latest and lists models by a
name filter; time-series models forecast rows that continue the date column, from the
registry as from a folder."""

import datetime
import os
import tempfile
import unittest

import pandas as pd

from quorvancore import model_builder as mb
from quorvancore import model_registry as reg
from quorvancore import runtime


def churn(rows=200):
    return pd.DataFrame({
        "tenure": [i % 48 for i in range(rows)],
        "charges": [20.0 + (i * 7) % 90 for i in range(rows)],
        "churned": ["yes" if (i % 48) < 12 else "no" for i in range(rows)],
    })


def sales(days=90, repeated=False):
    start = datetime.date(2026, 1, 1)
    dates = [(start + datetime.timedelta(days=i)).isoformat() for i in range(days)]
    values = [100.0 + 2 * i + (15 if i % 7 in (5, 6) else 0) for i in range(days)]
    if repeated:
        dates = dates + dates[:10]
        values = values + values[:10]
    return pd.DataFrame({"day": dates, "sales": values})


class RegistryTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.home = self.tmp.name
        self.addCleanup(self.tmp.cleanup)

    def register(self, name, folder_name, ts):
        folder = os.path.join(self.home, "models", folder_name, "v")
        os.makedirs(folder)
        conf = {"model_name": name, "problem_type": "CLASSIFICATION", "target": "churned",
                "limit_to_models": ["dt"]}
        mb.build(churn(), conf, folder, os.path.join(folder, "build.log"))
        virtual = "/home/ubuntu/models/%s/v" % folder_name
        got = mb.register(self.home, folder, virtual)
        registry = reg.load(self.home)
        registry["models"][name][-1]["registered_at"] = ts
        reg._save(self.home, registry)
        return got

    def test_uris_resolve_by_version_stage_and_latest(self):
        self.register("churn", "churn", 1700000000.0)
        self.register("churn", "churn2", 1700000100.0)
        self.register("churn", "churn3", 1700000200.0)
        reg.set_stage(self.home, "churn", 2, "Production")
        reg.set_stage(self.home, "churn", 1, "staging")
        cases = [
            ("models:/churn/latest", 3), ("models:/churn/production", 2),
            ("models:/churn/Production", 2), ("models:/churn/staging", 1),
            ("models:/churn/1", 1), (" models:/churn/3 ", 3),
        ]
        for uri, version in cases:
            with self.subTest(uri=uri):
                self.assertEqual(reg.resolve(self.home, uri)["version"], version)
        # A stage holds one version: moving version 3 there takes it from version 2.
        reg.set_stage(self.home, "churn", 3, "production")
        self.assertEqual(reg.resolve(self.home, "models:/churn/production")["version"], 3)
        refusals = [
            ("models:/churn/9", "no version 9"), ("models:/gone/latest", "No registered model"),
            ("models:/churn", "models:/<name>"), ("runs:/abc/model", "No run abc"),
            ("churn", "models:/<name>"), ("models:/churn/newest", "neither"),
        ]
        for uri, reason in refusals:
            with self.subTest(uri=uri):
                with self.assertRaises(reg.RegistryError) as caught:
                    reg.resolve(self.home, uri)
                self.assertIn(reason, str(caught.exception))

    def test_search_filters_by_name_newest_first_with_stages(self):
        self.register("churn", "churn", 1700000000.0)
        self.register("Churn Weekly", "weekly", 1700000500.0)
        self.register("sales", "sales", 1700000300.0)
        reg.set_stage(self.home, "churn", 1, "Production")
        rows = reg.search(self.home, "")
        self.assertEqual([r["model_name"] for r in rows], ["Churn Weekly", "sales", "churn"])
        rows = reg.search(self.home, "CHURN")
        self.assertEqual([r["model_name"] for r in rows], ["Churn Weekly", "churn"])
        churn_row = rows[1]
        self.assertEqual((churn_row["latest_v"], churn_row["latest_prod_v"]), (1, 1))
        self.assertEqual(churn_row["latest_v_timestamp"], 1700000000000)
        self.assertNotIn("latest_staging_v", churn_row)
        self.assertEqual(reg.search(self.home, "nothing"), [])
        self.assertEqual(len(reg.search(self.home, "", max_results=1)), 1)

    def test_registry_predict_step_uses_the_staged_version(self):
        self.register("churn", "churn", 1700000000.0)
        os.environ["QVN_WORKER_HOME"] = self.home
        self.addCleanup(os.environ.pop, "QVN_WORKER_HOME", None)
        reg.set_stage(self.home, "churn", 1, "Production")
        out = runtime.qv_node_predict_registry(churn(), "models:/churn/production",
                                               ["tenure", "charges"], "predicted churned")
        self.assertEqual(len(out), 200)
        self.assertEqual(set(out["predicted churned"]), {"yes", "no"})
        with self.assertRaises(runtime.QvStepError):
            runtime.qv_node_predict_registry(churn(), "models:/churn/staging", [], "p")


class ForecastTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        os.environ["QVN_WORKER_HOME"] = self.tmp.name
        self.addCleanup(os.environ.pop, "QVN_WORKER_HOME", None)

    def build(self, df, **extra):
        self.builds = getattr(self, "builds", 0) + 1
        folder = os.path.join(self.tmp.name, "models", "sales", "v%d" % self.builds)
        os.makedirs(folder)
        conf = dict({"model_name": "Sales", "problem_type": "TIME_SERIES", "target": "sales",
                     "time_feature": "day", "time_frequency": "D"}, **extra)
        return mb.build(df, conf, folder, os.path.join(folder, "build.log")), folder

    def test_forecast_rows_continue_the_date_column(self):
        for repeated in (False, True):
            with self.subTest(repeated=repeated):
                conf, folder = self.build(sales(repeated=repeated))
                self.assertEqual(conf["state"], "COMPLETED")
                self.assertIn(conf["final_model"], ("ets", "arima", "naive"))
                self.assertEqual(conf["input_columns"], ["day"])
                self.assertEqual(conf["time_frequency"], "D")
                df = sales(repeated=repeated)
                out = runtime.qv_node_predict(df, folder, ["day"], "sales forecast", None, 12)
                self.assertEqual(len(out), len(df) + 12)
                future = out.iloc[len(df):]
                self.assertEqual(list(future["day"])[:2], ["2026-04-01", "2026-04-02"])
                self.assertEqual(list(future["day"])[-1], "2026-04-12")
                self.assertTrue(future["sales"].isna().all())
                # The series rises by 2 a day: the forecast keeps rising past the last value.
                self.assertGreater(future["sales forecast"].iloc[-1], 270.0)
                self.assertFalse(out["sales forecast"].iloc[:len(df)].isna().all())

    def test_every_offered_algorithm_forecasts(self):
        for code in ("ets", "arima", "theta", "naive", "snaive"):
            with self.subTest(code=code):
                conf, folder = self.build(sales(), limit_to_models=[code])
                self.assertEqual(conf["final_model"], code)
                out = runtime.qv_node_predict(sales(), folder, ["day"], "f", None, 7)
                self.assertEqual(len(out), 97)
                self.assertTrue(out["f"].iloc[90:].notna().all())

    def test_horizon_and_bad_series_are_refused(self):
        _, folder = self.build(sales())
        with self.assertRaises(runtime.QvStepError):
            runtime.qv_node_predict(sales(), folder, ["day"], "f", None, 0)
        cases = [
            ({"time_feature": "gone"}, sales(), "date column"),
            ({"target": "gone"}, sales(), "target column"),
            ({"time_frequency": None}, sales().iloc[[0, 1, 5, 30]], "regular frequency"),
            ({}, sales(3), "at least 4"),
            ({"limit_to_models": ["prophet"]}, sales(), "prophet"),
        ]
        for extra, df, reason in cases:
            with self.subTest(reason=reason):
                with self.assertRaises(mb.ModelBuildError) as caught:
                    self.build(df, **extra)
                self.assertIn(reason, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
