# SPDX-License-Identifier: GPL-3.0-or-later
"""The Dask engine's steps: row-by-row steps on each partition, sorts, group-bys and joins with
a small worksheet sent to every partition. Part of dask_engine, which imports every name it
uses from here.
"""

import numpy as np
import pandas as pd

from . import runtime, stepdict, stepgen, steprun


class DaskStepError(Exception):
    """A step the Dask engine cannot run; the text names the step."""


class DaskUserError(DaskStepError):
    """A fault of the step as the user wrote it (a formula naming no column, say); the text is
    the error as the pandas engine gives it, "<type>: <message>"."""


def _as_on_pandas(e):
    return DaskUserError("%s: %s" % (type(e).__name__, e))


def _need_columns(ddf, names):
    """The pandas engine's refusal of columns the frame lacks, in its words."""
    try:
        runtime.qv_need_columns(ddf, names)
    except runtime.QvStepError as e:
        raise _as_on_pandas(e) from None


# ---------------------------------------------------------------------------------------------
# Steps

def _code_of(step, columns):
    frag = steprun.generate(step, columns)
    ns = dict(vars(runtime))
    exec(compile(frag.function_source("qvn_step"), "<qvn_step>", "exec"), ns)
    return ns["qvn_step"]


def _on_partition(part, step_dict, frames=None):
    step = steprun.as_step(step_dict)
    fn = _code_of(step, part.columns)
    ctx = runtime.QvContext(frames=steprun.frames_of(step, frames or {}),
                            secrets=steprun.secrets_of(step))
    return fn(part, ctx)


def _on_rows(part, step_dict, frames=None):
    """_on_partition as a task over the frame's rows: a fault the step's own code meets only on
    later rows reads as the pandas engine words it, not as a fault of the engine."""
    try:
        return _on_partition(part, step_dict, frames)
    except DaskStepError:
        raise
    except Exception as e:
        raise DaskUserError("%s: %s" % (type(e).__name__, e)) from None


def _renumber(part, offsets, partition_info=None):
    start = offsets[partition_info["number"]] if partition_info else 0
    part.index = pd.RangeIndex(start, start + len(part))
    return part


def _free(columns, base):
    name = base
    while name in columns:
        name += "_"
    return name


def _offsets(ddf):
    """Where each partition starts in the frame's order, and the row count, on the cluster."""
    lengths = ddf.map_partitions(len).compute().tolist()
    return np.cumsum([0] + lengths)[:-1].tolist(), int(sum(lengths))


def _add_pos(part, offsets, name, partition_info=None):
    start = offsets[partition_info["number"]] if partition_info else 0
    return part.assign(**{name: np.arange(start, start + len(part), dtype="int64")})


def _with_pos(ddf, name):
    offsets, rows = _offsets(ddf)
    meta = ddf._meta.assign(**{name: np.array([], dtype="int64")})
    return ddf.map_partitions(_add_pos, offsets, name, meta=meta), rows


def _stable_sort(df, by, ascending, na_position):
    return df.sort_values(by=by, ascending=ascending, kind="mergesort", na_position=na_position)


def _sort_by(ddf, by, asc, tie=None):
    """Sorted by the columns in turn, gaps last in each, rows alike kept in the order of `tie`.
    dask sorts by one column: rows of one value of the first land in one partition, where
    pandas sorts them by all the columns; rows with a gap there are sorted by the rest."""
    import dask.dataframe as dd
    col = by[0]
    keys = by + ([tie] if tie else [])
    gaps = ddf[col].isna()
    ordered = ddf[~gaps].sort_values(
        col, ascending=asc[0], na_position="last", sort_function=_stable_sort,
        sort_function_kwargs={"by": keys, "ascending": asc + [True] * (len(keys) - len(asc)),
                              "na_position": "last"})
    rest = ddf[gaps]
    if len(by) > 1:
        rest = _sort_by(rest, by[1:], asc[1:], tie)
    return dd.concat([ordered, rest])


