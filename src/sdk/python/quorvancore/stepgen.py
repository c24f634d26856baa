# SPDX-License-Identifier: GPL-3.0-or-later
"""The step types: each declared once, with `declare` on its code generator, which turns a
step into the body of `def qvn_step_<n>(df, ctx)`. A new step type is a declaration and a
generator here and, where its code needs one, a runtime helper (runtime_steps).

Running a step list (steprun) runs exactly this code, and the export writes exactly this code. Outside
values enter it only through codetext.literal or the restricted expression compiler.
"""
import base64
import binascii
import os
import re

from . import exprlang
from .codetext import literal
from .stepdecl import REGISTRY, FrameRef, Param, SecretRef, declare

AGG_CODES = ("sum", "mean", "median", "min", "max", "count", "std", "var", "first", "last",
             "nunique")
COLUMN_TYPES = ("Date Time", "Text", "Integer", "Decimal", "Boolean")
MISSING_TECHNIQUES = ("delete", "average", "minimum", "maximum", "custom", "polynomial")
JOIN_TECHNIQUES = ("left", "right", "inner", "outer", "cross")
_FREQ_RE = re.compile(r"^\d*(min|H|h|D|W|MS|M|QS|Q|YS|Y|AS|A|S|s|T)(-[A-Z]{3})?$")


class StepCodeError(ValueError):
    """A step that cannot be turned into code (a missing or malformed parameter)."""


class Fragment:
    def __init__(self, lines):
        self.lines = list(lines)

    def function_source(self, name):
        body = ["    " + ln for ln in self.lines] + ["    return df"]
        return "def %s(df, ctx):\n%s\n" % (name, "\n".join(body))


def _need(params, key, kinds=None):
    if key not in params:
        raise StepCodeError("missing parameter %s" % key)
    v = params[key]
    if kinds is not None and not isinstance(v, kinds):
        raise StepCodeError("parameter %s has the wrong kind of value" % key)
    return v


def _text(params, key, allow_empty=False):
    v = _need(params, key)
    if not isinstance(v, str) or (not allow_empty and v == ""):
        raise StepCodeError("parameter %s must be a text%s" % (key, "" if allow_empty else ", not empty"))
    return v


def _col_list(params, key, allow_empty=False):
    v = _need(params, key, list)
    if not v and not allow_empty:
        raise StepCodeError("parameter %s is empty" % key)
    return list(v)


def decode_code(b64):
    try:
        return base64.b64decode(b64.encode("ascii"), validate=True).decode("utf-8")
    except (binascii.Error, UnicodeError, ValueError, AttributeError):
        raise StepCodeError("CODE_BLOCK is not valid Base64 text")


def _conf_literal(conf):
    """A connection configuration without its secrets (they never enter code)."""
    if not isinstance(conf, dict):
        raise StepCodeError("CONN_CONF must be a connection configuration")
    clean = {k: v for k, v in conf.items() if not isinstance(v, (SecretRef, FrameRef))}
    return literal(clean)


@declare("LOAD", "Load", "Load {CONN_CONF:source}",
         [Param("CONN_CONF", "source", "Source", required=True),
          Param("NODE_ENG_CONF", "config", "Worker engine")],
         runtime="qv_read_source", keeps_columns=True, dask="skip", icon="")
def gen_LOAD(p, cols):
    return ["df = qv_read_source(%s, ctx)" % _conf_literal(_need(p, "CONN_CONF"))]


@declare("SAVE", "Save", "Save to {CONN_CONF:source}",
         [Param("CONN_CONF", "source", "Target", required=True)],
         runtime="qv_write_target", dask="whole", outside=True, icon="save_icon")
def gen_SAVE(p, cols):
    return ["df = qv_write_target(df, %s)" % _conf_literal(_need(p, "CONN_CONF"))]


@declare("SORT", "Sort", "Sort by {COLUMN_LIST:sort}",
         [Param("COLUMN_LIST", "columns", "Columns", required=True),
          Param("ASCENDING_LIST", "list", "Ascending", required=True)],
         runtime="qv_sort", keeps_columns=True, dask="_sort", step_file=True,
         icon="sort_column_icon")
def gen_SORT(p, cols):
    by = _col_list(p, "COLUMN_LIST")
    asc = _col_list(p, "ASCENDING_LIST")
    if len(by) != len(asc) or not all(isinstance(a, bool) for a in asc):
        raise StepCodeError("ASCENDING_LIST needs one true or false per sort column")
    return ["qv_need_columns(df, %s)" % literal(by),
            "df = qv_sort(df, %s, %s)" % (literal(by), literal(asc))]


