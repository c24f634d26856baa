# SPDX-License-Identifier: GPL-3.0-or-later
"""A step dict marked held is never run by the engine, whoever sends it; exporting it runs
nothing and says it was held."""
import json
import os
import tempfile
import unittest

import pandas as pd

from stepcase import b64, step
from quorvancore import export, stepgen, steprun


class TestHeldSteps(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.marker = os.path.join(self.tmp.name, "ran")
        code = "def f(df):\n    open(%s, 'w').write('x')\n    return df\n" % json.dumps(self.marker)
        self.held = dict(step("RUN_CODE", CODE_BLOCK=b64(code)), held=True)
        self.df = pd.DataFrame({"a": [1, 2]})

    def test_held_dicts_are_not_run(self):
        out, results = steprun.run_step_list(self.df, [step("SORT", COLUMN_LIST=["a"], ASCENDING_LIST=[False]),
                                                       self.held])
        self.assertIs(out, self.df)
        self.assertFalse(results[-1]["ok"])
        self.assertIn("is held", results[-1]["error"])
        with self.assertRaises(stepgen.StepCodeError):
            steprun.run_step(self.df, self.held)
        self.assertFalse(os.path.exists(self.marker))
        # once allowed (the mark cleared), the same step runs
        allowed = dict(self.held, held=False)
        steprun.run_step(self.df, allowed)
        self.assertTrue(os.path.exists(self.marker))

    def test_export_runs_nothing_and_notes_the_mark(self):
        load = step("LOAD", CONN_CONF={"conn_type": "LOCAL_FILE", "file_path": "/nowhere.csv"})
        text = export.export_code([load, self.held], original_df=self.df)
        self.assertIn("# Held:", text)
        self.assertFalse(os.path.exists(self.marker))


if __name__ == "__main__":
    unittest.main()