def _sort(ddf, step_dict, frames=None):
    p = steprun.as_step(step_dict).step_params
    by = list(p.get("COLUMN_LIST") or [])
    asc = list(p.get("ASCENDING_LIST") or [])
    if len(by) != len(asc) or not by or not all(isinstance(a, bool) for a in asc):
        raise DaskStepError("ASCENDING_LIST needs one true or false per sort column")
    _need_columns(ddf, by)
    # The rows' places now break ties, as a stable sort keeps them.
    pos = _free(ddf.columns, "__qvn_pos")
    placed, _rows = _with_pos(ddf, pos)
    return _sort_by(placed, by, asc, pos).drop(columns=[pos])


# ---------------------------------------------------------------------------------------------
# Joins with a small worksheet sent to every partition

def _gapped(dtype):
    """The type a column of `dtype` takes once a join leaves gaps in it."""
    return pd.Series([], dtype=dtype).reindex([0]).dtype


def _cast(part, dtypes):
    wrong = {n: t for n, t in dtypes.items() if part[n].dtype != t}
    return part.astype(wrong) if wrong else part


def _join_part(part, held, how, left_on, right_on, suffix, summary):
    # The small frame comes held in a dict: dask would split a frame given as it is.
    out = runtime.qv_join(part, held["right"], how, left_on, right_on, suffix, summary)
    # pandas moves the key column when the left side is empty.
    return out[held["columns"]] if list(out.columns) != held["columns"] else out


def _join_meta(left_meta, right, how, *args):
    """The columns a join gives in the order a non-empty left side gives them."""
    empty = runtime.qv_join(left_meta, right.iloc[:0], how, *args)
    order = runtime.qv_join(_nonempty(left_meta), right.iloc[:0], how, *args).columns
    return empty[list(order)]


def _nonempty(meta):
    from dask.dataframe.utils import meta_nonempty
    return meta_nonempty(meta)


def _first_places(part, key, pos, wanted, has_null):
    """{key: first place} for the rows whose key is wanted, and the first place of a gap key."""
    k = part[key]
    null = part.loc[k.isna(), pos]
    full = part[k.notna()]
    if wanted is not None:
        full = full[full[key].isin(wanted)]
    firsts = full.groupby(key, sort=False)[pos].min().to_dict()
    return [firsts, int(null.min()) if has_null and len(null) else None]


def _merge_firsts(parts):
    firsts, null = {}, None
    for f, n in parts:
        for k, v in f.items():
            if k not in firsts or v < firsts[k]:
                firsts[k] = v
        if n is not None and (null is None or n < null):
            null = n
    return firsts, null


def _map_group(part, key, firsts, null, name):
    g = part[key].map(firsts)
    if null is not None:
        g = g.where(part[key].notna(), null)
    return part.assign(**{name: g.astype("int64")})


# The joined frame is held here, sent with the tasks and held again beside each partition's result.
JOIN_MARGIN = 3


def _right_frame(step, frames):
    """(carried, frame) of the worksheet a join takes: the frame that came with the step, or
    its source read as the pandas engine's join reads it; refused when it cannot fit."""
    from . import sources
    p = step.step_params
    conf = p.get("CONN_CONF") if isinstance(p.get("CONN_CONF"), dict) else {}
    carried = conf.get("conn_type") == "IN_MEMORY" and conf.get("frame") in (frames or {})
    if carried:
        right = frames[conf["frame"]]
    else:
        ctx = runtime.QvContext(frames=steprun.frames_of(step, frames or {}),
                                secrets=steprun.secrets_of(step))
        right = runtime.qv_read_source(conf, ctx)
    size = int(sources.frame_bytes(right))
    avail = sources.available_memory()
    if avail is not None and size * JOIN_MARGIN > avail:
        raise DaskMemoryError(
            "The worksheet to join, %s, takes about %s in memory; the Dask engine sends it whole "
            "to every part of this worksheet, which needs about %s, and the Worker has %s free, "
            "so the join cannot run. Join a smaller worksheet, or use a Worker with more free "
            "memory." % (p.get("RIGHT_WS_NAME") or conf.get("ws_name") or "the other worksheet",
                         sources._human(size), sources._human(size * JOIN_MARGIN),
                         sources._human(avail)))
    return carried, right


