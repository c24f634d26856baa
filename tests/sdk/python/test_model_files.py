# SPDX-License-Identifier: GPL-3.0-or-later
"""Model files made only of allowed names that would crash, hang or fill memory when used are
refused when loaded, with a sentence; the models the builder makes still load."""
import io
import unittest

import joblib
import numpy as np
import pandas as pd

from quorvancore import model_pickle

X = pd.DataFrame({"a": np.arange(120.0), "b": np.arange(120.0) % 7})
Y = (X.a % 3).astype(int)


def dumped(model, compress=0):
    buf = io.BytesIO()
    joblib.dump(model, buf, compress=compress)
    return buf.getvalue()


def text(s):
    b = s.encode()
    return b"\x8c" + bytes([len(b)]) + b


def decision_tree(change):
    from sklearn.tree import DecisionTreeRegressor
    model = DecisionTreeRegressor(max_depth=3).fit(X, Y)
    state = dict(model.tree_.__getstate__())
    state["nodes"] = state["nodes"].copy()
    change(state["nodes"])
    model.tree_.__setstate__(state)
    return dumped(model)


def kd_tree(change):
    from sklearn.neighbors import KNeighborsClassifier
    model = KNeighborsClassifier(algorithm="kd_tree", leaf_size=5).fit(X, Y)
    state = list(model._tree.__getstate__())
    change(state)
    model._tree.__setstate__(tuple(state))
    return dumped(model)


def set_field(field, index, value):
    def change(nodes):
        nodes[field][index] = value
    return change


def first_leaf_is_inner(state):
    nodes = state[2].copy()
    nodes["is_leaf"][:] = 0
    state[2] = nodes


def far_index(state):
    state[1] = state[1].copy()
    state[1][0] = 10 ** 9


class ModelFiles(unittest.TestCase):

    def test_built_models_load(self):
        from sklearn.ensemble import (GradientBoostingRegressor, IsolationForest,
                                      RandomForestClassifier)
        from sklearn.neighbors import KNeighborsClassifier, LocalOutlierFactor
        models = {
            "forest": RandomForestClassifier(n_estimators=4).fit(X, Y),
            "boosting": GradientBoostingRegressor(n_estimators=4).fit(X, Y),
            "isolation": IsolationForest(n_estimators=4).fit(X),
            "neighbours": KNeighborsClassifier(algorithm="kd_tree").fit(X, Y),
            "outliers": LocalOutlierFactor(novelty=True).fit(X),
        }
        for name, model in models.items():
            for compress in (0, 3):
                with self.subTest(name, compress=compress):
                    loaded = model_pickle.load_bytes(dumped(model, compress))
                    self.assertEqual(list(loaded.predict(X.head(5))),
                                     list(model.predict(X.head(5))))

    def test_crafted_files_are_refused(self):
        huge_reconstruct = (
            b"\x80\x04" + text("numpy.core.multiarray") + text("_reconstruct") + b"\x93" +
            text("numpy") + text("ndarray") + b"\x93" + b"\x4a" +
            (77000000).to_bytes(4, "little") + b"\x85" + text("numpy") + text("dtype") +
            b"\x93" + text("O8") + b"\x85R" + b"\x87R.")
        huge_call = (
            b"\x80\x04" + text("numpy") + text("ndarray") + b"\x93" + b"\x4a" +
            (77000000).to_bytes(4, "little") + b"\x85" + text("numpy") + text("dtype") +
            b"\x93" + text("O8") + b"\x85R" + b"\x86R.")
        cases = {
            "child far outside": (decision_tree(set_field("left_child", 0, 10 ** 8)),
                                  "points to a node outside it"),
            "node its own child": (decision_tree(set_field("left_child", 0, 0)),
                                   "back to an earlier one"),
            "node with one child": (decision_tree(set_field("right_child", 0, -1)),
                                    "has a node with one child"),
            "split on a missing column": (decision_tree(set_field("feature", 0, 50)),
                                          "splits on a column the model does not have"),
            "kd tree row outside": (kd_tree(far_index), "points to a row outside it"),
            "kd tree leaves made inner": (kd_tree(first_leaf_is_inner),
                                          "points to a node outside it"),
            "object array of 77 million": (huge_reconstruct, "larger than the file could hold"),
            "ndarray called for 77 million": (huge_call, "larger than the file could hold"),
        }
        for name, (data, sentence) in cases.items():
            with self.subTest(name):
                with self.assertRaises(model_pickle.ModelRefused) as caught:
                    model_pickle.load_bytes(data)
                self.assertIn(sentence, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
