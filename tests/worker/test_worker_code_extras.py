# SPDX-License-Identifier: GPL-3.0-or-later
"""The extras of code generated on a worker: the region login kept in the worker's secret
file and read back by id, and the workflow file that runs the worksheets in flow order."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from quorvancore import worker_handlers as wh

PARAMS = {"host_url": "http://127.0.0.1:8470", "worker_size": "small", "worker_image": "img:1",
          "email": "ann@example.org", "refresh_token": "rt-SECRET-0123456789"}


class CloudLoginTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.home = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def extras(self, save, params=PARAMS, dag_flow=None, names=("a",)):
        return wh.generate_extras(self.home, "sales", list(names), params, "ann",
                                  save, dag_flow, None, None)

    def test_login_is_kept_by_id_and_never_written_into_code(self):
        header, extra = self.extras(True, dag_flow="a")
        path = os.path.join(self.home, ".quorvan", "secrets.json")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        for text in [header] + [t for _, t in extra]:
            self.assertNotIn(PARAMS["refresh_token"], text)
            self.assertNotIn(PARAMS["email"], text)
        # The generated lines themselves read it back, from the worker's own store.
        scope = {}
        with mock.patch.dict(os.environ, {"QVN_WORKER_HOME": self.home}):
            exec(compile(header, "header", "exec"), scope)  # noqa: S102 (our own output)
        self.assertEqual(scope["QVN_CLOUD_LOGIN"],
                         {"email": PARAMS["email"], "refresh_token": PARAMS["refresh_token"]})
        self.assertEqual(scope["QVN_HOST_URL"], PARAMS["host_url"])

    def test_without_the_option_nothing_is_kept(self):
        header, _ = self.extras(False, params=dict(PARAMS, email=None, refresh_token=None))
        self.assertNotIn("QVN_CLOUD_LOGIN", header)
        self.assertFalse(os.path.exists(os.path.join(self.home, ".quorvan", "secrets.json")))

    def test_the_option_without_a_login_is_a_clear_error(self):
        with self.assertRaisesRegex(ValueError, "region login was not sent"):
            self.extras(True, params=dict(PARAMS, refresh_token=None))
        self.assertFalse(os.path.exists(os.path.join(self.home, ".quorvan", "secrets.json")))

    def test_a_bad_flow_keeps_nothing(self):
        with self.assertRaisesRegex(ValueError, "not exported"):
            self.extras(True, dag_flow="a >> b")
        self.assertFalse(os.path.exists(os.path.join(self.home, ".quorvan", "secrets.json")))

    def test_other_secrets_survive_and_a_damaged_file_is_left_alone(self):
        wh.store_secret(self.home, "other", "kept")
        self.extras(True)
        self.assertEqual(wh.read_secret("other", self.home), "kept")
        path = os.path.join(self.home, ".quorvan", "secrets.json")
        with open(path, "w") as f:
            f.write("{not json")
        with self.assertRaisesRegex(ValueError, "secret file is damaged"):
            self.extras(True)
        with open(path) as f:
            self.assertEqual(f.read(), "{not json")
        with self.assertRaises(KeyError):
            wh.read_secret("missing", self.tmp.name + "/nowhere")

    def test_texts_of_the_request_stay_literals(self):
        hostile = dict(PARAMS, host_url='x"\nimport os; os.system("false")\n"')
        header, _ = self.extras(False, params=hostile)
        scope = {}
        exec(compile(header, "header", "exec"), scope)  # noqa: S102
        self.assertEqual(scope["QVN_HOST_URL"], hostile["host_url"])


class FlowTest(unittest.TestCase):
    CASES = [
        # flow, names, tasks in order, upstream
        ("a", ["a"], ["a"], {"a": []}),
        ("a >> b", ["a", "b"], ["a", "b"], {"a": [], "b": ["a"]}),
        ("[a, b] >> c", ["a", "b", "c"], ["a", "b", "c"], {"a": [], "b": [], "c": ["a", "b"]}),
        ("[[x, y] >> a, c] >> d", ["a", "c", "d", "x", "y"], ["x", "y", "c", "a", "d"],
         {"x": [], "y": [], "a": ["x", "y"], "c": [], "d": ["a", "c"]}),
        ("[a >> b, a >> c] >> d", ["a", "b", "c", "d"], ["a", "b", "c", "d"],
         {"a": [], "b": ["a"], "c": ["a"], "d": ["b", "c"]}),
    ]
    BAD = [
        ("", ["a"], "empty"),
        ("a >>", ["a"], "not valid"),
        ("[a, b", ["a", "b"], "not valid"),
        ("a >> zz", ["a"], "not exported: zz"),
        ("__import__('os').system('false')", ["a"], "not valid"),
        ("a >> b >> a", ["a", "b"], "cycle"),
        ("a b", ["a", "b"], "not valid"),
    ]

    def test_flows(self):
        for flow, names, order, upstream in self.CASES:
            with self.subTest(flow=flow):
                self.assertEqual(wh.parse_flow(flow, names), (order, upstream))

    def test_bad_flows_are_refused(self):
        for flow, names, text in self.BAD:
            with self.subTest(flow=flow), self.assertRaisesRegex(ValueError, text):
                wh.parse_flow(flow, names)

    def test_workflow_file_runs_the_modules_in_flow_order(self):
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "log.txt")
            for name in ("a", "b", "c"):
                with open(os.path.join(d, name + ".py"), "w") as f:
                    f.write("open(%r, 'a').write(%r)\n" % (log, name))
            _, extra = wh.generate_extras(d, "flow", ["a", "b", "c"], PARAMS, "ann", False,
                                          "[c, b] >> a", 1700000000.5, "@daily")
            self.assertEqual([n for n, _ in extra], ["flow_workflow.py"])
            path = os.path.join(d, "flow_workflow.py")
            with open(path, "w") as f:
                f.write(extra[0][1])
            subprocess.run([sys.executable, path], check=True, cwd=d,
                           env=dict(os.environ, PYTHONPATH=os.environ.get("PYTHONPATH", "")))
            with open(log) as f:
                self.assertEqual(f.read(), "cba")
            self.assertIn("SCHEDULE_INTERVAL = \"@daily\"", extra[0][1])
            self.assertIn("SCHEDULE_START_DATE_TS = 1700000000.5", extra[0][1])


if __name__ == "__main__":
    unittest.main()
