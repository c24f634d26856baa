# SPDX-License-Identifier: GPL-3.0-or-later
"""Step types, each declared once: beside its code generator in stepgen, with `declare`.

A declaration holds everything the rest of the system reads about a step type: its name and
label, the line that describes a step of it, its parameters (kind, label, required, default),
the runtime helper its code calls, whether it keeps the frame's columns, its road on the Dask
engine, whether step files may hold it, and the icon the step list shows. The engine's step
dictionary, the step files' allow-list and the Dask engine read the declarations here; the
desktop's C++ tables are generated from them when it is built (src/sdk/data/gen_step_table.py).

The mechanism stands in stepdecl, below stepgen; this module stands above it, so that a
type asked for here is always declared already.
"""

# Importing stepgen makes every built-in declaration.
from . import stepgen  # noqa: F401
from .stepdecl import (DASK_ROADS, DESCRIBE_FORMATS, PARAM_KINDS, REGISTRY,  # noqa: F401
                       Param, StepDecl, dask_road, declare, is_dask_road)


def get(name):
    return REGISTRY.get(name)


def names():
    return tuple(REGISTRY)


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
    return _all_params()["names"]


def secret_params():
    """Parameters whose values never enter code, files or logs."""
    return _all_params()["secrets"]


def step_file_required():
    """{step type: its required parameters} for the types step files may hold."""
    return {d.name: d.required() for d in REGISTRY.values() if d.step_file}


__all__ = ["Param", "StepDecl", "REGISTRY", "declare", "get", "names", "param_names",
           "secret_params", "step_file_required", "PARAM_KINDS", "DASK_ROADS", "dask_road"]