@declare("RUN_FILTER", "Filter", "Filter: {FILTER_EXPRESSION}",
         [Param("FILTER_EXPRESSION", "expression", "Filter", required=True)],
         runtime="qv_filter", keeps_columns=True, dask="partition", step_file=True, icon="filter_column_icon")
def gen_RUN_FILTER(p, cols):
    c = exprlang.compile_filter(_text(p, "FILTER_EXPRESSION"), cols)
    return ["df = qv_filter(df, %s)" % c.code]


@declare("RUN_FORMULA", "Formula", "Formula: {NEW_COLUMN_NAME} = {FORMULA_EXPRESSION}",
         [Param("NEW_COLUMN_NAME", "text", "New column", required=True),
          Param("FORMULA_EXPRESSION", "expression", "Formula", required=True)],
         runtime="qv_broadcast", keeps_columns=True, dask="partition", step_file=True,
         icon="formula_icon", adds=lambda p: [p.get("NEW_COLUMN_NAME")])
def gen_RUN_FORMULA(p, cols):
    name = _text(p, "NEW_COLUMN_NAME")
    c = exprlang.compile_formula(_text(p, "FORMULA_EXPRESSION"), cols)
    return ["df = df.copy()", "df[%s] = qv_broadcast(%s, df)" % (literal(name), c.code)]


@declare("DELETE_COLUMNS", "Delete columns", "Delete columns {COLUMN_LIST:list}",
         [Param("COLUMN_LIST", "columns", "Columns", required=True)],
         keeps_columns=True, dask="partition", step_file=True, icon="delete_columns_icon")
def gen_DELETE_COLUMNS(p, cols):
    names = _col_list(p, "COLUMN_LIST")
    return ["qv_need_columns(df, %s)" % literal(names),
            "df = df.drop(columns=%s)" % literal(names)]


@declare("RENAME_COLUMN", "Rename column",
         "Rename column {FROM_COLUMN_NAME} to {TO_COLUMN_NAME}",
         [Param("FROM_COLUMN_NAME", "column", "Column", required=True),
          Param("TO_COLUMN_NAME", "text", "New name", required=True)],
         runtime="qv_rename", keeps_columns=True, dask="partition", step_file=True,
         icon="rename_columns_icon", adds=lambda p: [p.get("TO_COLUMN_NAME")])
def gen_RENAME_COLUMN(p, cols):
    old = _need(p, "FROM_COLUMN_NAME")
    new = _need(p, "TO_COLUMN_NAME")
    return ["df = qv_rename(df, %s)" % literal({old: new})]


@declare("RENAME_COLUMNS", "Rename columns", "Rename columns {COLUMNS_DICT:pairs}",
         [Param("COLUMNS_DICT", "map", "New names", required=True)],
         runtime="qv_rename", keeps_columns=True, dask="partition", step_file=True,
         icon="rename_columns_icon",
         adds=lambda p: list(p["COLUMNS_DICT"].values())
         if isinstance(p.get("COLUMNS_DICT"), dict) else [])
def gen_RENAME_COLUMNS(p, cols):
    mapping = _need(p, "COLUMNS_DICT", dict)
    if not mapping:
        raise StepCodeError("parameter COLUMNS_DICT is empty")
    return ["df = qv_rename(df, %s)" % literal(mapping)]


@declare("CHANGE_COLUMN_TYPE", "Change column type",
         "Change type of {COLUMN_NAME} to {COLUMN_TYPE}",
         [Param("COLUMN_NAME", "column", "Column", required=True),
          Param("COLUMN_TYPE", "choice", "Type", required=True)],
         runtime="qv_change_type", dask="typed", step_file=True,
         icon="convert_column_type_icon")
def gen_CHANGE_COLUMN_TYPE(p, cols):
    c = _need(p, "COLUMN_NAME")
    t = _need(p, "COLUMN_TYPE")
    if t not in COLUMN_TYPES:
        raise StepCodeError("unknown column type %r" % (t,))
    return ["qv_need_columns(df, %s)" % literal([c]), "df = df.copy()",
            "df[%s] = qv_change_type(df[%s], %s, %s)" % (literal(c), literal(c), literal(t), literal(c))]


