# SPDX-License-Identifier: GPL-3.0-or-later
"""Work of a worker's engine process that the C++ side hands to Python: profiles, previews,
code tests, connection tests, object-storage uploads and the extras of generated code (the
kept region login, the workflow file).

Nothing here unpickles or evaluates what a peer sent: frames arrive through the frame codec,
user code runs through the same step generators as on the desktop.
"""

import base64
import html
import io
import json
import keyword
import os
import re
import tempfile

from . import db_kinds, sources, usercode
from .codetext import json_literal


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
    """The empty text when the connection works, else the failure text: the driver's own, or
    the one sentence that names a missing driver."""
    kind = conn.get("conn_type")
    if kind in db_kinds.KINDS:
        return db_kinds.test_connection(kind, conn.get("fields") or {}, conn.get("title"))
    try:
        if kind == "S3":
            client = _s3_client(conn)
            client.head_bucket(Bucket=conn.get("s3_bucket"))
        else:
            return "Testing %s connections is not available on this Worker" % kind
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



def _status(key, size, modified):
    return {"file_path": key, "file_size": int(size), "file_epoch": modified.timestamp()}


def s3_walk(conn, path):
    """Status dicts of every object a transfer source names: the object itself, or each object
    under it when it is a folder (folder markers left out), by key."""
    client = _s3_client(conn)
    bucket = conn.get("s3_bucket")
    path = path or ""
    if path and not path.endswith("/"):
        try:
            head = client.head_object(Bucket=bucket, Key=path)
            return [_status(path, head["ContentLength"], head["LastModified"])]
        except client.exceptions.ClientError as e:
            if e.response.get("Error", {}).get("Code") not in ("404", "NoSuchKey", "NotFound"):
                raise
        path += "/"
    found = []
    for page in client.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=path):
        found += [_status(o["Key"], o["Size"], o["LastModified"])
                  for o in page.get("Contents", []) if not o["Key"].endswith("/")]
    if not found:
        raise FileNotFoundError("No object found at %s in bucket %s" % (path, bucket))
    found.sort(key=lambda f: f["file_path"])
    return found


def s3_status(conn, keys):
    """Status dicts of the keys that exist."""
    client = _s3_client(conn)
    out = []
    for key in keys:
        try:
            head = client.head_object(Bucket=conn.get("s3_bucket"), Key=key)
        except client.exceptions.ClientError as e:
            if e.response.get("Error", {}).get("Code") in ("404", "NoSuchKey", "NotFound"):
                continue
            raise
        out.append(_status(key, head["ContentLength"], head["LastModified"]))
    return out


def s3_read_range(conn, key, offset, length):
    """(bytes from ``offset``, at most ``length``; the object's size; its modification epoch)."""
    client = _s3_client(conn)
    bucket = conn.get("s3_bucket")
    head = client.head_object(Bucket=bucket, Key=key)
    size = int(head["ContentLength"])
    data = b""
    if offset < size and length > 0:
        end = min(size, offset + length) - 1
        data = client.get_object(Bucket=bucket, Key=key,
                                 Range="bytes=%d-%d" % (offset, end))["Body"].read()
    return data, size, head["LastModified"].timestamp()


# A copy on the worker holds at most one piece of a download or one part of an upload in
# memory; S3 takes parts of 5 MiB and more, except the last.
_COPY_PIECE = 1 << 20
_COPY_PART = 8 << 20


class _Stopped(Exception):
    pass


def _upload_one(client, bucket, path, key, index, progress):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        if size <= _COPY_PART:
            data = f.read()
            if len(data) != size:
                raise OSError("The file changed while it was read: %s" % path)
            client.put_object(Bucket=bucket, Key=key, Body=data)
            progress(index, size)
            return True
        upload_id = client.create_multipart_upload(Bucket=bucket, Key=key)["UploadId"]
        try:
            parts, done = [], 0
            while True:
                data = f.read(_COPY_PART)
                if not data:
                    break
                number = len(parts) + 1
                r = client.upload_part(Bucket=bucket, Key=key, PartNumber=number,
                                       UploadId=upload_id, Body=data)
                parts.append({"ETag": r["ETag"], "PartNumber": number})
                done += len(data)
                if not progress(index, done):
                    raise _Stopped()
            if done != size:
                raise OSError("The file changed while it was read: %s" % path)
            client.complete_multipart_upload(Bucket=bucket, Key=key, UploadId=upload_id,
                                             MultipartUpload={"Parts": parts})
        except BaseException as e:
            try:
                client.abort_multipart_upload(Bucket=bucket, Key=key, UploadId=upload_id)
            except Exception:
                pass  # the first failure is the one to tell
            if isinstance(e, _Stopped):
                return False
            raise
    return True


