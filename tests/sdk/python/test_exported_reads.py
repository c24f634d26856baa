# SPDX-License-Identifier: GPL-3.0-or-later
"""Files whose first bytes or lines are easy to misread: the worksheet's load and its steps, and
the exported script run by Debian's python3 on the same file, give the frame pandas itself gives
for the file read as it is meant."""
import json
import os
import subprocess
import tempfile
import unittest

import pandas as pd
from pandas.testing import assert_frame_equal

from stepcase import step
from quorvancore import export, runtime, sources, steprun

MARK = b"\xef\xbb\xbf"
PADDED_NAMES = ["CRIM", "ZN", "INDUS", "CHAS", "NOX", "RM", "AGE", "DIS", "RAD", "TAX",
                "PTRATIO", "B", "LSTAT", "MEDV"]


def padded_count_file():
    # "rows,columns" saved by a spreadsheet: padded with separators to the header's width
    rows = [",".join(str(r * 14 + j) for j in range(14)) for r in range(4)]
    text = "506,13" + "," * 12 + "\n" + ",".join(PADDED_NAMES) + "\n" + "\n".join(rows) + "\n"
    return text.encode("utf-8")


# name, file bytes, the steps after the load, how pandas reads the file as it is meant, the
# pandas steps that give the expected frame
CASES = [
    ("two byte order marks", MARK * 2 + b"name,n\nann,1\nbob,2\n", [],
     dict(encoding="utf-8-sig"), lambda df: df),
    ("a count line padded to the header's width", padded_count_file(), [],
     dict(skiprows=1), lambda df: df),
    ("dates written yyyymmdd as integers", b"id,born\n1,19580329\n2,20001231\n3,19991231\n",
     [step("CHANGE_COLUMN_TYPE", COLUMN_NAME="born", COLUMN_TYPE="Date Time")], {},
     lambda df: df.assign(born=pd.to_datetime(df["born"].astype(str), format="%Y%m%d"))),
    ("dates written yyyymmdd with a gap", b"id,born\n1,19580329\n2,\n3,19991231\n",
     [step("CHANGE_COLUMN_TYPE", COLUMN_NAME="born", COLUMN_TYPE="Date Time")], {},
     lambda df: df.assign(born=pd.to_datetime(df["born"].astype("Int64").astype("string"),
                                              format="%Y%m%d"))),
]


class ExportedReadsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def run_script(self, text):
        path = os.path.join(self.tmp.name, "export.py")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)
        out = os.path.join(self.tmp.name, "result.frame.json")
        proc = subprocess.run(["/usr/bin/python3", path, "-o", out],
                              env={"PATH": "/usr/bin:/bin", "HOME": self.tmp.name},
                              cwd=self.tmp.name, capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(out, encoding="utf-8") as fh:
            return runtime.qv_frame_from_literal(json.load(fh))

    def test_worksheet_script_and_pandas_agree(self):
        for name, data, steps, read_options, expect in CASES:
            with self.subTest(name):
                path = os.path.join(self.tmp.name, "data.csv")
                with open(path, "wb") as fh:
                    fh.write(data)
                expected = expect(pd.read_csv(path, **read_options))
                conf = {"conn_type": "LOCAL_FILE", "file_path": path}
                loaded, _meta = sources.read_source(conf, "ALL", None)
                all_steps = [step("LOAD", CONN_CONF=conf)] + steps
                ws_df, results = steprun.run_step_list(loaded, all_steps)
                self.assertTrue(all(r["ok"] for r in results), results)
                assert_frame_equal(ws_df, expected)
                text = export.export_code(all_steps, original_df=loaded)
                assert_frame_equal(self.run_script(text), expected)


if __name__ == "__main__":
    unittest.main()