@declare("ONE_HOT", "One-hot encode", "One-hot encode {COLUMN_NAME}",
         [Param("COLUMN_NAME", "column", "Column", required=True),
          Param("COLUMN_PREFIX", "text", "Prefix", required=True)],
         runtime="qv_one_hot", dask="distinct", step_file=True, icon="one_hot_icon")
def gen_ONE_HOT(p, cols):
    prefix = _need(p, "COLUMN_PREFIX")
    return ["df = qv_one_hot(df, %s, %s)" % (literal(_need(p, "COLUMN_NAME")), literal(prefix))]


@declare("CATEGORICAL_MAP", "Categorical map", "Categorical map of {COLUMN_NAME}",
         [Param("COLUMN_NAME", "column", "Column", required=True),
          Param("COLUMN_SUFFIX", "text", "Suffix", required=True)],
         dask="distinct", step_file=True, icon="categorical_map_icon",
         adds=lambda p: ["%s%s" % (p.get("COLUMN_NAME"), p.get("COLUMN_SUFFIX") or "")])
def gen_CATEGORICAL_MAP(p, cols):
    c = _need(p, "COLUMN_NAME")
    suffix = _need(p, "COLUMN_SUFFIX")
    new = "%s%s" % (c, suffix if suffix is not None else "")
    return ["qv_need_columns(df, %s)" % literal([c]), "df = df.copy()",
            "df[%s] = df[%s].astype('category').cat.codes" % (literal(new), literal(c))]


@declare("SPLIT_COLUMN", "Split column", "Split column {COLUMN_NAME} by '{SPLIT_USING}'",
         [Param("COLUMN_NAME", "column", "Column", required=True),
          Param("SPLIT_USING", "text", "Separator", required=True),
          Param("NUMBER_OF_SPLITS", "integer", "Number of splits", required=True, default=-1)],
         runtime="qv_split_column", dask="widest", step_file=True, icon="split_column_icon")
def gen_SPLIT_COLUMN(p, cols):
    n = p.get("NUMBER_OF_SPLITS", -1)
    if not isinstance(n, int) or isinstance(n, bool):
        raise StepCodeError("NUMBER_OF_SPLITS must be a whole number")
    return ["df = qv_split_column(df, %s, %s, %s)"
            % (literal(_need(p, "COLUMN_NAME")), literal(_need(p, "SPLIT_USING")), literal(n))]


@declare("UPDATE_VALUES", "Update values",
         "Update values in {COLUMN_NAME}: {OLD_VALUE:value} → {NEW_VALUE:value}",
         [Param("COLUMN_NAME", "column", "Column", required=True),
          Param("OLD_VALUE", "value", "Old value", required=True),
          Param("NEW_VALUE", "value", "New value", required=True)],
         runtime="qv_update_values", dask="partition", step_file=True,
         icon="change_value_icon")
def gen_UPDATE_VALUES(p, cols):
    c = _need(p, "COLUMN_NAME")
    return ["qv_need_columns(df, %s)" % literal([c]), "df = df.copy()",
            "df[%s] = qv_update_values(df[%s], %s, %s)"
            % (literal(c), literal(c), literal(p.get("OLD_VALUE")), literal(p.get("NEW_VALUE")))]


@declare("HANDLE_MISSING", "Handle missing values",
         "Handle missing values ({HANDLE_MISSING_TECHNIQUE}): {COLUMN_LIST:list|all columns}",
         [Param("HANDLE_MISSING_TECHNIQUE", "choice", "Technique", required=True),
          Param("COLUMN_LIST", "columns", "Columns", required=True),
          Param("HANDLE_MISSING_CUSTOM_VALUE", "value", "Custom value")],
         runtime="qv_fill_missing", step_file=True, icon="missing_icon",
         dask=lambda p: {"delete": "partition", "custom": "partition", "polynomial": "whole"}
         .get(p.get("HANDLE_MISSING_TECHNIQUE"), "_fill_stats"))
def gen_HANDLE_MISSING(p, cols):
    tech = _need(p, "HANDLE_MISSING_TECHNIQUE")
    if tech not in MISSING_TECHNIQUES:
        raise StepCodeError("unknown technique %r" % (tech,))
    names = _col_list(p, "COLUMN_LIST", allow_empty=True) if "COLUMN_LIST" in p else []
    custom = p.get("HANDLE_MISSING_CUSTOM_VALUE")
    if tech == "custom" and custom is None:
        raise StepCodeError("missing parameter HANDLE_MISSING_CUSTOM_VALUE")
    return ["df = qv_fill_missing(df, %s, %s, %s)" % (literal(tech), literal(names), literal(custom))]


