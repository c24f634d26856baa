# SPDX-License-Identifier: GPL-3.0-or-later
"""The extras of code generated on a worker: the region login kept in the worker's secret
file and read back by id, the settings lines every generated file holds, and the workflow file
that runs the worksheets in flow order."""

import base64
import itertools
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from quorvancore import export, sources, steprun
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


class SettingsPlacementTest(unittest.TestCase):
    """The settings lines go below the shebang and the docstring, which Python reads only at
    the very top, and the generated file runs as written with Debian's python3."""

    SETTINGS = wh.code_header(PARAMS)

    def test_the_shebang_and_the_docstring_stay_first(self):
        cases = [
            # label, text, first line, docstring
            ("shebang and docstring", '#!/usr/bin/env python3\n"""Sales.\n\nMore."""\nx = 1\n',
             "#!/usr/bin/env python3", "Sales.\n\nMore."),
            ("docstring only", "'''Sales.'''\nx = 1\n", "'''Sales.'''", "Sales."),
            ("shebang only", "#!/usr/bin/env python3\nx = 1\n", "#!/usr/bin/env python3", None),
            ("a first string that is no docstring", '"a" + "b"\nx = 1\n', None, None),
        ]
        for label, text, first, doc in cases:
            with self.subTest(label):
                placed = export.with_settings(text, self.SETTINGS)
                if first is not None:
                    self.assertEqual(placed.splitlines()[0], first)
                scope = {}
                exec(compile(placed, "placed", "exec"), scope)  # noqa: S102 (our own output)
                self.assertEqual(scope.get("__doc__"), doc)
                self.assertEqual(scope["QVN_HOST_URL"], PARAMS["host_url"])
                self.assertEqual(scope["x"], 1)

    def test_the_generated_file_runs_as_written(self):
        with tempfile.TemporaryDirectory() as d:
            paths = {}
            for name, rows in (("co2", "1,Mauna Loa,415.2\n2,Cape Grim,\n3,Zeppelin,411.75\n"),
                               ("other", "5,Izaña,409.5\n1,Mauna Loa,420.25\n")):
                paths[name] = os.path.join(d, name + ".csv")
                with open(paths[name], "w", encoding="utf-8") as f:
                    f.write("id,station,co2\n" + rows)
            steps = [
                {"step_type": "LOAD", "step_params": {"CONN_CONF": {
                    "conn_type": "WORKER_FILE", "file_path": paths["co2"]}}},
                {"step_type": "SORT", "step_params": {"COLUMN_LIST": ["co2"],
                                                      "ASCENDING_LIST": [False]}},
                {"step_type": "RUN_FORMULA", "step_params": {
                    "NEW_COLUMN_NAME": "double", "FORMULA_EXPRESSION": "col[co2] * 2"}},
            ]
            original = steprun.run_step(None, steps[0])
            code = export.export_code(steps, ws_name="co2", original_df=original)
            script = os.path.join(d, "co2.py")
            with open(script, "w", encoding="utf-8") as f:
                f.write(export.with_settings(code, self.SETTINGS))
            env = {"PATH": "/usr/bin:/bin", "HOME": d}

            def run(*args):
                return subprocess.run(["/usr/bin/python3", script, *args], env=env, cwd=d,
                                      capture_output=True, text=True, timeout=120)

            helped = run("--help")
            self.assertEqual(helped.returncode, 0, helped.stderr)
            self.assertIn("Data preparation of worksheet co2", helped.stdout)
            writers = {"csv": sources.write_csv, "json": sources.write_json}
            for (name, path), (kind, write) in itertools.product(paths.items(), writers.items()):
                with self.subTest(name=name, kind=kind):
                    # what the worksheet's export writes of these steps on that file
                    df, _meta = sources.read_file(path, None, None)
                    frame, results = steprun.run_step_list(df, steps)
                    self.assertTrue(all(r["ok"] for r in results), results)
                    expected = os.path.join(d, "%s-worksheet.%s" % (name, kind))
                    write(frame, expected)
                    got = os.path.join(d, "%s-code.%s" % (name, kind))
                    ran = run(path, "-o", got)
                    self.assertEqual(ran.returncode, 0, ran.stderr)
                    with open(got, "rb") as a, open(expected, "rb") as b:
                        self.assertEqual(a.read(), b.read())


