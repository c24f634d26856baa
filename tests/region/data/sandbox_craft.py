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