@declare("NODE_HANDLE_MISSING_INFER", "Infer missing values",
         "Handle missing values (infer): {COLUMN_LIST:list|all columns}",
         [Param("COLUMN_LIST", "columns", "Columns")],
         runtime="qv_infer_missing", dask="whole", outside=True, worker_only=True,
         icon="missing_icon")
def gen_NODE_HANDLE_MISSING_INFER(p, cols):
    names = list(p.get("COLUMN_LIST") or [])
    return ["df = qv_infer_missing(df, %s)" % literal(names)]


def _aggregations(value):
    """GROUP_BY_AGG_DICT as an ordered {column: [codes]}: a list of [column, [codes]] pairs
    keeps the order the user gave; a map (older step dicts) keeps its own order."""
    if isinstance(value, dict):
        return dict(value)
    if not isinstance(value, list):
        raise StepCodeError("parameter GROUP_BY_AGG_DICT has the wrong kind of value")
    agg = {}
    for item in value:
        if not isinstance(item, list) or len(item) != 2 or not isinstance(item[0], str):
            raise StepCodeError("parameter GROUP_BY_AGG_DICT needs [column, [methods]] pairs")
        methods = item[1] if isinstance(item[1], list) else [item[1]]
        agg.setdefault(item[0], [])
        agg[item[0]] += [m for m in methods if m not in agg[item[0]]]
    return agg


@declare("GROUP_BY", "Group by", "Group by {COLUMN_LIST:list}",
         [Param("COLUMN_LIST", "columns", "Group by", required=True),
          Param("GROUP_BY_AGG_DICT", "list", "Aggregations", required=True)],
         rebuilds_columns=True, dask="_group_by", step_file=True,
         icon="groupby_columns_icon")
def gen_GROUP_BY(p, cols):
    by = _col_list(p, "COLUMN_LIST")
    agg = _aggregations(_need(p, "GROUP_BY_AGG_DICT"))
    if not agg:
        raise StepCodeError("parameter GROUP_BY_AGG_DICT is empty")
    for k, methods in agg.items():
        if not isinstance(methods, list) or not methods or any(m not in AGG_CODES for m in methods):
            raise StepCodeError("unknown aggregation for column %s: %r" % (k, methods))
    return ["qv_need_columns(df, %s)" % literal(by + list(agg)),
            "df = df.groupby(%s, dropna=False).agg(%s)" % (literal(by), literal(agg)),
            "df.columns = ['%s_%s' % (a, b) for a, b in df.columns]",
            "df = df.reset_index()"]


@declare("TIME_SAMPLE", "Time sample",
         "Time sample {TIME_SAMPLE_DATE_COL} by {TIME_SAMPLE_FREQUENCY} "
         "({TIME_SAMPLE_AGG_METHOD} of {TIME_SAMPLE_SUMMARY_COL})",
         [Param("TIME_SAMPLE_DATE_COL", "column", "Date column", required=True),
          Param("TIME_SAMPLE_SUMMARY_COL", "column", "Summary column", required=True),
          Param("TIME_SAMPLE_AGG_METHOD", "choice", "Aggregation", required=True),
          Param("TIME_SAMPLE_FREQUENCY", "choice", "Frequency", required=True)],
         runtime="qv_time_sample", rebuilds_columns=True, dask="_time_sample", step_file=True,
         icon=":/rc/img/toolbar/time_sample.png")
def gen_TIME_SAMPLE(p, cols):
    method = _need(p, "TIME_SAMPLE_AGG_METHOD")
    freq = _need(p, "TIME_SAMPLE_FREQUENCY")
    if method not in AGG_CODES or method == "nunique":
        raise StepCodeError("unknown aggregation %r" % (method,))
    if not isinstance(freq, str) or not _FREQ_RE.match(freq):
        raise StepCodeError("unknown frequency %r" % (freq,))
    return ["df = qv_time_sample(df, %s, %s, %s, %s)"
            % (literal(_need(p, "TIME_SAMPLE_DATE_COL")), literal(_need(p, "TIME_SAMPLE_SUMMARY_COL")),
               literal(method), literal(freq))]


