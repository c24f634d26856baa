# SPDX-License-Identifier: GPL-3.0-or-later
"""Code tests with captured console output, sampling, step dictionaries and ".dp" files."""
import sys
import threading
import unittest

import numpy as np
import pandas as pd
from pandas.testing import assert_frame_equal

from stepcase import b64, frame, step
from quorvancore import console, dataprep, stepdict, usercode


class TestUserCodeRuns(unittest.TestCase):
    def test_console_is_captured_per_call(self):
        df = frame()
        code = "import sys\ndef f(df):\n    print('rows', len(df))\n    print('warn', file=sys.stderr)\n    return df.head(1)\n"
        out, console = dataprep.run_step(df, step("RUN_CODE", CODE_BLOCK=b64(code)))
        self.assertEqual(len(out), 1)
        self.assertEqual(console, "rows 4\nwarn\n")
        out, console = dataprep.run_step(df, step("RUN_SQL", CODE_BLOCK=b64("SELECT id FROM t"), TABLE_NAME="t"))
        self.assertEqual(list(out.columns), ["id"])
        self.assertEqual(console, "")

    def test_two_threads_keep_their_own_output(self):
        df = frame()
        results = {}
        barrier = threading.Barrier(2)

        def work(tag):
            code = ("import time\ndef f(df):\n"
                    "    for i in range(20):\n        print(%r, i)\n        time.sleep(0.001)\n"
                    "    return df\n") % tag
            barrier.wait()
            results[tag] = dataprep.run_step(df, step("RUN_CODE", CODE_BLOCK=b64(code)))[1]

        threads = [threading.Thread(target=work, args=(t,)) for t in ("a", "b")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for tag in ("a", "b"):
            self.assertEqual(results[tag], "".join("%s %d\n" % (tag, i) for i in range(20)))
        # outside a capture, output goes to the real stream again
        self.assertIsInstance(sys.stdout, console._Proxy)
        self.assertIsNone(getattr(console._local, "buf", None))

    def test_failing_code_raises_with_its_own_error(self):
        with self.assertRaisesRegex(NameError, "name 'x' is not defined"):
            dataprep.run_step(frame(), step("RUN_CODE", CODE_BLOCK=b64("def f(df):\n    print('p')\n    return x\n")))
        self.assertIsNone(getattr(console._local, "buf", None))

    def test_which_function_a_code_step_calls(self):
        # (code, the ids the step keeps): the last function the frame alone can call, which for
        # a customised snippet is its test function carrying the entered values
        snippet = "def my_keep(df, n):\n    return df.head(n)\n"
        test = "def qvn_test_snippet(df):\n    return my_keep(df=df, n=2)\n"
        cases = [
            (snippet + "\n\n" + test, [1, 2]),
            (test.replace("my_keep(df=df, n=2)", "df.head(3)") + "\ndef last(df):\n    return df.head(1)\n", [1]),
            ("def f(df, n=3):\n    return df.head(n)\n\n" + test.replace("my_keep(df=df, n=2)", "df.head(2)"), [1, 2, 3]),
        ]
        for code, ids in cases:
            with self.subTest(code=code):
                out, _ = dataprep.run_step(frame(), step("RUN_CODE", CODE_BLOCK=b64(code)))
                self.assertEqual(list(out["id"]), ids)
        with self.assertRaisesRegex(TypeError, "missing 1 required positional argument: 'n'"):
            dataprep.run_step(frame(), step("RUN_CODE", CODE_BLOCK=b64(snippet)))

    def test_user_code_cannot_change_the_input_frame(self):
        df = frame()
        before = df.copy()
        dataprep.run_step(df, step("RUN_CODE", CODE_BLOCK=b64("def f(df):\n    df['id'] = 0\n    return df\n")))
        assert_frame_equal(df, before)


class TestSample(unittest.TestCase):
    def test_sample(self):
        df = pd.DataFrame({"v": range(10)})
        cases = [
            ("TOP", 3, [0, 1, 2]),
            ("BOTTOM", 2, [8, 9]),
            ("ALL", 3, list(range(10))),
            (None, 3, list(range(10))),
            ("TOP", None, list(range(10))),
            ("TOP", 0, []),
            ("TOP", -5, []),
            ("TOP", 50, list(range(10))),
        ]
        for method, size, expected in cases:
            with self.subTest(method=method, size=size):
                self.assertEqual(list(dataprep.sample(df, method, size)["v"]), expected)

    def test_random_is_seeded_and_in_frame_order(self):
        df = pd.DataFrame({"v": range(100)}, index=range(100, 0, -1))
        a = list(dataprep.sample(df, "RANDOM", 10)["v"])
        self.assertEqual(a, list(dataprep.sample(df, "RANDOM", 10)["v"]))
        self.assertEqual(a, sorted(a))
        self.assertEqual(len(set(a)), 10)
        with self.assertRaisesRegex(ValueError, "Unknown sampling method"):
            dataprep.sample(df, "MIDDLE", 3)


class TestStepDicts(unittest.TestCase):
    def test_value_codec_round_trip(self):
        values = [1, 1.0, float("nan"), float("inf"), "x", None, True, [1, "a", 2.5],
                  {"k": [False]}, pd.Timestamp("2021-03-04 05:06:07"),
                  pd.Timestamp("2021-03-04", tz="UTC"), pd.Timestamp("2021-03-04 12:00", tz="Europe/Oslo"),
                  pd.Timedelta(seconds=90),
                  stepdict.FrameRef("inmem-1"), stepdict.SecretRef("s-1")]
        for v in values:
            with self.subTest(repr(v)):
                back = stepdict.decode_value(stepdict.encode_value(v))
                if isinstance(v, float) and np.isnan(v):
                    self.assertTrue(np.isnan(back))
                else:
                    self.assertEqual(back, v)
                    self.assertIs(type(back), type(v))

    def test_step_round_trip_and_refusals(self):
        st = stepdict.Step("JOIN", {"CONN_CONF": {"conn_type": "IN_MEMORY", "ws_uuid": "u", "frame": "inmem-u"},
                                    "JOIN_TECHNIQUE": "left"}, run_on_node=True)
        d = stepdict.step_to_dict(st)
        self.assertEqual(d["step_params"]["CONN_CONF"],
                         {"$conn_conf": {"conn_type": "IN_MEMORY", "ws_uuid": "u", "df": {"$frame": "inmem-u"}}})
        back = stepdict.step_from_dict(d)
        self.assertEqual(back.step_params, st.step_params)
        self.assertTrue(back.run_on_node)
        for bad, message in [({"step_type": "FOO"}, "Unknown step type"),
                             ({"step_type": "SORT", "step_params": {"NOPE": 1}}, "Unknown step parameter"),
                             ({"step_params": {}}, "needs a step_type"),
                             ({"step_type": "SORT", "step_params": {"COLUMN_LIST": {"$f": "x"}}}, "Bad number")]:
            with self.subTest(message):
                with self.assertRaisesRegex(ValueError, message):
                    stepdict.step_from_dict(bad)


class TestStepFiles(unittest.TestCase):
    def test_process_dp_commands(self):
        text = "\n".join([
            dataprep.DP_HEADER,
            'SORT {"COLUMN_LIST": ["a"], "ASCENDING_LIST": [true]}',
            "",
            'RUN_CODE {"CODE_BLOCK": "cHJpbnQoMSk="}',
            'FOO {}',
            'RENAME_COLUMN {"FROM_COLUMN_NAME": "a"}',
            'UPDATE_VALUES {"COLUMN_NAME": "p", "OLD_VALUE": {"$f": 1.0}, "NEW_VALUE": 2}',
            'RUN_FILTER not json',
            'HANDLE_MISSING {"HANDLE_MISSING_TECHNIQUE": "polynomial", "COLUMN_LIST": []}',
            'RUN_FILTER {"FILTER_EXPRESSION": "__import__(\'os\')"}',
            'RUN_SQL {"CODE_BLOCK": "", "TABLE_NAME": "t"}',
            '# a comment',
            'LOAD {}',
        ])
        steps, problems = dataprep.process_dp_commands(text)
        self.assertEqual([s["step_type"] for s in steps], ["SORT", "UPDATE_VALUES"])
        self.assertEqual(steps[1]["step_params"]["OLD_VALUE"], {"$f": 1.0})
        self.assertEqual(problems.splitlines(), [
            "Line 4: RUN_CODE steps are not allowed in step files",
            "Line 5: unknown step type FOO",
            "Line 6: missing parameter TO_COLUMN_NAME",
            "Line 8: not valid JSON",
            "Line 9: polynomial interpolation is not allowed in step files",
            "Line 10: Unsupported function: __import__",
            "Line 11: RUN_SQL steps are not allowed in step files",
            "Line 13: LOAD steps are not allowed in step files",
        ])

    def test_write_and_read_back(self):
        steps = [step("RENAME_COLUMNS", COLUMNS_DICT={"a": "b"}),
                 step("UPDATE_VALUES", COLUMN_NAME="p", OLD_VALUE=1.0, NEW_VALUE="x")]
        text = dataprep.steps_to_dp(steps)
        self.assertTrue(text.startswith(dataprep.DP_HEADER + "\n"))
        back, problems = dataprep.process_dp_commands(text)
        self.assertEqual(problems, "")
        self.assertEqual([stepdict.step_from_dict(d).step_params for d in back],
                         [s["step_params"] for s in steps])
        self.assertIsInstance(stepdict.step_from_dict(back[1]).step_params["OLD_VALUE"], float)
        with self.assertRaisesRegex(ValueError, "cannot be written"):
            dataprep.steps_to_dp([step("RUN_CODE", CODE_BLOCK="")])

    def test_duplicate_snippets(self):
        s = lambda path, code: step("RUN_CODE", SNIPPET_PATH=path, CODE_BLOCK=b64(code), SNIPPET_PARAMS={})
        self.assertEqual(dataprep.get_duplicate_snippets(
            [s("user:a.py", "x"), s("user:a.py", "x"), s("user:b.py", "1"), s("user:b.py", "2"),
             s("user:b.py", "3"), step("RUN_CODE", CODE_BLOCK=b64("y"))]), ["user:b.py"])


if __name__ == "__main__":
    unittest.main()
