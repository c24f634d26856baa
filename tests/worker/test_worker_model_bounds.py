# SPDX-License-Identifier: GPL-3.0-or-later
"""A Worker's Predict step loads and predicts in a child of bounded memory and seconds: sound
but costly crafted models (tests/region/data/sandbox_craft.py) that go over a bound end that
step with a sentence, and the next step with the same model answers."""

import os
import subprocess
import tempfile
import unittest
from unittest import mock

import pandas as pd

from quorvancore import model_bounds, runtime

CRAFT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "region", "data",
                     "sandbox_craft.py")


class PredictStepBounds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.home = os.path.join(cls.tmp.name, "home")
        cls.crafted = os.path.join(cls.home, "models", "crafted")
        os.makedirs(cls.crafted)
        subprocess.run(["/usr/bin/python3", CRAFT, cls.crafted,
                        os.path.join(cls.tmp.name, "no-key"), os.path.join(cls.tmp.name, "ran")],
                       check=True, timeout=300)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        patcher = mock.patch.dict(os.environ, {"QVN_WORKER_HOME": self.home})
        patcher.start()
        self.addCleanup(patcher.stop)

    def test_costly_step_ends_with_a_sentence(self):
        cases = {
            "scores of a million classes for 100 rows": (
                "wide_classes", 100, {"MEMORY_MB": 600},
                "The model needed more than the 600 MB of memory a model may use", 0.0),
            "a chain of 100,000 splits for 50,000 rows": (
                "slow_tree", 50000, {"STEP_SECONDS": 3},
                "The model did not finish predicting within 3 s", 1.0),
        }
        for name, (model, rows, bounds, sentence, one) in cases.items():
            with self.subTest(name):
                folder = os.path.join(self.crafted, model)
                with mock.patch.multiple(model_bounds, **bounds), \
                        self.assertRaises(runtime.QvStepError) as caught:
                    runtime.qv_node_predict(pd.DataFrame({"a": [1.0] * rows}), folder, ["a"],
                                            "p")
                self.assertEqual(str(caught.exception), sentence)
                # Under the usual bounds: loading the model alone may take the tight bound
                # above on a busy machine.
                got = runtime.qv_node_predict(pd.DataFrame({"a": [1.0], "b": ["kept"]}),
                                              folder, ["a"], "p")
                pd.testing.assert_frame_equal(
                    got, pd.DataFrame({"a": [1.0], "b": ["kept"], "p": [one]}))


if __name__ == "__main__":
    unittest.main()