def _join(ddf, step_dict, frames):
    step = steprun.as_step(step_dict)
    carried, right = _right_frame(step, frames)
    if not carried:
        # The partitions take the frame read here, as if it had come with the step.
        params = dict(step.step_params, CONN_CONF={"conn_type": "IN_MEMORY", "frame": "joined"})
        step_dict = stepdict.step_to_dict(stepdict.Step(step.step_type, params))
        frames = {"joined": right}
    p = steprun.as_step(step_dict).step_params
    conf = p["CONN_CONF"]
    how = p.get("JOIN_TECHNIQUE")
    if how in ("left", "cross"):
        # Each left row meets the right rows in their order: partitions join alone.
        one = {conf["frame"]: right}
        meta = _on_partition(ddf.head(100, npartitions=-1), step_dict, one).iloc[:0]
        joined = ddf.map_partitions(_on_rows, step_dict, one, meta=meta)
    elif how in ("inner", "right", "outer"):
        joined = _ordered_join(ddf, right, how, p)
    else:
        raise _as_on_pandas(runtime.QvStepError("Unknown join technique: %s" % how))
    # A join numbers its rows afresh, as pandas does: the partitions' lengths give the numbers.
    offsets, _rows = _offsets(joined)
    return joined.map_partitions(_renumber, offsets, meta=joined._meta)