@declare("JOIN", "Join", "Join with {RIGHT_WS_NAME} ({JOIN_TECHNIQUE})",
         [Param("CONN_CONF", "source", "Joined data", required=True),
          Param("RIGHT_WS_UUID", "text", "Joined worksheet"),
          Param("RIGHT_WS_NAME", "text", "Joined worksheet's name"),
          Param("LEFT_KEY_COLUMN_NAME", "column", "Key column"),
          Param("RIGHT_KEY_COLUMN_NAME", "text", "Joined key column"),
          Param("JOIN_TECHNIQUE", "choice", "Join", required=True),
          Param("JOIN_SUFFIX_FOR_OVERLAP", "text", "Suffix for overlapping names",
                default="_right"),
          Param("JOIN_SUMMARY_COLUMN", "boolean", "Summary column", default=False),
          Param("NODE_ENG_CONF", "config", "Worker engine")],
         runtime="qv_join", dask="_join", icon="join_icon")
def gen_JOIN(p, cols):
    conf = _need(p, "CONN_CONF", dict)
    how = _need(p, "JOIN_TECHNIQUE")
    if how not in JOIN_TECHNIQUES:
        raise StepCodeError("unknown join technique %r" % (how,))
    if conf.get("conn_type") == "IN_MEMORY":
        if not conf.get("frame"):
            raise StepCodeError("the joined worksheet's data is not carried in the step")
        right = "ctx.frame(%s)" % literal(conf["frame"])
    else:
        right = "qv_read_source(%s, ctx)" % _conf_literal(conf)
    return ["right = %s" % right,
            "df = qv_join(df, right, %s, %s, %s, %s, %s)"
            % (literal(how), literal(p.get("LEFT_KEY_COLUMN_NAME", "")),
               literal(p.get("RIGHT_KEY_COLUMN_NAME", "")),
               literal(p.get("JOIN_SUFFIX_FOR_OVERLAP", "_right")),
               literal(bool(p.get("JOIN_SUMMARY_COLUMN", False))))]


@declare("RUN_CODE", "Custom code", "{SNIPPET_PATH:snippet|Custom code}",
         [Param("CODE_BLOCK", "code", "Code", required=True),
          Param("SNIPPET_PATH", "text", "Snippet"),
          Param("SNIPPET_PARAMS", "map", "Snippet parameters")],
         runtime="qv_run_user_code", rebuilds_columns=True, dask="whole", outside=True,
         icon="code_icon")
def gen_RUN_CODE(p, cols):
    code = decode_code(_text(p, "CODE_BLOCK", allow_empty=True))
    if "SNIPPET_PATH" in p:
        params = p.get("SNIPPET_PARAMS") or {}
        if not isinstance(params, dict):
            raise StepCodeError("SNIPPET_PARAMS must be a map")
        name = os.path.basename(str(p["SNIPPET_PATH"]))
        return ["df = qv_run_user_code(df.copy(), %s, params=%s, filename=%s)"
                % (literal(code), literal(params), literal("<snippet %s>" % name))]
    return ["df = qv_run_user_code(df.copy(), %s)" % literal(code)]


@declare("RUN_SQL", "SQL query", "SQL query on {TABLE_NAME}",
         [Param("CODE_BLOCK", "code", "SQL", required=True),
          Param("TABLE_NAME", "text", "Table name", required=True)],
         runtime="qv_run_sql", rebuilds_columns=True, dask="whole", icon="sql_icon")
def gen_RUN_SQL(p, cols):
    sql = decode_code(_text(p, "CODE_BLOCK"))
    table = _need(p, "TABLE_NAME")
    if not isinstance(table, str) or not table.strip():
        raise StepCodeError("No SQL table name defined")
    return ["df = qv_run_sql(df, %s, %s)" % (literal(sql), literal(table))]


@declare("NODE_MODEL_BUILD", "Build model", "Build model{MODEL_CONF:model_name}",
         [Param("MODEL_CONF", "config", "Model configuration", required=True)],
         dask="whole", outside=True, worker_only=True, icon="model_icon")
def gen_NODE_MODEL_BUILD(p, cols):
    raise StepCodeError("model builds run as a job on the Worker, not as a step")


