# SPDX-License-Identifier: GPL-3.0-or-later
"""A worksheet's steps as one stand-alone Python script.

The script holds runtime's helpers verbatim and one function per step, the same code
the worksheet ran, so plain python3 with pandas reproduces the worksheet's frame.
"""
import datetime
import json
import io
import os
import tokenize

from . import runtime, stepgen, steprun, steptypes
from .codetext import frame_literal, literal
from .stepdict import FrameRef, SecretRef

_RUNTIME_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "runtime.py")
_CARRIED_UNTIL = "# Exported scripts carry the text up to here"
_CARRIED_FROM = "# Exported scripts carry the text from here on"


def _runtime_source():
    with open(_RUNTIME_FILE, encoding="utf-8") as fh:
        text = fh.read()
    # drop the licence line and module docstring; the script has its own
    start = text.index('"""', text.index('"""') + 3) + 3
    parts = [text[start:text.index(_CARRIED_UNTIL)].strip("\n")]
    # runtime's sections, without the imports that join them to it in the package
    for name in runtime.QV_RUNTIME_SECTIONS:
        section = _module_source(name)
        parts.append(section[section.index("\n", section.index(_CARRIED_FROM)) + 1:].strip("\n"))
    return "\n\n\n".join(parts) + "\n"


def _module_source(name):
    path = os.path.join(os.path.dirname(_RUNTIME_FILE), name + ".py")
    with open(path, encoding="utf-8") as fh:
        return fh.read()


def _load_conf(step):
    conf = step.step_params.get("CONN_CONF") or {}
    return {k: v for k, v in conf.items() if not isinstance(v, (SecretRef, FrameRef))}


def _columns_after(step, columns):
    """The columns after `step`: those before and the new ones its declaration names (other
    steps that add columns, such as one-hot, split, group-by, join, code or SQL, leave the
    names to the script itself)."""
    out = list(columns)
    decl = steptypes.get(step.step_type)
    for name in (decl.adds(step.step_params) if decl and decl.adds else ()):
        if isinstance(name, str) and name not in out:
            out.append(name)
    return out


def _generate(step, columns):
    """The fragment, with exact column references where the known names hold them."""
    if columns is not None:
        try:
            return steprun.generate(step, columns)
        except (stepgen.StepCodeError, ValueError):
            pass
    return steprun.generate(step, None)