def _ordered_join(ddf, right, how, p):
    """Inner, right and outer joins in the order pandas gives them: keys in the order the left
    rows first show them (right: the right rows' order), then keys only the right has, in
    its order; within a key each left row with its right rows in turn."""
    import dask.dataframe as dd
    left_on = p.get("LEFT_KEY_COLUMN_NAME", "")
    right_on = p.get("RIGHT_KEY_COLUMN_NAME", "")
    suffix = p.get("JOIN_SUFFIX_FOR_OVERLAP", "_right")
    summary = bool(p.get("JOIN_SUMMARY_COLUMN", False))
    args = (left_on, right_on, suffix, summary)
    _need_columns(ddf, [left_on])
    if right_on not in right.columns:
        raise _as_on_pandas(
            runtime.QvStepError("Column not found in the joined worksheet: %s" % right_on))
    taken = set(ddf.columns) | set(right.columns)
    lpos = _free(taken, "__qvn_l")
    rpos = _free(taken | {lpos}, "__qvn_r")
    grp = _free(taken | {lpos, rpos}, "__qvn_g")
    # The result's types: those of a join without gaps, widened where gaps come.
    base = _join_meta(ddf._meta, right, "inner", *args)
    rkeys = right[right_on]
    rset = list(pd.unique(rkeys.dropna()))
    r_null = bool(rkeys.isna().any())
    left, n_left = _with_pos(ddf, lpos)
    rwith = right.assign(**{rpos: np.arange(len(right), dtype="int64")})
    found = left.map_partitions(_first_places, left_on, lpos, rset, True,
                                meta=(None, object)).compute().tolist()
    firsts, l_null = _merge_firsts(found)
    matched = rkeys.isin(list(firsts)) & rkeys.notna()
    if l_null is not None:
        matched |= rkeys.isna()
    null_first = l_null          # the left's first gap key, matched or not
    if not r_null:
        l_null = None
    right_only = rwith[~matched.to_numpy()]
    left_only = False
    if how == "outer":
        hit = left[left_on].isin(rset)
        if r_null:
            hit = hit | left[left_on].isna()
        left_only = bool((~hit).any().compute())
    dtypes = dict(base.dtypes)
    left_cols = [c for c in ddf.columns if not (c == left_on and left_on == right_on)]
    if how in ("right", "outer") and len(right_only):
        for c in left_cols:
            dtypes[c] = _gapped(dtypes[c])
    if how == "outer" and left_only:
        for c in base.columns[len(ddf.columns):]:
            if c in dtypes and not (summary and c == base.columns[-1]):
                dtypes[c] = _gapped(dtypes[c])
    if how == "outer":
        # Every left key's first place orders the groups, the left's own gaps included.
        full = left[~left[left_on].isna()]
        starts = full.groupby(left_on)[lpos].min().to_frame(grp).reset_index()
        keyed = dd.merge(left, starts, on=left_on, how="left")
        gmeta = keyed._meta.assign(**{grp: np.array([], dtype="int64")})
        keyed = keyed.map_partitions(_fill_group, left_on, grp, null_first, meta=gmeta)
        pieces_meta = _join_meta(keyed._meta, rwith, "left", *args)
        main = keyed.map_partitions(_join_part, {"right": rwith, "columns": list(pieces_meta)},
                                  "left", *args, meta=pieces_meta)
        order = [grp, lpos, rpos]
    elif how == "inner":
        gmeta = left._meta.assign(**{grp: np.array([], dtype="int64")})
        left = left.map_partitions(_keep_keys, left_on, list(firsts), l_null is not None,
                                   meta=left._meta)
        keyed = left.map_partitions(_map_group, left_on, firsts, l_null, grp, meta=gmeta)
        pieces_meta = _join_meta(keyed._meta, rwith, "inner", *args)
        main = keyed.map_partitions(_join_part, {"right": rwith, "columns": list(pieces_meta)},
                                  "inner", *args, meta=pieces_meta)
        order = [grp, lpos, rpos]
    else:
        pieces_meta = _join_meta(left._meta, rwith, "inner", *args)
        main = left.map_partitions(_join_part, {"right": rwith, "columns": list(pieces_meta)},
                                  "inner", *args, meta=pieces_meta)
        order = [rpos, lpos]
    pieces = [main]
    if how in ("right", "outer") and len(right_only):
        lone = runtime.qv_join(main._meta[[c for c in main._meta.columns
                                           if c in left._meta.columns or c == grp]],
                               right_only, "right", *args)
        lone[lpos] = -1
        if how == "outer":
            firsts_r = {}
            for i, k in zip(right_only[rpos], right_only[right_on]):
                firsts_r.setdefault("\0null" if pd.isna(k) else k, i)
            lone[grp] = [n_left + firsts_r["\0null" if pd.isna(k) else k]
                         for k in right_only[right_on]]
        lone = lone[list(main._meta.columns)]
        helpers = {c: t for c, t in main._meta.dtypes.items() if c in (lpos, rpos, grp)}
        pieces.append(dd.from_pandas(_cast(lone, dict(dtypes, **helpers)), npartitions=1))
    out = dd.concat(pieces) if len(pieces) > 1 else main
    out = _sort_by(out, order, [True] * len(order)).drop(columns=[lpos, rpos] + (
        [grp] if grp in out.columns else []))
    return out.map_partitions(_cast, dtypes, meta=base.astype(dtypes))


def _keep_keys(part, key, keys, nulls):
    k = part[key]
    keep = k.isin(keys) & k.notna()
    if nulls:
        keep |= k.isna()
    return part[keep]


def _fill_group(part, key, grp, null_first):
    g = part[grp]
    if null_first is not None:
        g = g.where(part[key].notna(), null_first)
    return part.assign(**{grp: g.astype("int64")})


def _step_meta(ddf, step_dict):
    """The result's columns and types: the step's own code on dask's stand-in rows, or, where
    those do not suit the step, on the first real rows."""
    try:
        return _on_partition(ddf._meta_nonempty.copy(), step_dict).iloc[:0]
    except Exception:
        rows = ddf.head(100, npartitions=-1)
    try:
        return _on_partition(rows, step_dict).iloc[:0]
    except Exception as e:
        # The step's own code failed on the frame's own rows, as it does on the pandas engine.
        raise DaskUserError("%s: %s" % (type(e).__name__, e)) from None