@declare("NODE_PREDICT", "Predict", "Predict into {NEW_COLUMN_NAME}",
         [Param("MODEL_CONF_FILE", "text", "Model"),
          Param("NODE_MODEL_MLFLOW_MODEL_URI", "text", "Model URI"),
          Param("COLUMN_LIST", "columns", "Input columns"),
          Param("NEW_COLUMN_NAME", "text", "New column", default="prediction"),
          Param("MODEL_COLUMN_LIST", "list", "Model's column names"),
          Param("MODEL_FORECAST_HORIZON", "integer", "Forecast horizon"),
          Param("MODEL_PROBLEM_TYPE", "text", "Problem type")],
         runtime="qv_node_predict", outside=True, worker_only=True, icon="predict_icon",
         # A forecast or a horizon's rows follow the whole series; else each row alone.
         dask=lambda p: "whole" if p.get("MODEL_FORECAST_HORIZON") else "partition",
         adds=lambda p: [p.get("NEW_COLUMN_NAME") or "prediction"])
def gen_NODE_PREDICT(p, cols):
    if "MODEL_CONF_FILE" not in p:
        uri = _text(p, "NODE_MODEL_MLFLOW_MODEL_URI")
        return ["df = qv_node_predict_registry(df, %s, %s, %s, %s, %s)"
                % (literal(uri), literal(list(p.get("COLUMN_LIST") or [])),
                   literal(p.get("NEW_COLUMN_NAME") or "prediction"),
                   literal(p.get("MODEL_COLUMN_LIST")), literal(p.get("MODEL_FORECAST_HORIZON")))]
    conf_file = _text(p, "MODEL_CONF_FILE")
    new = p.get("NEW_COLUMN_NAME") or "prediction"
    return ["df = qv_node_predict(df, %s, %s, %s, %s, %s)"
            % (literal(os.path.dirname(conf_file)), literal(list(p.get("COLUMN_LIST") or [])),
               literal(new), literal(p.get("MODEL_COLUMN_LIST")),
               literal(p.get("MODEL_FORECAST_HORIZON")))]


@declare("PREDICT_API", "Predict with model service",
         "Predict with model service into {NEW_COLUMN_NAME|prediction}",
         [Param("PREDICT_API_URL", "text", "Service address", required=True),
          Param("PREDICT_API_MODEL_ID", "text", "Model", required=True),
          Param("PREDICT_API_TOKEN", "secret", "Token"),
          Param("PREDICT_API_BATCH_SIZE", "integer", "Batch size", required=True),
          Param("COLUMN_LIST", "columns", "Input columns"),
          Param("NEW_COLUMN_NAME", "text", "New column", default="prediction"),
          Param("COMPRESSION_ALGO", "choice", "Compression"),
          Param("PREDICT_API_GROUND_TRUTH_COL", "column", "Ground truth column"),
          Param("MODEL_COLUMN_LIST", "list", "Model's column names")],
         runtime="qv_predict_api", dask="partition", outside=True, icon="predict_icon",
         adds=lambda p: [p.get("NEW_COLUMN_NAME") or "prediction"])
def gen_PREDICT_API(p, cols):
    batch = _need(p, "PREDICT_API_BATCH_SIZE")
    if isinstance(batch, bool) or not isinstance(batch, int) or batch <= 0:
        raise StepCodeError("PREDICT_API_BATCH_SIZE must be a whole number above zero")
    # The model's own names for the chosen columns, when the worksheet calls them otherwise.
    model_cols = p.get("MODEL_COLUMN_LIST")
    if model_cols and (not isinstance(model_cols, (list, tuple))
                       or not all(isinstance(c, str) for c in model_cols)):
        raise StepCodeError("MODEL_COLUMN_LIST must be a list of column names")
    named = ", model_columns=%s" % literal(list(model_cols)) if model_cols else ""
    return ["df = qv_predict_api(df, %s, %s, ctx.secret('PREDICT_API_TOKEN'), %s, %s, %s, %s, %s%s)"
            % (literal(_text(p, "PREDICT_API_URL")), literal(_need(p, "PREDICT_API_MODEL_ID")),
               literal(batch), literal(p.get("COLUMN_LIST")), literal(p.get("NEW_COLUMN_NAME")),
               literal(p.get("COMPRESSION_ALGO")), literal(p.get("PREDICT_API_GROUND_TRUTH_COL")),
               named)]


def __getattr__(name):
    if name == "GENERATORS":  # every declared type's generator, those declared later too
        return {n: d.generate for n, d in REGISTRY.items()}
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


__all__ = ["Fragment", "StepCodeError", "GENERATORS", "decode_code"]