def _download_one(client, bucket, key, path, epoch, index, progress):
    made, folder = [], os.path.dirname(path)
    while folder and not os.path.isdir(folder):
        made.append(folder)
        folder = os.path.dirname(folder)
    part = path + ".qvnpart"
    try:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        obj = client.get_object(Bucket=bucket, Key=key)
        size, done = int(obj["ContentLength"]), 0
        with open(part, "wb") as out:
            while True:
                piece = obj["Body"].read(_COPY_PIECE)
                if not piece:
                    break
                out.write(piece)
                done += len(piece)
                if not progress(index, done):
                    raise _Stopped()
        if done != size:
            raise OSError("The object %s ended after %d of its %d bytes" % (key, done, size))
        if not progress(index, done):
            raise _Stopped()
        os.replace(part, path)
        os.utime(path, (epoch, epoch))
    except BaseException as e:
        if os.path.exists(part):
            os.remove(part)
        for folder in made:  # the deepest first
            try:
                os.rmdir(folder)
            except OSError:
                pass  # something else landed there meanwhile
        if isinstance(e, _Stopped):
            return False
        raise
    return True


def s3_copy(conn, to_s3, files, progress):
    """Copies (this machine's path, key, epoch) triples to the bucket or from it, in order.
    ``progress(index, bytes of that file so far)`` answers False to stop. A file is written
    under "<path>.qvnpart" and renamed when whole; a large upload goes in parts and is aborted
    when stopped or failed; so a stopped or failed file leaves no target. Each file begins
    with its ``progress(index, 0)``. False when stopped."""
    client = _s3_client(conn)
    bucket = conn.get("s3_bucket")
    for index, (path, key, epoch) in enumerate(files):
        if not progress(index, 0):
            return False
        done = (_upload_one(client, bucket, path, key, index, progress) if to_s3 else
                _download_one(client, bucket, key, path, epoch, index, progress))
        if not done:
            return False
    return True

# ---------------------------------------------------------------------------------------------
# Generated code: the region login in the worker's secret file, the workflow file

SECRETS_FILE = os.path.join(".quorvan", "secrets.json")


def _secrets_path(home):
    return os.path.join(home or os.environ.get("QVN_WORKER_HOME") or os.path.expanduser("~"),
                        SECRETS_FILE)


