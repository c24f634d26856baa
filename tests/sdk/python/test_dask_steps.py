# SPDX-License-Identifier: GPL-3.0-or-later
"""Every declared step type on the Dask engine, on a file read in several partitions, gives the
frame the pandas engine gives on the same file; a step that needs the whole frame is refused
in a sentence when the frame cannot fit."""
import base64
import http.server
import json
import os
import tempfile
import threading
import unittest
import warnings

import pandas as pd

from quorvancore import dask_engine as de
from quorvancore import model_builder, sources, steprun, steptypes

BLOCK = 4096
TOKEN = "tok-71d2"
HOME = tempfile.TemporaryDirectory()
_home_before = os.environ.get("QVN_WORKER_HOME")


def setUpModule():
    # The cluster's processes take the Worker's home from the environment they start with.
    os.environ["QVN_WORKER_HOME"] = HOME.name
    de._ensure_cluster(2)


def tearDownModule():
    de.shutdown()
    if _home_before is None:
        os.environ.pop("QVN_WORKER_HOME", None)
    else:
        os.environ["QVN_WORKER_HOME"] = _home_before
    HOME.cleanup()


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def step(kind, **params):
    return {"step_type": kind, "step_params": params}


def row(i):
    # "late" and the three-part text show up only in the last rows, so only the last
    # partition holds them; gaps fall in every partition.
    amount = "" if i % 7 == 0 else "%d.5" % (i % 9)
    code = "" if i % 11 == 0 else ("late" if i >= 850 else "k%d" % (i % 4))
    when = "" if i % 13 == 0 else "2021-%02d-%02d %02d:00:00" % (1 + i % 3, 1 + i % 28, i % 24)
    txt = "a-b-c" if i == 880 else ("x-y" if i % 5 else "")
    late_gap = "" if i == 870 else str(i)
    return "%d,%s,%s,%s,%s,%s,%s" % (i, amount, code, when, txt, "True" if i % 3 else "False",
                                     late_gap)


CSV = "id,amount,code,when,txt,flag,n\n" + "\n".join(row(i) for i in range(900)) + "\n"
SMALL = pd.DataFrame({"code": ["k1", "late", "k9", None],
                      "label": ["one", "last", "nine", "none"]})
FRAMES = {"inmem-small": SMALL}
DATED = step("CHANGE_COLUMN_TYPE", COLUMN_NAME="when", COLUMN_TYPE="Date Time")


def time_sample(method, freq, col="amount"):
    return step("TIME_SAMPLE", TIME_SAMPLE_DATE_COL="when", TIME_SAMPLE_SUMMARY_COL=col,
                TIME_SAMPLE_AGG_METHOD=method, TIME_SAMPLE_FREQUENCY=freq)


def join(how):
    return step("JOIN", CONN_CONF={"conn_type": "IN_MEMORY", "frame": "inmem-small"},
                JOIN_TECHNIQUE=how, LEFT_KEY_COLUMN_NAME="code", RIGHT_KEY_COLUMN_NAME="code")


def fill(technique, columns=(), value=None):
    p = dict(HANDLE_MISSING_TECHNIQUE=technique, COLUMN_LIST=list(columns))
    if value is not None:
        p["HANDLE_MISSING_CUSTOM_VALUE"] = value
    return step("HANDLE_MISSING", **p)


