# SPDX-License-Identifier: GPL-3.0-or-later
"""Shared fixture and runners: every step runs through run_step_list and through its export."""
import base64
import unittest

import numpy as np
import pandas as pd
from pandas.testing import assert_frame_equal

from quorvancore import export, steprun


def frame():
    return pd.DataFrame({
        "id": pd.Series([1, 2, 3, 4], dtype="int64"),
        "price": [10.5, np.nan, 3.0, 7.25],
        "city": pd.Series(["Paris", "Rome", None, "it's"], dtype=object),
        "when": pd.to_datetime(["2021-03-04", "2021-03-05 14:30:00", None, "2022-01-01"]),
        "flag": [True, False, True, False],
    })


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def step(step_type, **params):
    return {"step_type": step_type, "step_params": params, "run_on_node": False}


def run_exported(df, steps, frames=None):
    """The export's run(df), executed as the script would run it."""
    text = export.export_code(steps, frames=frames, original_df=df)
    ns = {"__name__": "qvn_export_test"}
    exec(compile(text, "<export>", "exec"), ns)
    return ns["run"](df.copy())


class StepCase(unittest.TestCase):
    frames = None

    def apply(self, df, st, check_export=True):
        before = df.copy()
        out, results = steprun.run_step_list(df, [st], self.frames)
        r = results[-1]
        if not r["ok"]:
            self.fail("step failed: %s: %s" % (r["error_type"], r["error"]))
        assert_frame_equal(df, before)  # the input frame is never changed in place
        if check_export:
            assert_frame_equal(run_exported(df, [st], self.frames), out)
        return out

    def apply_error(self, df, st):
        before = df.copy()
        out, results = steprun.run_step_list(df, [st], self.frames)
        r = results[-1]
        self.assertFalse(r["ok"], "step should have failed")
        self.assertIs(out, df)
        assert_frame_equal(df, before)
        return "%s: %s" % (r["error_type"], r["error"])

    def check_cases(self, cases):
        """cases: (label, frame, step, check); check is a callable(out) or an error fragment."""
        for label, df, st, check in cases:
            with self.subTest(label):
                if isinstance(check, str):
                    self.assertIn(check, self.apply_error(df, st))
                else:
                    check(self.apply(df, st))