def export_code(steps, frames=None, ws_name="worksheet", original_df=None, export_data_step=None,
                output_text=None):
    """Script text for `steps` (step dicts or Steps, LOAD first when the worksheet has one).

    `output_text` says where the script writes (`export_data_step`, else its SAVE steps); the
    script keeps it in one line (QVN_OUTPUT, None when it only prints), which a region reads.

    Nothing is run to write it: no step's code, no side effect is repeated. The column names
    come from what the worksheet knows (`original_df`'s columns and the names the steps'
    parameters add), so references to names holding "]" are read exactly where they can be.
    A held step (its dict says "held") is written with a note that it was never allowed.
    """
    frames = frames or {}
    held = [isinstance(s, dict) and bool(s.get("held")) for s in steps]
    steps = [steprun.as_step(s) for s in steps]
    fragments, columns = [], None if original_df is None else [str(c) for c in original_df.columns]
    for step in steps:
        fragments.append((step, _generate(step, columns)))
        if columns is not None and step.step_type != "LOAD":
            columns = _columns_after(step, columns)
    if export_data_step is not None:
        save = steprun.as_step(export_data_step)
        fragments.append((save, _generate(save, columns)))
        held.append(isinstance(export_data_step, dict) and bool(export_data_step.get("held")))

    used_frames = {}
    for step, _ in fragments:
        used_frames.update(steprun.frames_of(step, frames))

    out = []
    out.append("#!/usr/bin/env python3")
    out.append('"""Data preparation of worksheet %s, exported %s.' % (
        ws_name.replace('"""', "'''").replace("\\", "/"),
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M")))
    out.append("")
    out.append("Run: python3 <this file> [source file] [-o result.csv|.xlsx|.json|.parquet|.frame.json]")
    out.append("Needs pandas (and openpyxl for Excel files; for Parquet files the quorvancore package,")
    out.append("or pyarrow or fastparquet). Secrets such as a prediction token are")
    out.append('read from environment variables named QVN_SECRET_<key>."""')
    out.append(_runtime_source())
    out.append("")
    out.append("# The data engine's file readers (its sources and sampling modules), carried so that")
    out.append("# the source is read exactly as the worksheet read it.")
    out.append("QVN_READER_SOURCES = {")
    for name in ("sampling", "sources"):
        out.append("    %s: %s," % (literal(name), literal(_module_source(name))))
    out.append("}")
    out.append("")
    out.append("# " + "-" * 93)
    out.append("# Steps")
    out.append("")
    load_fn = None
    run_calls = []
    for i, (step, frag) in enumerate(fragments):
        name = "qvn_step_%d" % (i + 1)
        out.append("# %d. %s" % (i + 1, step.step_type))
        if i < len(held) and held[i]:
            out.append("# Held: this step came from a worksheet file of another computer or "
                       "user and was not allowed there.")
        out.append(frag.function_source(name))
        if step.step_type == "LOAD" and i == 0:
            load_fn = name
        elif step.step_type == "LOAD":
            raise stepgen.StepCodeError("A load step can only be the first step")
        else:
            run_calls.append(name)
    out.append("QVN_FRAMES = {")
    for name, df in used_frames.items():
        out.append("    %s: qv_frame_from_literal(%s)," % (literal(name), literal(frame_literal(df))))
    out.append("}")
    load_conf = _load_conf(fragments[0][0]) if load_fn else {}
    out.append("QVN_SOURCE = %s" % literal(load_conf))
    # JSON text is a Python literal too, and never spans lines.
    writes = export_data_step is not None or any(s.step_type == "SAVE" for s in steps)
    shown = str(output_text or "") if writes else None
    out.append("QVN_OUTPUT = %s" % ("None" if shown is None else json.dumps(shown)))
    out.append("")
    out.append("")
    out.append("def run(df, ctx=None):")
    out.append('    """Apply the worksheet\'s steps to a frame."""')
    out.append("    ctx = ctx or QvContext(frames=QVN_FRAMES)")
    for name in run_calls:
        out.append("    df = %s(df, ctx)" % name)
    out.append("    return df")
    out.append("")
    out.append("")
    out.append("def main(argv=None):")
    out.append("    import argparse")
    out.append("    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])")
    out.append("    ap.add_argument('source', nargs='?', help='data file to read instead of the recorded source')")
    out.append("    ap.add_argument('-o', '--output', help='file to write the result to')")
    out.append("    args = ap.parse_args(argv)")
    out.append("    ctx = QvContext(frames=QVN_FRAMES)")
    out.append("    if args.source:")
    out.append("        conf = dict(QVN_SOURCE, conn_type='LOCAL_FILE', file_path=args.source)")
    out.append("        df = qv_read_source(conf, ctx)")
    if load_fn:
        out.append("    else:")
        out.append("        df = %s(None, ctx)" % load_fn)
    else:
        out.append("    else:")
        out.append("        ap.error('this worksheet has no recorded source: give a data file')")
    out.append("    df = run(df, ctx)")
    out.append("    if args.output:")
    out.append("        qv_write_output(df, args.output)")
    out.append("    else:")
    out.append("        print(df)")
    out.append("")
    out.append("")
    out.append("if __name__ == '__main__':")
    out.append("    main()")
    out.append("")
    return "\n".join(out)


def with_settings(text, settings):
    """`text` with `settings` (lines of code such as a Worker's settings) placed after its
    shebang and docstring: Python reads a shebang on line 1 only and takes a module's
    docstring, which the script's --help shows, from its first statement only."""
    if not settings:
        return text
    lines = io.StringIO(text).readlines()  # as the tokenizer counts them
    at = 1 if lines and lines[0].startswith("#!") else 0
    tokens = tokenize.generate_tokens(io.StringIO(text).readline)
    for tok in tokens:
        if tok.type in (tokenize.COMMENT, tokenize.NL):
            continue
        if tok.type == tokenize.STRING and next(tokens).type == tokenize.NEWLINE:
            at = tok.end[0]
        break
    head = "".join(lines[:at])
    if head:
        head += "\n" if head.endswith("\n") else "\n\n"
    return head + settings + "".join(lines[at:])

