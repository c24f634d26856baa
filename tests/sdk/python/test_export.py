# SPDX-License-Identifier: GPL-3.0-or-later
"""The exported script, run by plain python3 on the source file, gives the worksheet's frame."""
import http.server
import json
import os
import subprocess
import tempfile
import threading
import unittest

import pandas as pd
from pandas.testing import assert_frame_equal

from stepcase import b64, step
from quorvancore import export, runtime, sources, steprun

TOKEN = "tok-3c1e9f"


class _PredictHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        raw = self.rfile.read(int(self.headers["Content-Length"]))
        if self.headers.get("Content-Encoding") == "lz4":
            import lz4.frame
            raw = lz4.frame.decompress(raw)
        body = json.loads(raw)
        if self.headers.get("Authorization") != "Bearer " + TOKEN:
            self.send_response(401)
            self.end_headers()
            return
        preds = [(r["amount"] or 0) * 10 for r in body["records"]]
        data = json.dumps({"predictions": preds}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class TestExportRoundTrip(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.source = os.path.join(self.tmp.name, "sales data.csv")
        with open(self.source, "w", encoding="utf-8", newline="") as fh:
            fh.write("id,name,amount,when,tags,grade\n"
                     "1,Anna,10.5,2021-01-03,a;b,yes\n"
                     "2,Bo,,2021-01-20,b,no\n"
                     "3,Cé,3,2021-02-11,,yes\n"
                     "4,it's,7.25,2021-03-30,a;c,no\n"
                     "5,Eve,1,2021-03-31,c,yes\n")
        self.server = http.server.HTTPServer(("127.0.0.1", 0), _PredictHandler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.url = "http://127.0.0.1:%d/predict" % self.server.server_port

    def worksheet(self, steps, frames=None):
        """Load and run as the worksheet does; None on failure (reported)."""
        original = steprun.run_step(None, steps[0])
        out, results = steprun.run_step_list(original, steps, frames)
        bad = [r for r in results if not r["ok"]]
        self.assertFalse(bad, bad and bad[0]["traceback"])
        return original, out

    def run_script(self, text, *args):
        path = os.path.join(self.tmp.name, "export.py")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)
        out = os.path.join(self.tmp.name, "result.frame.json")
        env = {"PATH": "/usr/bin:/bin", "HOME": self.tmp.name, "QVN_SECRET_PREDICT_API_TOKEN": TOKEN}
        proc = subprocess.run(["/usr/bin/python3", path, *args, "-o", out], env=env, cwd=self.tmp.name,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(out, encoding="utf-8") as fh:
            return runtime.qv_frame_from_literal(json.load(fh))

    def test_every_desktop_step_type(self):
        right = pd.DataFrame({"id": [1, 2, 9], "region": ["north", "south", "west"]})
        frames = {"inmem-r": right}
        load = step("LOAD", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": self.source,
                                       "sampling_method": "TOP", "sample_size": 1000})
        snippet = "def qvn_test_snippet():\n    pass\n\ndef bump(df, column, by=1):\n    df[column] = df[column] + by\n    return df\n"
        steps = [
            load,
            step("SORT", COLUMN_LIST=["amount", "id"], ASCENDING_LIST=[False, True]),
            step("RUN_FILTER", FILTER_EXPRESSION="col[id] != 5 and\ncol[name] != 'nobody'"),
            step("RUN_FORMULA", NEW_COLUMN_NAME="label", FORMULA_EXPRESSION="UPPER(col[name]) + '-' + col[id]"),
            step("HANDLE_MISSING", HANDLE_MISSING_TECHNIQUE="average", COLUMN_LIST=["amount"],
                 HANDLE_MISSING_CUSTOM_VALUE=None),
            step("HANDLE_MISSING", HANDLE_MISSING_TECHNIQUE="custom", COLUMN_LIST=["tags"],
                 HANDLE_MISSING_CUSTOM_VALUE="none"),
            step("CHANGE_COLUMN_TYPE", COLUMN_NAME="when", COLUMN_TYPE="Date Time"),
            step("CHANGE_COLUMN_TYPE", COLUMN_NAME="grade", COLUMN_TYPE="Boolean"),
            step("SPLIT_COLUMN", COLUMN_NAME="tags", SPLIT_USING=";", NUMBER_OF_SPLITS=-1),
            step("ONE_HOT", COLUMN_NAME="tags_1", COLUMN_PREFIX="t"),
            step("CATEGORICAL_MAP", COLUMN_NAME="name", COLUMN_SUFFIX="_code"),
            step("UPDATE_VALUES", COLUMN_NAME="name", OLD_VALUE="Bo", NEW_VALUE="Bob"),
            step("JOIN", CONN_CONF={"conn_type": "IN_MEMORY", "ws_uuid": "r", "frame": "inmem-r"},
                 RIGHT_WS_UUID="r", RIGHT_WS_NAME="Regions", LEFT_KEY_COLUMN_NAME="id",
                 RIGHT_KEY_COLUMN_NAME="id", JOIN_TECHNIQUE="left", JOIN_SUFFIX_FOR_OVERLAP="_r",
                 JOIN_SUMMARY_COLUMN=True),
            step("RUN_CODE", CODE_BLOCK=b64("def twice(df):\n    df['twice'] = df['amount'] * 2\n    return df\n")),
            step("RUN_CODE", SNIPPET_PATH="user:bump.py", CODE_BLOCK=b64(snippet),
                 SNIPPET_PARAMS={"column": "twice", "by": 0.5}),
            step("RUN_SQL", CODE_BLOCK=b64('SELECT * FROM "sales" WHERE amount > 2'), TABLE_NAME="sales"),
            step("PREDICT_API", PREDICT_API_URL=self.url, PREDICT_API_MODEL_ID="m1", PREDICT_API_TOKEN=TOKEN,
                 PREDICT_API_BATCH_SIZE=2, COLUMN_LIST=["amount"], NEW_COLUMN_NAME="pred"),
            step("PREDICT_API", PREDICT_API_URL=self.url, PREDICT_API_MODEL_ID="m1", PREDICT_API_TOKEN=TOKEN,
                 PREDICT_API_BATCH_SIZE=3, COLUMN_LIST=["amount"], NEW_COLUMN_NAME="packed",
                 COMPRESSION_ALGO="lz4"),
            step("DELETE_COLUMNS", COLUMN_LIST=["tags_2"]),
            step("RENAME_COLUMN", FROM_COLUMN_NAME="label", TO_COLUMN_NAME="tag line"),
            step("RENAME_COLUMNS", COLUMNS_DICT={"twice": "double", "pred": "prediction"}),
        ]
        try:
            import sklearn  # noqa: F401
            steps.append(step("NODE_HANDLE_MISSING_INFER", COLUMN_LIST=["amount", "double"]))
        except ImportError:
            pass
        original, ws_df = self.worksheet(steps, frames)
        self.assertGreater(len(ws_df), 1)
        self.assertIn("prediction", ws_df.columns)
        self.assertEqual(list(ws_df["packed"]), list(ws_df["prediction"]))
        text = export.export_code(steps, frames=frames, ws_name="Sales", original_df=original)
        self.assertNotIn(TOKEN, text)           # secrets never stand in exported code
        assert_frame_equal(self.run_script(text), ws_df)

        # the same code grouped and time-sampled, on a file given on the command line
        more = steps[:8] + [
            step("TIME_SAMPLE", TIME_SAMPLE_DATE_COL="when", TIME_SAMPLE_SUMMARY_COL="amount",
                 TIME_SAMPLE_AGG_METHOD="sum", TIME_SAMPLE_FREQUENCY="MS"),
            step("GROUP_BY", COLUMN_LIST=["when"], GROUP_BY_AGG_DICT={"amount": ["sum", "max"]}),
        ]
        original, ws_df = self.worksheet(more)
        text = export.export_code(more, original_df=original)
        copy = os.path.join(self.tmp.name, "copy.csv")
        with open(self.source, encoding="utf-8") as src, open(copy, "w", encoding="utf-8") as dst:
            dst.write(src.read())
        assert_frame_equal(self.run_script(text, copy), ws_df)

    def test_prediction_service_refusal_is_reported(self):
        df = pd.DataFrame({"amount": [1.0, 2.0]})
        bad = step("PREDICT_API", PREDICT_API_URL=self.url, PREDICT_API_MODEL_ID="m1",
                   PREDICT_API_TOKEN="wrong", PREDICT_API_BATCH_SIZE=10)
        out, results = steprun.run_step_list(df, [bad])
        self.assertIs(out, df)
        self.assertFalse(results[0]["ok"])
        self.assertIn("401", results[0]["error"])
        self.assertNotIn("wrong", results[0]["code"])   # the token is read at run time, not written

    def test_source_without_extension_reads_as_the_load_did(self):
        plain = os.path.join(self.tmp.name, "sales")
        with open(self.source, encoding="utf-8") as src, open(plain, "w", encoding="utf-8") as dst:
            dst.write(src.read())
        conf = {"conn_type": "LOCAL_FILE", "file_path": plain}
        loaded, _meta = sources.read_source(conf, "ALL", None)
        steps = [step("LOAD", CONN_CONF=conf), step("DELETE_COLUMNS", COLUMN_LIST=["tags"])]
        ws_df, _results = steprun.run_step_list(loaded, steps)
        text = export.export_code(steps, original_df=loaded)
        assert_frame_equal(self.run_script(text), ws_df)

    def test_save_step_writes_the_result(self):
        target = os.path.join(self.tmp.name, "out.xlsx")
        steps = [step("LOAD", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": self.source}),
                 step("DELETE_COLUMNS", COLUMN_LIST=["tags"])]
        original, ws_df = self.worksheet(steps)
        save = step("SAVE", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": target})
        text = export.export_code(steps, original_df=original, export_data_step=save)
        result = self.run_script(text)
        assert_frame_equal(result, ws_df)
        written = pd.read_excel(target, engine="openpyxl")
        self.assertEqual(list(written.columns), list(ws_df.columns))
        self.assertEqual(len(written), len(ws_df))


class TestExportNamesItsOutput(unittest.TestCase):
    """The script says in one line where its run writes (QVN_OUTPUT), for whoever deploys it."""

    def test_the_output_line(self):
        steps = [step("DELETE_COLUMNS", COLUMN_LIST=["tags"])]
        save = step("SAVE", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": "/tmp/o.csv"})
        cases = [
            ("no export step", None, None, "QVN_OUTPUT = None"),
            ("a file", save, "Local File: /tmp/o.csv",
             'QVN_OUTPUT = "Local File: /tmp/o.csv"'),
            ("a save step among the steps", "among", "Local File: /tmp/o.csv",
             'QVN_OUTPUT = "Local File: /tmp/o.csv"'),
            ("quotes and a line break stay in one line", save, 'a "b"\nc',
             'QVN_OUTPUT = "a \\"b\\"\\nc"'),
        ]
        for name, save_step, text, line in cases:
            with self.subTest(name):
                if save_step == "among":
                    code = export.export_code(steps + [save], output_text=text)
                else:
                    code = export.export_code(steps, export_data_step=save_step, output_text=text)
                found = [l for l in code.splitlines() if l.startswith("QVN_OUTPUT = ")]
                self.assertEqual(found, [line])
                # The line is Python that reads back as the text.
                scope = {}
                exec(line, scope)
                self.assertEqual(scope["QVN_OUTPUT"], text if save_step is not None else None)


class _Unwritable:
    """A cell whose text cannot be made, so a writer fails part way through the file."""
    def __str__(self):
        raise ValueError("this cell cannot be written")

    __repr__ = __str__


class TestFailedWritesLeaveNothing(unittest.TestCase):
    """The writers exported code and the save step use: one that fails leaves no file at the
    target, keeps a file that was there and leaves nothing beside it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        many = list(range(5000))
        self.zoned = pd.DataFrame({"n": [1, 2], "at": pd.to_datetime(
            ["2024-03-01 10:00", "2024-03-02 11:30"]).tz_localize("Europe/Berlin")})
        self.broken = pd.DataFrame({"n": many, "cell": ["x"] * 4999 + [_Unwritable()]})
        # A cell that holds itself: JSON text of it has no end.
        looped = {}
        looped["again"] = looped
        self.looped = pd.DataFrame({"n": many, "cell": ["x"] * 4999 + [looped]})

    def cases(self):
        def target(df):
            return lambda p: runtime.qv_write_target(
                df, {"conn_type": "LOCAL_FILE", "file_path": p})
        return [
            ("workbook with a time-zone column", "out.xlsx", target(self.zoned)),
            ("workbook as a script's output", "out.xlsx",
             lambda p: runtime.qv_write_output(self.zoned, p)),
            ("csv", "out.csv", target(self.broken)),
            ("tsv", "out.tsv", target(self.broken)),
            ("text", "out.txt", target(self.broken)),
            ("json", "out.json", target(self.looped)),
            ("typed copy", "out.frame.json", lambda p: runtime.qv_write_output(self.broken, p)),
        ]

    def test_nothing_at_a_new_target(self):
        for label, name, write in self.cases():
            with self.subTest(label):
                folder = tempfile.mkdtemp(dir=self.tmp.name)
                path = os.path.join(folder, name)
                with self.assertRaises(Exception):
                    write(path)
                self.assertEqual(os.listdir(folder), [])

    def test_an_earlier_file_stays(self):
        for label, name, write in self.cases():
            with self.subTest(label):
                folder = tempfile.mkdtemp(dir=self.tmp.name)
                path = os.path.join(folder, name)
                with open(path, "wb") as fh:
                    fh.write(b"earlier result\n")
                with self.assertRaises(Exception):
                    write(path)
                self.assertEqual(os.listdir(folder), [name])
                with open(path, "rb") as fh:
                    self.assertEqual(fh.read(), b"earlier result\n")

    def test_a_written_file_replaces_the_earlier_one(self):
        mask = os.umask(0o022)
        self.addCleanup(os.umask, mask)
        path = os.path.join(self.tmp.name, "out.csv")
        with open(path, "w") as fh:
            fh.write("old\n")
        runtime.qv_write_target(pd.DataFrame({"a": [1, 2]}),
                                {"conn_type": "LOCAL_FILE", "file_path": path})
        self.assertEqual(os.listdir(self.tmp.name), ["out.csv"])
        with open(path) as fh:
            self.assertEqual(fh.read(), "a\n1\n2\n")
        # Readable as a file the user wrote, not only by its owner as a temporary file is.
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)

    def test_a_missing_folder_is_named_as_asked(self):
        path = os.path.join(self.tmp.name, "nowhere", "out.csv")
        with self.assertRaises(FileNotFoundError) as cm:
            runtime.qv_write_target(pd.DataFrame({"a": [1]}),
                                    {"conn_type": "LOCAL_FILE", "file_path": path})
        self.assertEqual(cm.exception.filename, path)


if __name__ == "__main__":
    unittest.main()
