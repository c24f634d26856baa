# SPDX-License-Identifier: GPL-3.0-or-later
"""Exported code reads a Parquet source under plain python3: through the quorvancore package
where it is importable, else it stops with a sentence naming what it needs."""
import json
import os
import subprocess
import tempfile
import unittest

import numpy as np
import pandas as pd

from quorvancore import export, parquet, runtime, steprun

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(parquet.__file__)))


def step(step_type, **params):
    return {"step_type": step_type, "step_params": params, "run_on_node": False}


class TestExportedCode(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.source = os.path.join(self.tmp.name, "sales.parquet")
        self.df = pd.DataFrame({
            "id": np.array([3, 1, 2], dtype=np.int64),
            "amount": [7.5, np.nan, 1.25],
            "city": ["Oslo", None, "Lima"],
        })
        parquet.write_frame(self.df, self.source)
        self.steps = [
            step("LOAD", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": self.source}),
            step("SORT", COLUMN_LIST=["id"], ASCENDING_LIST=[True]),
        ]

    def run_script(self, with_package, out_name="result.frame.json"):
        text = export.export_code(self.steps, original_df=self.df)
        path = os.path.join(self.tmp.name, "export.py")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)
        out = os.path.join(self.tmp.name, out_name)
        env = {"PATH": "/usr/bin:/bin", "HOME": self.tmp.name}
        if with_package:
            env["PYTHONPATH"] = PACKAGE_DIR
        proc = subprocess.run(["/usr/bin/python3", path, "-o", out], env=env, cwd=self.tmp.name,
                              capture_output=True, text=True, timeout=120)
        return proc, out

    def test_exported_script_reads_through_the_package(self):
        proc, out = self.run_script(with_package=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(out, encoding="utf-8") as fh:
            got = runtime.qv_frame_from_literal(json.load(fh))
        expected = pd.DataFrame({
            "id": np.array([1, 2, 3], dtype=np.int64),
            "amount": [np.nan, 1.25, 7.5],
            "city": [None, "Lima", "Oslo"],
        }, index=[1, 2, 0])
        pd.testing.assert_frame_equal(got, expected, check_exact=True)
        # and the worksheet's own run gives the same frame
        loaded = steprun.run_step(None, self.steps[0])
        ws, _ = steprun.run_step_list(loaded, self.steps[1:])
        pd.testing.assert_frame_equal(ws, expected, check_exact=True)

    def test_exported_script_writes_a_parquet_result(self):
        proc, out = self.run_script(with_package=True, out_name="result.parquet")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # the index is dropped, as the exported CSV drops it
        expected = pd.DataFrame({
            "id": np.array([1, 2, 3], dtype=np.int64),
            "amount": [np.nan, 1.25, 7.5],
            "city": [None, "Lima", "Oslo"],
        })
        got, _ = parquet.read_frame(out)
        pd.testing.assert_frame_equal(got, expected, check_exact=True)

    def test_exported_script_without_the_package_names_what_it_needs(self):
        proc, _ = self.run_script(with_package=False)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("Reading Parquet files needs the quorvancore package", proc.stderr)
        self.assertIn("pyarrow or fastparquet", proc.stderr)


if __name__ == "__main__":
    unittest.main()