def _read_secrets(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            data = json.load(f)
    except FileNotFoundError:
        return {}
    except ValueError as e:
        raise ValueError("The Worker's secret file is damaged: %s" % e) from None
    secrets = data.get("secrets") if isinstance(data, dict) else None
    if not isinstance(secrets, dict):
        raise ValueError("The Worker's secret file is damaged: no secrets")
    return secrets


def store_secret(home, secret_id, value):
    """Keeps ``value`` under ``secret_id`` in the worker's secret file (0600, replaced whole so
    a failed write loses nothing)."""
    path = _secrets_path(home)
    folder = os.path.dirname(path)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    secrets = _read_secrets(path)
    secrets[secret_id] = value
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".secrets-", suffix=".part")
    try:
        os.fchmod(fd, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump({"version": 1, "secrets": secrets}, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def read_secret(secret_id, home=None):
    """The value kept under ``secret_id``; KeyError naming the id when there is none.
    Generated code calls this instead of holding a secret itself."""
    secrets = _read_secrets(_secrets_path(home))
    if secret_id not in secrets:
        raise KeyError("No secret %s in the Worker's secret store" % secret_id)
    return secrets[secret_id]


def cloud_login_secret_id(app_user_name, export_name):
    return "cloud_login/%s/%s" % (app_user_name, export_name)


def keep_cloud_login(home, app_user_name, export_name, params):
    """Stores the e-mail and refresh token of ``params`` in the secret file; returns the id.
    ValueError when the request carried no login to keep."""
    email = (params or {}).get("email")
    token = (params or {}).get("refresh_token")
    if not email or not token:
        raise ValueError("The region login was not sent, so it cannot be kept for the code")
    secret_id = cloud_login_secret_id(app_user_name, export_name)
    store_secret(home, secret_id, {"email": email, "refresh_token": token})
    return secret_id


def code_header(params, secret_id=None):
    """Lines that open every generated file: the worker's settings and, with a kept login,
    the call that reads it from the secret store. Values are written as literals only
    through json, so no text of the request becomes code."""
    p = params or {}
    lines = ["# Settings of the Worker this code was generated on.",
             "QVN_HOST_URL = %s" % json_literal(p.get("host_url")),
             "QVN_WORKER_SIZE = %s" % json_literal(p.get("worker_size")),
             "QVN_WORKER_IMAGE = %s" % json_literal(p.get("worker_image"))]
    if secret_id is not None:
        lines += ["# The region login stays in the Worker's secret store; only its id is here.",
                  "from quorvancore.worker_handlers import read_secret as _qvn_read_secret",
                  "QVN_CLOUD_LOGIN = _qvn_read_secret(%s)" % json_literal(secret_id)]
    return "\n".join(lines) + "\n\n"


_FLOW_TOKEN = re.compile(r"\s*(>>|\[|\]|,|[A-Za-z_][A-Za-z0-9_]*)")


def parse_flow(dag_flow, names):
    """(tasks in first-mention order, {task: sorted upstream tasks}) of a flow such as
    "[a, b] >> c"; ValueError for anything else. The text is parsed, never evaluated."""
    text = dag_flow or ""
    tokens, pos = [], 0
    while pos < len(text):
        if text[pos:].strip() == "":
            break
        m = _FLOW_TOKEN.match(text, pos)
        if not m:
            raise ValueError("The workflow flow is not valid at %r" % text[pos:pos + 20])
        tokens.append(m.group(1))
        pos = m.end()
    known = set(names)
    tasks, upstream = [], {}
    at = [0]

    def peek():
        return tokens[at[0]] if at[0] < len(tokens) else None

    def take(expected=None):
        t = peek()
        if t is None or (expected is not None and t != expected):
            raise ValueError("The workflow flow is not valid: expected %s"
                             % (expected or "a worksheet"))
        at[0] += 1
        return t

    def item():  # (sources, sinks)
        if peek() == "[":
            take("[")
            srcs, sinks = flow()
            while peek() == ",":
                take(",")
                s2, k2 = flow()
                srcs, sinks = srcs + s2, sinks + k2
            take("]")
            return srcs, sinks
        name = take()
        if name in (">>", ",", "]") or keyword.iskeyword(name):
            raise ValueError("The workflow flow is not valid near %r" % name)
        if name not in known:
            raise ValueError("The workflow flow names a worksheet that is not exported: %s"
                             % name)
        if name not in tasks:
            tasks.append(name)
            upstream.setdefault(name, set())
        return [name], [name]

    def flow():
        srcs, sinks = item()
        while peek() == ">>":
            take(">>")
            s2, k2 = item()
            for down in s2:
                upstream[down].update(sinks)
            sinks = k2
        return srcs, sinks

    if not tokens:
        raise ValueError("The workflow flow is empty")
    flow()
    if peek() is not None:
        raise ValueError("The workflow flow is not valid near %r" % peek())
    order = _ordered(tasks, upstream)
    return order, {t: sorted(upstream[t]) for t in order}


def _ordered(tasks, upstream):
    done, order = set(), []
    while len(order) < len(tasks):
        ready = [t for t in tasks if t not in done and upstream[t] <= done]
        if not ready:
            raise ValueError("The workflow flow has a cycle")
        for t in ready:
            done.add(t)
            order.append(t)
    return order


def workflow_code(export_name, dag_flow, names, schedule_start_date_ts=None,
                  schedule_interval=None, header=""):
    """The text of the workflow file: runs the worksheets' modules (files beside it) in the
    order of their dependencies, on the schedule given."""
    order, upstream = parse_flow(dag_flow, names)
    start = None if schedule_start_date_ts is None else float(schedule_start_date_ts)
    return (header +
            "import os\nimport runpy\n\n"
            "WORKFLOW_NAME = %s\n" % json_literal(export_name) +
            "SCHEDULE_START_DATE_TS = %s\n" % repr(start) +
            "SCHEDULE_INTERVAL = %s\n" % json_literal(schedule_interval) +
            "# Each task's upstream tasks; tasks are listed in an order that honours them.\n"
            "TASKS = %s\n" % json.dumps(order) +
            "UPSTREAM = %s\n\n\n" % json.dumps(upstream) +
            "def run_task(name):\n"
            "    runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "
            "name + \".py\"), run_name=\"__main__\")\n\n\n"
            "def run():\n"
            "    for name in TASKS:\n"
            "        run_task(name)\n\n\n"
            "if __name__ == \"__main__\":\n"
            "    run()\n")


def generate_extras(home, export_name, names, params, app_user_name,
                    save_cloud_credentials, dag_flow, schedule_start_date_ts,
                    schedule_interval):
    """(header for every generated file, [(file name, text)] of extra files). Keeps the
    region login first when asked, so the files never need it in the clear."""
    name = str(export_name or "")
    if not name or "/" in name or name in (".", ".."):
        raise ValueError("The export name is not a plain folder name: %s" % name)
    if dag_flow is not None:
        parse_flow(dag_flow, names)  # a bad flow fails before anything is kept
    secret_id = None
    if save_cloud_credentials:
        secret_id = keep_cloud_login(home, app_user_name, export_name, params)
    header = code_header(params, secret_id)
    extra = []
    if dag_flow is not None:
        extra.append(("%s_workflow.py" % export_name,
                      workflow_code(export_name, dag_flow, names, schedule_start_date_ts,
                                    schedule_interval, header)))
    return header, extra


__all__ = ["write_profile", "preview", "test_code", "test_connection", "s3_upload",
           "s3_download", "s3_list", "s3_create_folder", "s3_delete_keys", "s3_copy",
           "store_secret", "read_secret", "keep_cloud_login", "code_header", "parse_flow", "workflow_code",
           "generate_extras"]