def hostile_labels(marker):
    """Outside texts of each hostile kind; any of them run as code would create `marker`."""
    run = "__import__('pathlib').Path(%r).touch()" % marker
    return [
        ("single quote", "x'];%s;#" % run),
        ("double quote", 'x"];%s;#' % run),
        ("backslashes", "C:\\new\\"),
        ("line feed", "a\n%s\n#" % run),
        ("carriage return", "a\r%s\r#" % run),
        ("nul", "a\x00b"),
        ("hash", "n # %s" % run),
        ("triple quotes", '"""\n%s\n"""' % run),
        ("braces", "{0}{}{df}{%s}" % run),
        ("script end", "</script><script>%s</script>" % run),
        ("very long", "w" * 5000 + "'];" + run),
    ]


class OutsideTextTest(unittest.TestCase):
    """Column labels, snippet parameters, worksheet, file and workflow names are outside text:
    the exported script and the workflow file hold them as data, and running them runs none."""

    CODE = "def scale(df, column_name):\n    df[column_name] = df[column_name] * 2\n    return df\n"

    def test_exported_code_holds_the_labels_as_data(self):
        with tempfile.TemporaryDirectory() as d:
            marker = os.path.join(d, "ran")
            for kind, label in hostile_labels(marker):
                with self.subTest(kind):
                    steps = [
                        {"step_type": "RENAME_COLUMN", "step_params": {
                            "FROM_COLUMN_NAME": label, "TO_COLUMN_NAME": label + "!"}},
                        {"step_type": "RUN_CODE", "step_params": {
                            "SNIPPET_PATH": "user:" + label.replace("\x00", "") + ".py",
                            "CODE_BLOCK": base64.b64encode(self.CODE.encode()).decode(),
                            "SNIPPET_PARAMS": {"column_name": label + "!"}}},
                    ]
                    code = export.export_code(steps, ws_name=label.replace("\x00", ""))
                    script = os.path.join(d, "sheet.py")
                    with open(script, "w", encoding="utf-8") as f:
                        f.write(code)
                    probe = ("import json, runpy, sys, pandas as pd\n"
                             "label = json.loads(sys.stdin.read())\n"
                             "m = runpy.run_path(%r)\n"
                             "out = m['run'](pd.DataFrame({label: [1, 2]}))\n"
                             "print(json.dumps([list(out.columns), out.iloc[:, 0].tolist()]))\n"
                             % script)
                    ran = subprocess.run(["/usr/bin/python3", "-c", probe], input=json.dumps(label),
                                         capture_output=True, text=True, timeout=120,
                                         env={"PATH": "/usr/bin:/bin", "HOME": d})
                    self.assertEqual(ran.returncode, 0, ran.stderr[-2000:])
                    self.assertFalse(os.path.exists(marker))
                    self.assertEqual(json.loads(ran.stdout), [[label + "!"], [2, 4]])

    def test_workflow_file_holds_the_names_as_data(self):
        with tempfile.TemporaryDirectory() as d:
            marker = os.path.join(d, "ran")
            for kind, text in hostile_labels(marker):
                with self.subTest(kind):
                    header = wh.code_header(dict(PARAMS, host_url=text, worker_image=text))
                    code = wh.workflow_code("sales", "a", ["a"], None, text, header)
                    scope = {}
                    exec(compile(code, "workflow", "exec"), scope)  # noqa: S102 (our own output)
                    self.assertFalse(os.path.exists(marker))
                    self.assertEqual(scope["SCHEDULE_INTERVAL"], text)
                    self.assertEqual(scope["QVN_HOST_URL"], text)
                    self.assertEqual(scope["QVN_WORKER_IMAGE"], text)
                    self.assertEqual(scope["TASKS"], ["a"])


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