def _group_by(ddf, step_dict, frames=None):
    p = steprun.as_step(step_dict).step_params
    by = list(p.get("COLUMN_LIST") or [])
    agg = stepgen._aggregations(p.get("GROUP_BY_AGG_DICT"))
    if not by or not agg:
        raise DaskStepError("a group-by needs its columns and aggregations")
    _need_columns(ddf, by + list(agg))
    if any("nunique" in m or "median" in m for m in agg.values()):
        # No partition's figures sum up to these: each group is summed up whole.
        return _grouped(ddf, by, step_dict)
    out = ddf.groupby(by, dropna=False, sort=True).agg(agg)
    out.columns = ["%s_%s" % (a, b) for a, b in out.columns]
    return out.reset_index()


# ---------------------------------------------------------------------------------------------
# Steps that need the whole frame: computed, run by the pandas engine's own road, partitioned again

# The frame, the step's copy of it and its result are held at once.
WHOLE_MARGIN = 3


class DaskMemoryError(DaskStepError):
    """A step that needs the whole frame in this process, which the frame cannot fit."""


def _bytes_of(part):
    return pd.Series([int(part.memory_usage(deep=True, index=True).sum())])


def _whole(ddf, step_dict, frames=None):
    import dask.dataframe as dd
    from . import sources, usercode
    kind = steprun.as_step(step_dict).step_type
    # Held on the cluster, so the frame is read and the earlier steps run only once.
    held = ddf.persist()
    size = int(held.map_partitions(_bytes_of, meta=(None, "int64")).sum().compute())
    avail = sources.available_memory()
    if avail is not None and size * WHOLE_MARGIN > avail:
        raise DaskMemoryError(
            "The step %s needs the whole frame at once, about %s, and the Worker has %s of "
            "memory free for it, so it cannot run on the Dask engine until filters or deleted "
            "columns make the frame smaller." % (kind, sources._human(size * WHOLE_MARGIN),
                                                  sources._human(avail)))
    df = held.compute()
    del held
    if not isinstance(df.index, pd.RangeIndex) and df.index.equals(pd.RangeIndex(len(df))):
        df = df.reset_index(drop=True)
    out, _console = usercode.run_step_captured(df, step_dict, frames)
    return dd.from_pandas(out, npartitions=max(1, ddf.npartitions), sort=False)


# ---------------------------------------------------------------------------------------------
# Steps whose code learns something from a whole column: each partition runs it with a few rows
# of the whole frame added (and taken off after), chosen so the step learns the same there

def _distinct_rows(ddf, p):
    col = p.get("COLUMN_NAME")
    return ddf.drop_duplicates(subset=[col]).compute()


def _parts_of(value, sep, n):
    if runtime._qv_is_blank(value):
        return 0
    return len(runtime._qv_cell_text(value).split(sep, -1 if n is None or n < 0 else n))


def _widest_row(part, col, sep, n):
    if not len(part):
        return part
    counts = [_parts_of(v, sep, n) for v in part[col]]
    return part.iloc[[int(np.argmax(counts))]]


def _widest_rows(ddf, p):
    col, sep, n = p.get("COLUMN_NAME"), p.get("SPLIT_USING"), p.get("NUMBER_OF_SPLITS", -1)
    if not sep or not isinstance(n, int):
        return ddf._meta   # the step's own code refuses these
    found = ddf.map_partitions(_widest_row, col, sep, n, meta=ddf._meta).compute()
    return _widest_row(found, col, sep, n)


