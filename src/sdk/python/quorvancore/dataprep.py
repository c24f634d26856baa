# SPDX-License-Identifier: GPL-3.0-or-later
"""Data preparation on frames (steps, formulas, sampling) and ".dp" step files."""
import json

from . import exprlang, runtime, steprun, steptypes, usercode
from .stepdict import decode_value, encode_value, step_from_dict, step_to_dict

DP_HEADER = "# quorvan data-prep commands 1"

# The step types a ".dp" file may hold, with the parameters each needs, are those declared
# `step_file`: never code, SQL, loads, saves or model steps, so a received file can never run code.

def sample(df, sampling_method=None, sample_size=None):
    return runtime.qv_sample(df, sampling_method, sample_size)


def uses_whole_column(text, columns):
    """Whether a formula needs whole columns (statistics) rather than its one row."""
    return exprlang.compile_formula(text, list(columns)).uses_whole_column


def instant_eval(text, df, row, warnings_as_errors=True):
    return exprlang.instant_eval(text, df, row, warnings_as_errors)


def run_step(df, step, frames=None):
    """(frame, console): one step on `df` with what it prints captured for this call."""
    return usercode.run_step_captured(df, step, frames)


def run_step_list(df, steps, frames=None):
    return steprun.run_step_list(df, steps, frames)


def process_dp_commands(dp_content):
    """(step dicts, "Line <n>: <problem>" lines). Bad lines are skipped, never raised."""
    steps, problems = [], []
    allowed = steptypes.step_file_required()
    for n, raw in enumerate(dp_content.splitlines(), start=1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        step_type, _, rest = line.partition(" ")
        if step_type not in allowed:
            if steptypes.get(step_type) is not None:
                problems.append("Line %d: %s steps are not allowed in step files" % (n, step_type))
            else:
                problems.append("Line %d: unknown step type %s" % (n, step_type))
            continue
        try:
            params = json.loads(rest) if rest.strip() else {}
        except ValueError:
            problems.append("Line %d: not valid JSON" % n)
            continue
        if not isinstance(params, dict):
            problems.append("Line %d: not valid JSON" % n)
            continue
        absent = [k for k in allowed[step_type] if k not in params]
        if step_type == "HANDLE_MISSING" and params.get("HANDLE_MISSING_TECHNIQUE") == "polynomial":
            problems.append("Line %d: polynomial interpolation is not allowed in step files" % n)
            continue
        if absent:
            problems.append("Line %d: missing parameter %s" % (n, absent[0]))
            continue
        try:
            step = step_from_dict({"step_type": step_type, "step_params": params})
            steprun.generate(step)
        except ValueError as e:
            problems.append("Line %d: %s" % (n, e))
            continue
        steps.append(step_to_dict(step))
    return steps, "\n".join(problems)


def steps_to_dp(step_dicts):
    lines = [DP_HEADER]
    allowed = steptypes.step_file_required()
    for d in step_dicts:
        step = step_from_dict(d)
        if step.step_type not in allowed:
            raise ValueError("%s steps cannot be written to step files" % step.step_type)
        params = {k: encode_value(v) for k, v in step.step_params.items()}
        lines.append("%s %s" % (step.step_type, json.dumps(params, ensure_ascii=False)))
    return "\n".join(lines) + "\n"


def get_duplicate_snippets(step_dicts):
    seen, dup = {}, []
    for d in step_dicts:
        step = step_from_dict(d)
        if step.step_type != "RUN_CODE" or "SNIPPET_PATH" not in step.step_params:
            continue
        path = step.step_params["SNIPPET_PATH"]
        code = step.step_params.get("CODE_BLOCK")
        if path in seen and seen[path] != code and path not in dup:
            dup.append(path)
        seen.setdefault(path, code)
    return dup


__all__ = ["sample", "instant_eval", "run_step", "run_step_list", "process_dp_commands",
           "steps_to_dp", "get_duplicate_snippets", "decode_value", "encode_value"]