def cases(tmp, server_url):
    """step type -> [(label, steps)]: each type's steps are written here, not taken from it."""
    model_conf = os.path.join(HOME.name, "models", "fare", "v1", "model.json")
    return {
        "LOAD": [("the worksheet's load is not run again",
                  [step("LOAD", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": "/nowhere"})])],
        "SAVE": [("written whole", [step("SAVE", CONN_CONF={
            "conn_type": "LOCAL_FILE", "file_path": os.path.join(tmp, "saved.csv")})])],
        "SORT": [("text descending", [step("SORT", COLUMN_LIST=["code", "id"],
                                           ASCENDING_LIST=[False, True])])],
        "RUN_FILTER": [("row by row", [step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > 4")]),
                       ("against a whole column's mean", [
                           step("RUN_FILTER", FILTER_EXPRESSION="col[amount] > MEAN(col[amount])")])],
        "RUN_FORMULA": [("row by row", [step("RUN_FORMULA", NEW_COLUMN_NAME="double",
                                             FORMULA_EXPRESSION="col[amount] * 2")]),
                        ("a whole column's mean", [step("RUN_FORMULA", NEW_COLUMN_NAME="m",
                                                        FORMULA_EXPRESSION="MEAN(col[amount])")])],
        "DELETE_COLUMNS": [("two", [step("DELETE_COLUMNS", COLUMN_LIST=["txt", "flag"])])],
        "RENAME_COLUMN": [("one", [step("RENAME_COLUMN", FROM_COLUMN_NAME="code",
                                        TO_COLUMN_NAME="kind")])],
        "RENAME_COLUMNS": [("two", [step("RENAME_COLUMNS",
                                         COLUMNS_DICT={"id": "key", "txt": "text"})])],
        "CHANGE_COLUMN_TYPE": [("text dates to dates", [DATED]),
                               ("numbers to text", [step("CHANGE_COLUMN_TYPE", COLUMN_NAME="amount",
                                                         COLUMN_TYPE="Text")]),
                               ("a gap in the last partition only, to integers", [
                                   step("CHANGE_COLUMN_TYPE", COLUMN_NAME="n",
                                        COLUMN_TYPE="Integer")]),
                               ("fractions to integers", [
                                   step("CHANGE_COLUMN_TYPE", COLUMN_NAME="amount",
                                        COLUMN_TYPE="Integer")]),
                               ("integers that are no dates", [
                                   step("CHANGE_COLUMN_TYPE", COLUMN_NAME="n",
                                        COLUMN_TYPE="Date Time")])],
        "ONE_HOT": [("a value only the last partition holds",
                     [step("ONE_HOT", COLUMN_NAME="code", COLUMN_PREFIX="c")])],
        "CATEGORICAL_MAP": [("codes over every partition's values",
                             [step("CATEGORICAL_MAP", COLUMN_NAME="code", COLUMN_SUFFIX="_n")])],
        "SPLIT_COLUMN": [("the widest value in the last partition",
                          [step("SPLIT_COLUMN", COLUMN_NAME="txt", SPLIT_USING="-",
                                NUMBER_OF_SPLITS=-1)]),
                         ("at most one split", [step("SPLIT_COLUMN", COLUMN_NAME="txt",
                                                     SPLIT_USING="-", NUMBER_OF_SPLITS=1)])],
        "UPDATE_VALUES": [("a text", [step("UPDATE_VALUES", COLUMN_NAME="code", OLD_VALUE="k1",
                                           NEW_VALUE="one")])],
        "HANDLE_MISSING": [("rows dropped", [fill("delete", ["amount"])]),
                           ("mean of every number column", [fill("average")]),
                           ("minimum", [fill("minimum", ["amount"])]),
                           ("maximum", [fill("maximum", ["amount", "id"])]),
                           ("a given text", [fill("custom", ["code"], "none")]),
                           ("a given date", [DATED, fill("custom", ["when"], "2020-05-05")]),
                           ("curve through the neighbours", [fill("polynomial", ["amount"])])],
        "NODE_HANDLE_MISSING_INFER": [("from the other numbers", [
            step("NODE_HANDLE_MISSING_INFER", COLUMN_LIST=["id", "amount"])])],
        "GROUP_BY": [("sums", [step("GROUP_BY", COLUMN_LIST=["code"],
                                    GROUP_BY_AGG_DICT=[["amount", ["sum", "count"]]])]),
                     ("distinct counts and medians over gaps in two keys", [
                         step("GROUP_BY", COLUMN_LIST=["code", "flag"],
                              GROUP_BY_AGG_DICT=[["amount", ["nunique", "median", "first"]],
                                                 ["id", ["last", "median"]]])])],
        "TIME_SAMPLE": [("sums by day", [DATED, time_sample("sum", "D")]),
                        ("medians by week", [DATED, time_sample("median", "W")]),
                        ("spreads every six hours", [DATED, time_sample("std", "6H")]),
                        ("variances of integers by month", [DATED, time_sample("var", "MS",
                                                                               "id")]),
                        ("medians by month's end", [DATED, time_sample("median", "M")])],
        "JOIN": [("inner", [join("inner")]), ("left", [join("left")])],
        "RUN_CODE": [("user code", [step("RUN_CODE", CODE_BLOCK=b64(
            "def f(df):\n    df['r'] = df['amount'].rank()\n    return df.tail(50)\n"))])],
        "RUN_SQL": [("a query", [step("RUN_SQL", TABLE_NAME="t", CODE_BLOCK=b64(
            "select code, count(*) as n, max(amount) as top from t group by code"))])],
        "NODE_MODEL_BUILD": [("a job, not a step",
                              [step("NODE_MODEL_BUILD", MODEL_CONF={"model_name": "m"})])],
        "NODE_PREDICT": [("a model of this Worker", [
            step("NODE_PREDICT", MODEL_CONF_FILE=model_conf, COLUMN_LIST=["id", "amount"],
                 NEW_COLUMN_NAME="p", MODEL_COLUMN_LIST=["distance", "size"])])],
        "PREDICT_API": [("a service in batches", [
            step("PREDICT_API", PREDICT_API_URL=server_url, PREDICT_API_MODEL_ID="m",
                 PREDICT_API_TOKEN=TOKEN, PREDICT_API_BATCH_SIZE=64, COLUMN_LIST=["amount"],
                 NEW_COLUMN_NAME="pred")])],
    }


class _Service(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if self.headers.get("Authorization") != "Bearer " + TOKEN:
            self.send_response(401)
            self.end_headers()
            return
        data = json.dumps({"predictions": [(r["amount"] or 0) * 3 for r in body["records"]]})
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data.encode())

    def log_message(self, *args):
        pass


class DaskStepsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.tmp.name, "data.csv")
        with open(cls.path, "w") as f:
            f.write(CSV)
        cls.frame, _ = sources.read_file(cls.path, "ALL", None)
        cls.server = http.server.HTTPServer(("127.0.0.1", 0), _Service)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        # A regression model built by the Worker's own builder, in its models folder.
        folder = os.path.join(HOME.name, "models", "fare", "v1")
        os.makedirs(folder)
        train = pd.DataFrame({"distance": [float(i % 7) for i in range(40)],
                              "size": [float(i % 5) for i in range(40)],
                              "fare": [2.0 * (i % 7) + (i % 5) for i in range(40)]})
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model_builder.build(train, {"model_name": "fare", "problem_type": "REGRESSION",
                                        "target": "fare", "limit_to_models": ["lr"]},
                                folder, os.path.join(folder, "build.log"))

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.tmp.cleanup()

    def setUp(self):
        meta = de.load("ws", self.path, block=BLOCK)
        self.assertGreaterEqual(meta["partitions"], 3)
        self.addCleanup(de.drop, "ws")

    def pandas_run(self, steps):
        out, results = steprun.run_step_list(self.frame.copy(), steps, FRAMES)
        failed = [r for r in results if not r["ok"]]
        return out, (failed[0]["error"] if failed else None)

    def test_every_step_type_gives_the_pandas_engine_frame(self):
        url = "http://127.0.0.1:%d/predict" % self.server.server_port
        table = cases(self.tmp.name, url)
        for kind in steptypes.names():
            with self.subTest(kind):
                self.assertIn(kind, table, "no case runs %s on both engines" % kind)
            for label, steps in table.get(kind, []):
                with self.subTest(kind=kind, case=label):
                    want, error = self.pandas_run(steps)
                    if error is not None:
                        # A step the pandas engine refuses is refused here too, in its words.
                        with self.assertRaises(de.DaskStepError) as cm:
                            de.run_steps("ws", steps, reset_steps=True, frames=FRAMES)
                        self.assertIn(error, str(cm.exception))
                        continue
                    saved = os.path.join(self.tmp.name, "saved.csv")
                    pandas_file = open(saved).read() if os.path.exists(saved) else None
                    got, rows = de.run_steps("ws", steps, reset_steps=True, size=10 ** 6,
                                             frames=FRAMES)
                    self.assertEqual(rows, len(want))
                    pd.testing.assert_frame_equal(got, want, check_exact=True)
                    if kind == "SAVE":
                        self.assertEqual(open(saved).read(), pandas_file)

    def test_a_whole_frame_step_that_cannot_fit_is_refused_and_keeps_the_worksheet(self):
        kept, rows = de.run_steps("ws", [step("RUN_FILTER", FILTER_EXPRESSION="col[id] > 100")],
                                  reset_steps=True, size=10 ** 6)
        code = step("RUN_CODE", CODE_BLOCK=b64("df = df.head(3)"))
        old = os.environ.get(sources.MEMORY_LIMIT_VARIABLE)
        os.environ[sources.MEMORY_LIMIT_VARIABLE] = "20000"
        try:
            with self.assertRaises(de.DaskStepError) as cm:
                de.run_steps("ws", [code])
        finally:
            if old is None:
                os.environ.pop(sources.MEMORY_LIMIT_VARIABLE)
            else:
                os.environ[sources.MEMORY_LIMIT_VARIABLE] = old
        text = str(cm.exception)
        self.assertRegex(text, r"^The step RUN_CODE needs the whole frame at once, about "
                               r"[0-9.]+ KB, and the Worker has 19.5 KB of memory free for it, "
                               r"so it cannot run on the Dask engine until filters or deleted "
                               r"columns make the frame smaller\.$")
        self.assertEqual(de.row_count("ws"), rows)
        pd.testing.assert_frame_equal(de.compute_all("ws"), kept, check_exact=True)
        # With the memory it needs, the same step runs.
        want, results = steprun.run_step_list(kept, [code])
        self.assertTrue(results[0]["ok"], results)
        got, n = de.run_steps("ws", [code], size=10)
        self.assertEqual(n, 3)
        pd.testing.assert_frame_equal(got, want, check_exact=True)


if __name__ == "__main__":
    unittest.main()
