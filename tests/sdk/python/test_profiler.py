# SPDX-License-Identifier: GPL-3.0-or-later
"""Profiling in a notebook: the report matches the worker's, and the profile tab's hint code
runs as written in a notebook kernel set up as a worker starts its notebooks."""

import html
import os
import tempfile
import unittest

import pandas as pd

import quorvancore
from quorvancore import worker_handlers

PACKAGE_PATH = os.path.dirname(os.path.dirname(os.path.abspath(quorvancore.__file__)))

HINT_CODE = "\n".join([
    "import pandas as pd",
    "from quorvancore import Profiler",
    "df = pd.read_csv('your_file.csv')",
    "Profiler.profile(df)",
])


def frame():
    return pd.DataFrame({"fare": [1.5, 2.5, None, 9.0], "zone <b>": ["n", "s", "n", None]})


class ProfilerReport(unittest.TestCase):
    def test_same_report_as_the_worker_writes(self):
        from quorvancore import Profiler
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "p.html")
            worker_handlers.write_profile(frame(), path, "Profile")
            with open(path, encoding="utf-8") as f:
                expected = f.read()
        report = Profiler.profile(frame())
        self.assertEqual(report.html, expected)
        shown = report._repr_html_()
        self.assertTrue(shown.startswith("<iframe srcdoc="))
        # The page travels escaped: a column name cannot break out of the frame.
        self.assertNotIn("<b>", shown)
        self.assertIn(html.escape(html.escape("zone <b>"), quote=True), shown)

    def test_refuses_what_is_not_a_frame(self):
        from quorvancore import Profiler
        with self.assertRaisesRegex(TypeError, "pandas DataFrame, not list"):
            Profiler.profile([1, 2])

    def test_package_import_stays_lazy(self):
        import subprocess
        import sys
        code = ("import sys, quorvancore\n"
                "assert 'quorvancore.profiler' not in sys.modules\n"
                "from quorvancore import Profiler\n"
                "assert 'quorvancore.profiler' in sys.modules\n")
        subprocess.run([sys.executable, "-c", code], check=True,
                       env=dict(os.environ, PYTHONPATH=PACKAGE_PATH))


class HintInNotebook(unittest.TestCase):
    def test_hint_code_runs_in_a_notebook_kernel(self):
        try:
            from jupyter_client.manager import KernelManager
        except ImportError:  # jupyter-notebook comes with scripts/install-deps
            self.skipTest("jupyter_client is not installed")
        with tempfile.TemporaryDirectory() as d:
            frame().to_csv(os.path.join(d, "your_file.csv"), index=False)
            env = dict(os.environ, PYTHONPATH=PACKAGE_PATH, HOME=d,
                       JUPYTER_RUNTIME_DIR=os.path.join(d, "runtime"))
            # Sockets in the folder, not free ports picked ahead: under load another test took
            # one of those before the kernel bound it, and the kernel died.
            km = KernelManager(kernel_name="python3", transport="ipc",
                               ip=os.path.join(d, "kernel"))
            km.start_kernel(cwd=d, env=env)
            kc = km.client()
            outputs = []
            try:
                kc.start_channels()
                kc.wait_for_ready(timeout=120)
                reply = kc.execute_interactive(HINT_CODE, timeout=120,
                                               output_hook=outputs.append)
            finally:
                kc.stop_channels()
                km.shutdown_kernel(now=True)
        self.assertEqual(reply["content"]["status"], "ok", reply["content"])
        results = [m["content"]["data"] for m in outputs
                   if m["msg_type"] == "execute_result"]
        self.assertEqual(len(results), 1, outputs)
        page = results[0].get("text/html", "")
        self.assertIn("<iframe", page)
        self.assertIn("fare", page)


if __name__ == "__main__":
    unittest.main()
