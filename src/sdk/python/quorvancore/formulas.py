# SPDX-License-Identifier: GPL-3.0-or-later
"""The formula function catalogue.

formula_catalogue.json is the one table: the C++ catalogue reads it too, and the functions
themselves are runtime.qvf_<NAME>.
"""
import functools
import json
import os

from . import runtime

CATALOGUE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "formula_catalogue.json")
CATEGORIES = ("MATH", "TEXT", "STATISTICS", "DATETIME", "LOGIC")


class FormulaFunction:
    __slots__ = ("category", "name", "description", "return_type", "arr_param")

    def __init__(self, d):
        self.category = d["category"]
        self.name = d["name"]
        self.description = d["description"]
        self.return_type = d["return_type"]
        self.arr_param = [list(p) for p in d["arr_param"]]

    @property
    def min_args(self):
        return sum(1 for p in self.arr_param if "!" in p[0][:2])

    @property
    def max_args(self):
        """None when the last parameter repeats."""
        if self.arr_param and self.arr_param[-1][0].startswith("*"):
            return None
        return len(self.arr_param)

    @property
    def implementation(self):
        return getattr(runtime, "qvf_" + self.name)

    @property
    def uses_whole_column(self):
        return self.category == "STATISTICS"


@functools.lru_cache(maxsize=1)
def catalogue():
    with open(CATALOGUE_FILE, encoding="utf-8") as fh:
        doc = json.load(fh)
    return tuple(FormulaFunction(d) for d in doc["functions"])


@functools.lru_cache(maxsize=1)
def by_name():
    return {f.name: f for f in catalogue()}


def find(name):
    return by_name().get(name)


def check_arity(fn, nargs):
    if nargs < fn.min_args:
        raise ValueError("%s needs at least %d argument%s, got %d"
                         % (fn.name, fn.min_args, "" if fn.min_args == 1 else "s", nargs))
    if fn.max_args is not None and nargs > fn.max_args:
        raise ValueError("%s takes at most %d argument%s, got %d"
                         % (fn.name, fn.max_args, "" if fn.max_args == 1 else "s", nargs))
