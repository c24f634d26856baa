# SPDX-License-Identifier: GPL-3.0-or-later
"""Workbooks for preparing a worksheet in a spreadsheet program, and reading back the edits.

The export writes the sample to sheet "data" with hidden column ids (row 1) and row ids
(column A), plus two very hidden sheets: "_qvn_orig" with the exported values and
"_qvn_meta" with the ids. The import compares the edited sheet with them and writes what it
can as step-file lines; everything else becomes a warning.
"""

import datetime as _dt
import json
import math

import numpy as np
import pandas as pd

DP_HEADER = "# quorvan data-prep commands 1"


class UserError(Exception):
    pass


def _cell_value(v):
    if v is None or v is pd.NA or v is pd.NaT:
        return None
    if isinstance(v, float) and math.isnan(v):
        return None
    if isinstance(v, np.generic):
        v = v.item()
        if isinstance(v, float) and math.isnan(v):
            return None
    if isinstance(v, pd.Timestamp):
        return v.tz_localize(None).to_pydatetime() if v.tz is not None else v.to_pydatetime()
    if isinstance(v, pd.Timedelta):
        return str(v)
    if isinstance(v, (list, tuple, dict)):
        return str(v)
    return v


def _append_as_text(sheet, values):
    """Appends a row; a text that looks like a formula ("=...") is stored as the text itself,
    so opening the workbook never runs what a cell of the data says."""
    sheet.append(values)
    for cell in sheet[sheet.max_row]:
        if cell.data_type == "f":
            cell.data_type = "s"


def write_plain_workbook(df, path):
    """The frame as sheet "data": the header, then one row per frame row, no index."""
    from openpyxl import Workbook
    wb = Workbook()
    data = wb.active
    data.title = "data"
    _append_as_text(data, [str(c) for c in df.columns])
    for row in df.itertuples(index=False, name=None):
        _append_as_text(data, [_cell_value(v) for v in row])
    wb.save(path)


def write_workbook(df, path, ws_uuid):
    from openpyxl import Workbook
    wb = Workbook()
    data = wb.active
    data.title = "data"
    col_ids = ["c%d" % i for i in range(df.shape[1])]
    row_ids = list(range(len(df)))
    _append_as_text(data, [None] + col_ids)
    _append_as_text(data, ["row"] + [str(c) for c in df.columns])
    orig = wb.create_sheet("_qvn_orig")
    _append_as_text(orig, [str(c) for c in df.columns])
    for rid, row in zip(row_ids, df.itertuples(index=False, name=None)):
        values = [_cell_value(v) for v in row]
        _append_as_text(data, [rid] + values)
        _append_as_text(orig, values)
    data.row_dimensions[1].hidden = True
    data.column_dimensions["A"].hidden = True
    meta = wb.create_sheet("_qvn_meta")
    meta["A1"] = json.dumps({"ws_uuid": ws_uuid, "column_ids": col_ids,
                             "names": [str(c) for c in df.columns],
                             "dtypes": [str(t) for t in df.dtypes], "row_ids": row_ids})
    orig.sheet_state = "veryHidden"
    meta.sheet_state = "veryHidden"
    wb.save(path)


def _json_value(v):
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return v
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        if v.is_integer():
            return int(v)
        return {"$f": v}
    if isinstance(v, _dt.datetime):
        return {"$dt": v.isoformat(), "$tz": None}
    return str(v)


def _same(a, b):
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return float(a) == float(b)
    return a == b


def _line(step_type, params):
    return "%s %s" % (step_type, json.dumps(params, ensure_ascii=False))


