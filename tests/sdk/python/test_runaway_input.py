# SPDX-License-Identifier: GPL-3.0-or-later
"""Hostile filters, formulas and SQL: each ends with a sentence or a result, never a hang, a
raw MemoryError or RecursionError; the prediction step keeps its token on its own origin."""
import faulthandler
import http.server
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import unittest
from unittest import mock

import pandas as pd

from stepcase import StepCase, b64, frame, run_exported, step
from quorvancore import exprlang, runtime

# A case that runs away kills the suite with a stack dump instead of hanging it. The bound is
# the process's CPU time, which a busy machine does not stretch; the wall clock only backs it.
CASE_BOUND_SECONDS = 10
CASE_WALL_SECONDS = 120


def _ran_away(signum, frame):
    # the real stream: the engine replaces sys.stderr with a capture proxy
    sys.__stderr__.write("A case used more than %d s of CPU time\n" % CASE_BOUND_SECONDS)
    faulthandler.dump_traceback(file=sys.__stderr__)
    os._exit(1)


class Bounded:
    def __enter__(self):
        self._before = signal.signal(signal.SIGPROF, _ran_away)
        signal.setitimer(signal.ITIMER_PROF, CASE_BOUND_SECONDS)
        faulthandler.dump_traceback_later(CASE_WALL_SECONDS, exit=True, file=sys.__stderr__)

    def __exit__(self, *exc):
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, self._before)
        faulthandler.cancel_dump_traceback_later()


def _text_frame():
    return pd.DataFrame({"a": [1, 2, 3], "t": ["ab", "cd", "ef"], "n": ["1", "2", "3"]})


class TestRunawayExpressions(unittest.TestCase):
    def test_formulas(self):
        nested = "col[t]"
        for _ in range(12):
            nested = "REPLACE(%s, '', 'xxxxxxxxxx')" % nested
        cases = [
            # (label, formula, None for a result or the fragment of the refusal)
            ("huge power", "POWER(10, 1000000000)", "too large"),
            ("huge power of a column", "POWER(col[a], 100000000000)", None),
            ("large exact power", "POWER(3, 30)", None),
            ("text repeated a billion times", "'ab' * 1000000000", "needs numbers"),
            ("column text repeated", "col[t] * 1000000000", "needs numbers"),
            ("text formatted with a huge width", "'%1000000000d' % 5", "needs numbers"),
            ("numbers held as text still multiply", "col[n] * 2", None),
            ("date format with a huge width", "TO_DATE(col[t], '%1000000000Y')", "without widths"),
            ("replacements growing geometrically", nested, "longer than"),
            ("100,000 additions", "+".join(["1"] * 100000), "too long"),
            ("9,000 additions", "+".join(["1"] * 9000), "nested too deeply"),
            ("20,000 and terms", " and ".join(["col[a] > 0"] * 20000), "too long"),
            ("15,000 and terms", " and ".join(["1"] * 15000), "operators"),
            ("1,000 and terms", " and ".join(["col[a] > 0"] * 1000), None),
            ("300 parentheses", "(" * 300 + "1" + ")" * 300, "300 levels deep"),
            ("integer beyond 64 bits", "99999999999999999999 * 99999999999999999999", None),
            ("a plain percent sign in a date format", "TO_DATE('2021%', '%Y%%')", None),
            ("texts joined beyond the cell bound",
             "CONCAT(%s)" % ", ".join(["col[big]"] * 60), "more text than a formula may build"),
            ("a long sum is one level", " + ".join(["col[a]"] * 500), None),
        ]
        df = _text_frame()
        df["big"] = "x" * 2_000_000
        for label, text, refusal in cases:
            with self.subTest(label), Bounded():
                if refusal is None:
                    exprlang.instant_eval(text, df, 0)
                    continue
                with self.assertRaises(Exception) as cm:
                    exprlang.instant_eval(text, df, 0)
                self.assertNotIsInstance(cm.exception, (MemoryError, RecursionError, SyntaxError))
                self.assertIn(refusal, str(cm.exception))
                self.assertNotIn("too many nested parentheses", str(cm.exception))

    def test_long_or_chain_filters_rows(self):
        df = _text_frame()
        text = " or ".join(["col[a] == %d" % i for i in range(2, 1500)])
        mask = exprlang.compile_filter(text, list(df.columns)).evaluate(df)
        self.assertEqual(mask.tolist(), [False, True, True])


