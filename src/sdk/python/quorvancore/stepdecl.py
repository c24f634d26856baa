# SPDX-License-Identifier: GPL-3.0-or-later
"""How a step type is declared: `declare`, its parameters and their kinds, and the registry the
declarations fill in the order made; with the values that stand in a step's parameters for a
carried frame or a stored secret.

The declarations themselves stand in stepgen, beside their generators; steptypes reads them once
they are all made. Nothing here imports pandas or another module of the package, so every step
module can stand on it.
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


class FrameRef:
    """A frame carried beside the step (in a worksheet file or as bulk data on the wire)."""
    __slots__ = ("name",)

    def __init__(self, name):
        self.name = name

    def __eq__(self, other):
        return isinstance(other, FrameRef) and other.name == self.name

    def __repr__(self):
        return "FrameRef(%r)" % self.name


class SecretRef:
    """A secret kept in the secret store; its value never travels in the step."""
    __slots__ = ("secret_id",)

    def __init__(self, secret_id):
        self.secret_id = secret_id

    def __eq__(self, other):
        return isinstance(other, SecretRef) and other.secret_id == self.secret_id

    def __repr__(self):
        return "SecretRef(%r)" % self.secret_id