def _type_row(part, col):
    """Rows that settle what a type change decides over its column: a gap, the least and the
    greatest value, a fraction, a number that is no yyyymmdd date."""
    s = part[col]
    picks = []
    gaps = s.isna().to_numpy()
    if gaps.any():
        picks.append(int(np.argmax(gaps)))
    if s.dtype.kind in "iuf" and not gaps.all():
        vals = s.to_numpy(dtype="float64", na_value=np.nan)
        picks += [int(np.nanargmin(vals)), int(np.nanargmax(vals))]
        whole = np.isnan(vals) | (vals == np.floor(vals))
        if not whole.all():
            picks.append(int(np.argmin(whole)))
        else:
            dates = pd.to_datetime(pd.Series(vals).dropna().astype("int64").astype(str),
                                   format="%Y%m%d", errors="coerce")
            if dates.isna().any():
                picks.append(int(dates.index[dates.isna().to_numpy()][0]))
    return part.iloc[sorted(set(picks))]


def _type_rows(ddf, p):
    col = p.get("COLUMN_NAME")
    return _type_row(ddf.map_partitions(_type_row, col, meta=ddf._meta).compute(), col)


_WITNESSES = {"distinct": _distinct_rows, "widest": _widest_rows, "typed": _type_rows}


def _with_rows(part, held, step_dict):
    # The rows come held in a dict: dask would split a frame given as it is.
    both = pd.concat([part, held["rows"]], ignore_index=True)
    out = _on_rows(both, step_dict).iloc[:len(part)]
    out.index = part.index
    return out


def _witnessed(ddf, step_dict, road):
    p = steprun.as_step(step_dict).step_params
    # The step's own checks first (a column it lacks, an empty separator).
    _on_partition(ddf._meta.copy(), step_dict)
    rows = _WITNESSES[road](ddf, p)
    meta = _on_partition(rows, step_dict).iloc[:0] if len(rows) else _step_meta(ddf, step_dict)
    return ddf.map_partitions(_with_rows, {"rows": rows}, step_dict, meta=meta)


def _fill_stats(ddf, step_dict, frames=None):
    """Gaps filled with a number column's mean, minimum or maximum over the whole frame."""
    p = steprun.as_step(step_dict).step_params
    meta = _step_meta(ddf, step_dict)   # the step's own checks, on a few rows
    technique = p.get("HANDLE_MISSING_TECHNIQUE")
    cols = list(p.get("COLUMN_LIST") or []) or list(ddf.columns)
    nums = [c for c in cols if ddf._meta[c].dtype.kind in "iuf"]
    if not nums:
        return ddf.map_partitions(_on_rows, step_dict, meta=meta)
    how = {"average": "mean", "minimum": "min", "maximum": "max"}[technique]
    figures = getattr(ddf[nums], how)().compute()
    return ddf.map_partitions(_fill_part, figures.to_dict(), meta=meta)


def _fill_part(part, fills):
    out = part.copy()
    for c, v in fills.items():
        out[c] = out[c].fillna(v)
    return out


# ---------------------------------------------------------------------------------------------
# Aggregations over groups that partitions cannot sum up: each group's rows brought into one
# partition, in their order, and summed up there by the step's own code

def _in_order(part, pos):
    return part.sort_values(pos, kind="mergesort").drop(columns=[pos])


def _group_part(part, pos, step_dict, held):
    meta = held["meta"]   # held in a dict: dask would split a frame given as it is
    if not len(part):
        return meta
    return _cast(_on_rows(_in_order(part, pos), step_dict), dict(meta.dtypes))


def _grouped(ddf, by, step_dict):
    pos = _free(ddf.columns, "__qvn_pos")
    placed, _rows = _with_pos(ddf, pos)
    meta = _step_meta(ddf, step_dict)
    moved = placed.shuffle(by, npartitions=ddf.npartitions)
    out = moved.map_partitions(_group_part, pos, step_dict, {"meta": meta}, meta=meta)
    # pandas gives the groups by their keys, gaps last.
    out = _sort_by(out, list(by), [True] * len(by))
    offsets, _rows = _offsets(out)
    return out.map_partitions(_renumber, offsets, meta=out._meta)