def read_changes(path):
    """(dp_content, errors_and_warnings) for an edited workbook."""
    from openpyxl import load_workbook
    try:
        wb = load_workbook(path, data_only=True)
    except Exception as e:  # damaged or not a workbook
        raise UserError("The workbook could not be read: %s" % e) from None
    if "_qvn_meta" not in wb.sheetnames or "_qvn_orig" not in wb.sheetnames or "data" not in wb.sheetnames:
        raise UserError("This workbook was not exported for Excel Prep")
    try:
        meta = json.loads(wb["_qvn_meta"]["A1"].value)
        names = list(meta["names"])
        col_ids = list(meta["column_ids"])
        row_ids = list(meta["row_ids"])
    except (TypeError, ValueError, KeyError):
        raise UserError("This workbook was not exported for Excel Prep") from None
    orig_rows = list(wb["_qvn_orig"].iter_rows(min_row=2, values_only=True))
    sheet = list(wb["data"].iter_rows(values_only=True))
    ids_row = list(sheet[0][1:]) if sheet else []
    header = list(sheet[1][1:]) if len(sheet) > 1 else []
    body = [r for r in sheet[2:] if any(v is not None for v in r)]
    lines, warnings = [], []

    id_pos = {cid: j for j, cid in enumerate(ids_row) if cid is not None}
    added = [header[j] for j, cid in enumerate(ids_row) if cid is None and j < len(header) and header[j] is not None]
    added += [header[j] for j in range(len(ids_row), len(header)) if header[j] is not None]
    if added:
        warnings.append("Warning: added columns could not be turned into steps: %s"
                        % ", ".join(str(a) for a in added))

    orig_by_id = {rid: orig_rows[i] for i, rid in enumerate(row_ids) if i < len(orig_rows)}
    new_ids = [r[0] for r in body]
    rows_kept = sorted(i for i in new_ids if i in orig_by_id) == sorted(row_ids) and len(new_ids) == len(row_ids)
    if not rows_kept:
        warnings.append("Warning: rows were added or deleted; these changes could not be turned into steps")
    new_by_id = {r[0]: r for r in body if r[0] in orig_by_id}

    # Value edits: every exported occurrence of one value changed to the same new value.
    for k, cid in enumerate(col_ids):
        if cid not in id_pos:
            continue
        j = id_pos[cid] + 1
        changes = {}
        counts = {}
        for rid, orow in orig_by_id.items():
            old = orow[k] if k < len(orow) else None
            key = json.dumps(_json_value(old), sort_keys=True)
            counts[key] = counts.get(key, 0) + 1
            nrow = new_by_id.get(rid)
            if nrow is None:
                continue
            new = nrow[j] if j < len(nrow) else None
            if not _same(old, new):
                changes.setdefault(key, []).append((old, new))
        not_steps = 0
        for key, pairs in changes.items():
            news = {json.dumps(_json_value(n), sort_keys=True) for _, n in pairs}
            if len(pairs) == counts[key] and len(news) == 1:
                lines.append(_line("UPDATE_VALUES", {"COLUMN_NAME": names[k],
                                                     "OLD_VALUE": _json_value(pairs[0][0]),
                                                     "NEW_VALUE": _json_value(pairs[0][1])}))
            else:
                not_steps += len(pairs)
        if not_steps:
            warnings.append("Warning: %d cell edits in column %s could not be turned into steps"
                            % (not_steps, names[k]))

    # Re-ordered rows: a stable sort of one column, ascending or descending.
    if rows_kept and new_ids != row_ids:
        found = False
        for k, cid in enumerate(col_ids):
            if cid not in id_pos or found:
                continue
            j = id_pos[cid] + 1
            values = [new_by_id[rid][j] for rid in row_ids]
            for asc in (True, False):
                s = pd.Series(values, index=row_ids, dtype=object)
                try:
                    order = list(s.sort_values(ascending=asc, kind="mergesort", na_position="last").index)
                except TypeError:
                    break
                if order == new_ids:
                    lines.append(_line("SORT", {"COLUMN_LIST": [names[k]], "ASCENDING_LIST": [asc]}))
                    found = True
                    break
        if not found:
            warnings.append("Warning: the new row order could not be turned into a sort step")

    deleted = [names[k] for k, cid in enumerate(col_ids) if cid not in id_pos]
    if deleted:
        lines.append(_line("DELETE_COLUMNS", {"COLUMN_LIST": deleted}))
    renames = {}
    for k, cid in enumerate(col_ids):
        if cid in id_pos:
            j = id_pos[cid]
            new_name = header[j] if j < len(header) else None
            if new_name is not None and str(new_name) != names[k]:
                renames[names[k]] = str(new_name)
    if len(renames) == 1:
        (old, new), = renames.items()
        lines.append(_line("RENAME_COLUMN", {"FROM_COLUMN_NAME": old, "TO_COLUMN_NAME": new}))
    elif renames:
        lines.append(_line("RENAME_COLUMNS", {"COLUMNS_DICT": renames}))
    content = "\n".join([DP_HEADER] + lines) + "\n"
    return content, "\n".join(warnings)
