# SPDX-License-Identifier: GPL-3.0-or-later
# Crafted model folders: argv[1] the folder to fill, argv[2] the region's key file, argv[3] a
# file that a command which ran would make, with the folder's name after a dash.
import json
import os
import sys

import joblib
import numpy as np
import pandas as pd
from sklearn.dummy import DummyRegressor
from sklearn.tree import DecisionTreeRegressor

out, secret, marker = sys.argv[1:4]


def text(s):
    b = s.encode()
    return b"\x8c" + bytes([len(b)]) + b


def call(module, name, arg):
    # Protocol 4: the unpickler itself resolves a dotted name, attribute by attribute.
    return b"\x80\x04" + text(module) + text(name) + b"\x93" + text(arg) + b"\x85R."


def folder(name, data):
    os.makedirs(os.path.join(out, name))
    with open(os.path.join(out, name, "model.joblib"), "wb") as f:
        f.write(data)
    with open(os.path.join(out, name, "model.json"), "w") as f:
        json.dump({"model_name": name, "input_columns": ["a"]}, f)


class Reading:
    def __reduce__(self):
        return (np.genfromtxt, (secret, str))


folder("dotted", call("numpy.ctypeslib", "os.system", "touch " + marker + "-dotted"))
folder("plain", call("os", "system", "touch " + marker + "-plain"))
leaking = DummyRegressor().fit(pd.DataFrame({"a": [1.0, 2.0]}), [1.0, 2.0])
leaking.constant_ = Reading()
joblib.dump(leaking, os.path.join(out, "leaking.joblib"))
with open(os.path.join(out, "leaking.joblib"), "rb") as f:
    folder("genfromtxt", f.read())


# Made only of allowed names: a tree whose first node points far outside its nodes (a
# prediction would read there), one whose first node is its own child (a prediction would never
# end), and 99 bytes that make the loader fill an array of 77 million objects.
def tree_with_first_child(child):
    x = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0]})
    tree = DecisionTreeRegressor(max_depth=2).fit(x, [1.0, 2.0, 3.0, 4.0])
    state = dict(tree.tree_.__getstate__())
    nodes = state["nodes"].copy()
    nodes["left_child"][0] = child
    state["nodes"] = nodes
    tree.tree_.__setstate__(state)
    path = os.path.join(out, "tree.joblib")
    joblib.dump(tree, path)
    with open(path, "rb") as f:
        return f.read()


folder("far_child", tree_with_first_child(10 ** 8))
folder("own_child", tree_with_first_child(0))
huge = (b"\x80\x04" + text("numpy.core.multiarray") + text("_reconstruct") + b"\x93" +
        text("numpy") + text("ndarray") + b"\x93" + b"\x4a" + (77000000).to_bytes(4, "little") +
        b"\x85" + text("numpy") + text("dtype") + b"\x93" + text("O8") + b"\x85R" + b"\x87R.")
folder("huge_array", huge.ljust(99, b"."))


# Also made only of allowed names, and sound, but costly to use: a tree whose every row walks a
# chain of 100,000 splits (seconds for some thousand rows), and a classifier of a million
# classes whose scores take 8 MB a row.
def chain_tree(depth):
    from sklearn.tree._tree import Tree
    x = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0]})
    tree = DecisionTreeRegressor(max_depth=2).fit(x, [1.0, 2.0, 3.0, 4.0])
    state = dict(tree.tree_.__getstate__())
    n = 2 * depth + 1
    ids = np.arange(n)
    inner = (ids % 2 == 0) & (ids < n - 1)
    nodes = np.zeros(n, dtype=state["nodes"].dtype)
    nodes["left_child"] = np.where(inner, ids + 2, -1)
    nodes["right_child"] = np.where(inner, ids + 1, -1)
    nodes["feature"] = np.where(inner, 0, -2)
    nodes["threshold"] = np.where(inner, 1e300, -2.0)
    nodes["n_node_samples"] = 1
    nodes["weighted_n_node_samples"] = 1.0
    state.update(nodes=nodes, values=np.ones((n, 1, 1)), node_count=n, max_depth=depth)
    # A new Tree: a grown one would keep its smaller buffers in __setstate__.
    fresh = Tree(1, np.array([1], dtype=np.intp), 1)
    fresh.__setstate__(state)
    tree.tree_ = fresh
    return tree


def dumped(model):
    path = os.path.join(out, "costly.joblib")
    joblib.dump(model, path, compress=3)
    with open(path, "rb") as f:
        return f.read()


from sklearn.linear_model import LogisticRegression  # noqa: E402

wide = LogisticRegression().fit(pd.DataFrame({"a": [0.0, 1.0, 2.0, 3.0]}), [0, 1, 0, 1])
wide.coef_ = np.zeros((1000000, 1))
wide.intercept_ = np.zeros(1000000)
wide.classes_ = np.zeros(1000000)
folder("slow_tree", dumped(chain_tree(100000)))
folder("wide_classes", dumped(wide))
