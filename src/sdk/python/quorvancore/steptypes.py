# SPDX-License-Identifier: GPL-3.0-or-later
"""Step types, each declared once: beside its code generator in stepgen, with `declare`.

A declaration holds everything the rest of the system reads about a step type: its name and
label, the line that describes a step of it, its parameters (kind, label, required, default),
the runtime helper its code calls, whether it keeps the frame's columns, its road on the Dask
engine, whether step files may hold it, and the icon the step list shows. The engine's step
dictionary, the step files' allow-list and the Dask engine read the declarations here; the
desktop's C++ tables are generated from them when it is built (src/sdk/data/gen_step_table.py).

Nothing here imports pandas: the build reads the declarations without running any step.
"""
import re

# What a parameter holds; the desktop shows and edits a value by its kind.
PARAM_KINDS = ("column", "columns", "text", "code", "expression", "integer", "boolean", "value",
               "choice", "map", "list", "source", "config", "secret")

# How a parameter's text is written in a step's line (the desktop formats them).
DESCRIBE_FORMATS = ("", "list", "value", "pairs", "sort", "source", "snippet", "model_name")

# How a step runs on the Dask engine. "partition": its code on each partition as it is.
# "whole": its code once on the computed frame, which then goes back into partitions (refused
# when the frame cannot fit the engine's memory). "distinct", "widest", "typed": its code on
# each partition with rows of the whole frame added for the time of the step, so what the step
# learns from its column (every value of it; the value that splits into most parts; whether it
# has gaps, fractions or numbers that are no dates) is the whole frame's. "skip": not a step the
# engine runs (the worksheet's own load). Else the name of a function of dask_engine; or a
# callable of the step's parameters giving one of these.
DASK_ROADS = ("partition", "whole", "distinct", "widest", "typed", "skip")


class Param:
    __slots__ = ("name", "kind", "label", "required", "default")

    def __init__(self, name, kind, label, required=False, default=None):
        if kind not in PARAM_KINDS:
            raise ValueError("unknown parameter kind %r for %s" % (kind, name))
        self.name, self.kind, self.label = name, kind, label
        self.required, self.default = bool(required), default


class StepDecl:
    __slots__ = ("name", "label", "describe", "params", "generate", "runtime", "keeps_columns",
                 "rebuilds_columns", "dask", "step_file", "outside", "worker_only", "icon",
                 "adds", "menu")

    def param(self, name):
        for p in self.params:
            if p.name == name:
                return p
        return None

    def required(self):
        return tuple(p.name for p in self.params if p.required)


# name -> StepDecl, in the order declared: that order is each type's position on both sides.
REGISTRY = {}


def declare(name, label, describe, params=(), runtime=None, keeps_columns=False,
            rebuilds_columns=False, dask=None, step_file=False, outside=False,
            worker_only=False, icon="steps_icon", adds=None, menu=None):
    """Registers the decorated code generator as step type `name`.

    describe: the step's line in the step list; "{PARAM}" is the parameter's text, and
      "{PARAM:list}", ":value", ":pairs", ":sort", ":source", ":snippet", ":model_name" format
      it; "{PARAM|fallback}" gives the fallback where the text is empty.
    runtime: the runtime helper the generated code calls (exported scripts carry it).
    keeps_columns: the step's result has the input's columns, renamed, left out or one new
      (snapshots reuse the unchanged ones); rebuilds_columns: it may give other columns, so
      the grid's column layout starts again.
    dask: one of DASK_ROADS, the name of a function in dask_engine, or params -> one of them.
    step_file: ".dp" step files may hold it (never for a step that runs code or reaches out).
    outside: it reads or writes a file, a database or the network, or runs code.
    worker_only: it runs on a Worker only.
    icon: the icon store's name for the step list's picture.
    adds: params -> the names of the columns it adds, where its parameters tell them.
    menu: the worksheet's Data Prep entry that asks the parameters in a form made from these
      declarations; None for a type the desktop makes through a command of its own.
    """
    if step_file and (outside or worker_only):
        raise ValueError("%s reaches outside the worksheet; step files may not hold it" % name)
    declared = {p.name for p in params}
    for field in re.findall(r"\{([^}]*)\}", describe):
        param, _, how = field.split("|", 1)[0].partition(":")
        if param not in declared or how not in DESCRIBE_FORMATS:
            raise ValueError("%s's line names {%s}, which it does not declare" % (name, field))

    def register(generate):
        if name in REGISTRY:
            raise ValueError("step type %s is declared twice" % name)
        # Every type runs on the Dask engine too: a new one names its road there.
        if not (callable(dask) or is_dask_road(dask)):
            raise ValueError("unknown Dask road %r for %s" % (dask, name))
        d = StepDecl()
        d.name, d.label, d.describe, d.params = name, label, describe, tuple(params)
        d.generate, d.runtime, d.keeps_columns = generate, runtime, bool(keeps_columns)
        d.rebuilds_columns, d.dask, d.step_file = bool(rebuilds_columns), dask, bool(step_file)
        d.outside, d.worker_only, d.icon, d.adds = bool(outside), bool(worker_only), icon, adds
        d.menu = menu
        REGISTRY[name] = d
        return generate
    return register


def is_dask_road(road):
    return road in DASK_ROADS or (isinstance(road, str) and road.startswith("_"))


def dask_road(decl, params):
    """The road a step of this type with these parameters takes on the Dask engine."""
    road = decl.dask(params) if callable(decl.dask) else decl.dask
    if not is_dask_road(road):
        raise ValueError("unknown Dask road %r for %s" % (road, decl.name))
    return road


def _loaded():
    # The declarations stand in stepgen, beside their generators.
    from . import stepgen  # noqa: F401
    return REGISTRY


def get(name):
    return _loaded().get(name)


def names():
    return tuple(_loaded())


_gathered = {"types": -1}


def _all_params():
    if _gathered["types"] != len(REGISTRY):  # a type was declared since they were gathered
        seen = {}
        for d in REGISTRY.values():
            for p in d.params:
                seen.setdefault(p.name, p)
        _gathered.update(types=len(REGISTRY), names=tuple(seen),
                         secrets=tuple(p.name for p in seen.values() if p.kind == "secret"))
    return _gathered


def param_names():
    """Every parameter any step type declares, in the order they first appear."""
    _loaded()
    return _all_params()["names"]


def secret_params():
    """Parameters whose values never enter code, files or logs."""
    _loaded()
    return _all_params()["secrets"]


def step_file_required():
    """{step type: its required parameters} for the types step files may hold."""
    return {d.name: d.required() for d in _loaded().values() if d.step_file}


__all__ = ["Param", "StepDecl", "REGISTRY", "declare", "get", "names", "param_names",
           "secret_params", "step_file_required", "PARAM_KINDS", "DASK_ROADS", "dask_road"]