class TestRunawaySteps(StepCase):
    """The same refusals through a step run and through the exported script."""

    def test_filter_formula_and_time_sample_steps(self):
        df = frame()
        self.check_cases([
            ("and chain too long", df, step("RUN_FILTER", FILTER_EXPRESSION=" and ".join(
                ["col[id] > 0"] * 20000)), "too long"),
            ("huge power", df, step("RUN_FORMULA", NEW_COLUMN_NAME="p",
                                    FORMULA_EXPRESSION="POWER(10, 1000000000)"), "too large"),
            ("text repeated", df, step("RUN_FORMULA", NEW_COLUMN_NAME="p",
                                       FORMULA_EXPRESSION="col[city] * 1000000000"),
             "needs numbers"),
            ("time sample into billions of periods", df, step(
                "TIME_SAMPLE", TIME_SAMPLE_DATE_COL="when", TIME_SAMPLE_SUMMARY_COL="price",
                TIME_SAMPLE_AGG_METHOD="sum", TIME_SAMPLE_FREQUENCY="S"), "periods; at most"),
            ("bounded power", df, step("RUN_FORMULA", NEW_COLUMN_NAME="p",
                                       FORMULA_EXPRESSION="POWER(col[id], 2)"),
             lambda out: self.assertEqual(out["p"].tolist(), [1, 4, 9, 16])),
        ])

    def test_sql_steps(self):
        def sql(text):
            return step("RUN_SQL", CODE_BLOCK=b64(text), TABLE_NAME="t")

        df = frame()
        recursive = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
        with mock.patch.dict(os.environ, {"QVN_SQL_SECONDS": "1",
                                          "QVN_ENGINE_MEMORY_LIMIT": str(64 << 20)}):
            cases = [
                ("zeroblob of 900 MB", sql("SELECT zeroblob(900000000) AS z"), "longer than"),
                ("printf width 900,000,000", sql("SELECT printf('%900000000d', id) AS p FROM t"),
                 "longer than"),
                ("DROP", sql("DROP TABLE t"), "DROP TABLE is not allowed"),
                ("DELETE", sql("DELETE FROM t"), "DELETE statement is not allowed"),
                ("endless query", sql(recursive + "SELECT count(*) FROM c"), "longer than 1 "),
                ("result larger than memory",
                 sql(recursive + "SELECT zeroblob(4000000) AS z FROM c LIMIT 1000"), "memory"),
                ("printf within bounds", sql("SELECT printf('%5d', id) AS p FROM t"),
                 lambda out: self.assertEqual(out["p"].tolist()[0], "    1")),
            ]
            for label, st, check in cases:
                with self.subTest(label), Bounded():
                    if isinstance(check, str):
                        message = self.apply_error(df, st)
                        self.assertIn(check, message)
                        self.assertNotIn("NoneType", message)
                    else:
                        check(self.apply(df, st))

    def test_a_wide_result_is_refused_before_it_fills_the_memory(self):
        # In a child of its own, so the peak resident size is this query's alone.
        child = textwrap.dedent("""
            import os, resource, sys
            sys.path.insert(0, %r)
            from stepcase import b64, frame, step
            from quorvancore import steprun
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            sql = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                   "SELECT zeroblob(4000000) AS z FROM c LIMIT 1000")
            out, res = steprun.run_step_list(frame(), [step("RUN_SQL", CODE_BLOCK=b64(sql),
                                                            TABLE_NAME="t")])
            grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
            print(res[-1].get("error"))
            print(grown // 1024)
        """) % os.path.dirname(os.path.abspath(__file__))
        env = dict(os.environ, QVN_ENGINE_MEMORY_LIMIT=str(64 << 20), QVN_SQL_SECONDS="30")
        done = subprocess.run([sys.executable, "-c", child], env=env, capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        error, grown_mb = done.stdout.strip().splitlines()[-2:]
        self.assertIn("needs more memory", error)
        # a budget of 32 MB: the refusal comes within a few budgets, not after gigabytes
        self.assertLess(int(grown_mb), 4 * 32, done.stdout)


class _Service(http.server.BaseHTTPRequestHandler):
    """Answers predictions, or redirects to where the server's `redirect` says."""

    def log_message(self, *args):
        pass

    def _answer(self):
        server = self.server
        server.seen.append((self.command, self.path, self.headers.get("Authorization")))
        if server.redirect and self.path == "/predict":
            self.send_response(server.redirect[0])
            self.send_header("Location", server.redirect[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = json.dumps({"predictions": [1] * server.rows}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self._answer()

    def do_GET(self):
        self._answer()


def _serve(rows, redirect=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Service)
    server.seen, server.rows, server.redirect = [], rows, redirect
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def _stop(server):
    server.shutdown()
    server.server_close()


class TestPredictionRedirects(unittest.TestCase):
    def test_token_stays_on_its_origin(self):
        df = pd.DataFrame({"x": [1.0, 2.0]})
        other = _serve(2)
        self.addCleanup(_stop, other)
        other_url = "http://127.0.0.1:%d/elsewhere" % other.server_address[1]
        for code in (302, 303):
            with self.subTest("redirect %d to another origin" % code):
                service = _serve(2, (code, other_url))
                self.addCleanup(_stop, service)
                url = "http://127.0.0.1:%d/predict" % service.server_address[1]
                for run in (runtime.qv_predict_api, self._exported):
                    with self.assertRaises(runtime.QvStepError) as cm:
                        run(df, url, "m", "secret-token", 10)
                    self.assertIn("another address", str(cm.exception))
                    self.assertNotIn("secret-token", str(cm.exception))
                self.assertEqual(other.seen, [])
        with self.subTest("redirect within the service"):
            service = _serve(2)
            self.addCleanup(_stop, service)
            port = service.server_address[1]
            service.redirect = (302, "http://127.0.0.1:%d/moved" % port)
            out = runtime.qv_predict_api(df, "http://127.0.0.1:%d/predict" % port, "m",
                                         "secret-token", 10)
            self.assertEqual(out["prediction"].tolist(), [1, 1])
            self.assertEqual([s[2] for s in service.seen], ["Bearer secret-token"] * 2)

    @staticmethod
    def _exported(df, url, model_id, token, batch):
        st = step("PREDICT_API", PREDICT_API_URL=url, PREDICT_API_MODEL_ID=model_id,
                  PREDICT_API_BATCH_SIZE=batch)
        with mock.patch.dict(os.environ, {"QVN_SECRET_PREDICT_API_TOKEN": token}):
            try:
                return run_exported(df, [st])
            except Exception as e:  # the script's own copy of the helpers raises its own class
                if type(e).__name__ == "QvStepError":
                    raise runtime.QvStepError(str(e)) from None
                raise


if __name__ == "__main__":
    unittest.main()
