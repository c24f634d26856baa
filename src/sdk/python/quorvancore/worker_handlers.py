# SPDX-License-Identifier: GPL-3.0-or-later
"""Work of a worker's engine process that the C++ side hands to Python: profiles, previews,
code tests, connection tests and object-storage uploads.

Nothing here unpickles or evaluates what a peer sent: frames arrive through the frame codec,
user code runs through the same step generators as on the desktop.
"""

import base64
import html
import io
import os

from . import sources, usercode


def write_profile(df, path, title):
    """A self-contained HTML page of the frame's columns and their figures."""
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title></head><body>"
             % html.escape(title or "Profile"),
             "<h1>%s</h1>" % html.escape(title or "Profile"),
             "<p>%d rows, %d columns</p>" % df.shape]
    rows = []
    for name in df.columns:
        s = df[name]
        rows.append("<tr><td>%s</td><td>%s</td><td>%d</td><td>%d</td></tr>" % (
            html.escape(str(name)), html.escape(str(s.dtype)), int(s.isna().sum()),
            int(s.nunique(dropna=True))))
    parts.append("<table><tr><th>Column</th><th>Type</th><th>Missing</th><th>Distinct</th></tr>"
                 + "".join(rows) + "</table>")
    num = df.select_dtypes("number")
    if num.shape[1]:
        parts.append(num.describe().to_html(escape=True))
    parts.append("</body></html>")
    tmp = path + ".part"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("".join(parts))
    os.replace(tmp, path)


def preview(path, method, size):
    """(CSV text with a header line, sample rows, total rows or None) of a file."""
    df, meta = sources.read_file(path, method or "TOP", size)
    buf = io.StringIO()
    df.to_csv(buf, index=False)
    total = meta.get("total_rows") if isinstance(meta, dict) else None
    return buf.getvalue(), int(len(df)), None if total is None else int(total)


def test_code(df, code, is_sql, table_name):
    """(CSV of the result, console text) of the user's code on a sample; nothing is kept."""
    b64 = base64.b64encode(code.encode("utf-8")).decode("ascii")
    if is_sql:
        step = {"step_type": "RUN_SQL", "step_params": {"CODE_BLOCK": b64,
                                                        "TABLE_NAME": table_name or "df"}}
    else:
        step = {"step_type": "RUN_CODE", "step_params": {"CODE_BLOCK": b64}}
    out, console = usercode.run_step_captured(df, step)
    buf = io.StringIO()
    out.to_csv(buf, index=False)
    return buf.getvalue(), console


def test_connection(conn):
    """The empty text when the connection works, else the failure text (a missing driver
    keeps Python's own "ModuleNotFoundError: ..." wording)."""
    kind = conn.get("conn_type")
    try:
        if kind == "S3":
            client = _s3_client(conn)
            client.head_bucket(Bucket=conn.get("s3_bucket"))
        elif kind in ("POSTGRESQL", "MYSQL", "MARIADB", "SQLITE", "MSSQL", "ORACLE",
                      "SNOWFLAKE", "REDSHIFT"):
            import sqlalchemy  # noqa: F401  (the driver hint needs the import error's text)
            from . import sources as _s
            reader = getattr(_s, "test_relational", None)
            if reader is None:
                return "Testing %s connections is not available on this Worker" % kind
            reader(conn)
        else:
            return "Testing %s connections is not available on this Worker" % kind
    except ModuleNotFoundError as e:
        return "ModuleNotFoundError: %s" % e
    except Exception as e:  # the driver's own failure is the answer
        return "%s: %s" % (type(e).__name__, e)
    return ""


def _s3_client(conn):
    import boto3
    return boto3.client(
        "s3",
        aws_access_key_id=conn.get("aws_access_key_id") or None,
        aws_secret_access_key=conn.get("aws_secret_access_key") or None,
        aws_session_token=conn.get("aws_session_token") or None,
        endpoint_url=conn.get("endpoint_url") or None,
        region_name=conn.get("region_name") or None)


def s3_upload(conn, path, key):
    _s3_client(conn).upload_file(path, conn.get("s3_bucket"), key)


def s3_download(conn, key, path):
    _s3_client(conn).download_file(conn.get("s3_bucket"), key, path)


def _meta(name, key, prefix, size, is_folder, modified):
    return {"name": name, "key": key, "prefix": prefix, "size": size, "is_folder": is_folder,
            "last_modified": modified, "children_loaded": "NOT_LOADED"}


def s3_list(conn, prefix, max_size, token):
    """(meta dicts one level under ``prefix``: folders first, then files, each by name;
    the continuation token or None)."""
    kw = dict(Bucket=conn.get("s3_bucket"), Prefix=prefix or "", Delimiter="/",
              MaxKeys=int(max_size or 1000))
    if token:
        kw["ContinuationToken"] = token
    r = _s3_client(conn).list_objects_v2(**kw)
    base = prefix or ""
    folders = [_meta(p["Prefix"][len(base):].rstrip("/"), p["Prefix"], base, None, True, None)
               for p in r.get("CommonPrefixes", [])]
    files = [_meta(o["Key"][len(base):], o["Key"], base, int(o["Size"]), False,
                   o["LastModified"].isoformat())
             for o in r.get("Contents", []) if o["Key"] != base]
    folders.sort(key=lambda m: m["name"])
    files.sort(key=lambda m: m["name"])
    return folders + files, r.get("NextContinuationToken")


def s3_create_folder(conn, path):
    _s3_client(conn).put_object(Bucket=conn.get("s3_bucket"), Key=path.rstrip("/") + "/", Body=b"")


def s3_delete_keys(conn, keys, delete_sub_keys):
    """The number of objects removed; a folder key with objects under it needs
    ``delete_sub_keys``."""
    client = _s3_client(conn)
    bucket = conn.get("s3_bucket")
    doomed = []
    for key in keys:
        if key.endswith("/"):
            under = []
            for page in client.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=key):
                under += [o["Key"] for o in page.get("Contents", [])]
            if any(k != key for k in under) and not delete_sub_keys:
                raise ValueError("The folder is not empty: %s" % key)
            doomed += under or [key]
        else:
            doomed.append(key)
    for key in doomed:
        client.delete_object(Bucket=bucket, Key=key)
    return len(doomed)


__all__ = ["write_profile", "preview", "test_code", "test_connection", "s3_upload",
           "s3_download", "s3_list", "s3_create_folder", "s3_delete_keys"]
