# SPDX-License-Identifier: GPL-3.0-or-later
"""Reading sources, writing targets and calling prediction services.

Part of runtime, which re-exports every name; the same rules as runtime.py hold: the standard
library, pandas and numpy only, every name prefixed with ``qv``."""

import codecs as _qv_codecs
import csv as _qv_csv
import datetime as _qv_datetime
import json as _qv_json
import os as _qv_os
import re as _qv_re
import urllib.parse as _qv_urlparse
import urllib.request as _qv_urlreq

import numpy as np
import pandas as pd

from .runtime import (_qv_is_blank, _qv_write_beside, qv_need_columns, QvStepError)


# Exported scripts carry the text from here on (export.py).

# ---------------------------------------------------------------------------------------------
# Delimited text, for scripts run without the engine's readers; the engine's reader (sources.py)
# takes its layout rules from here, so a file gives the same frame either way.

QV_SNIFF_BYTES = 64 * 1024
QV_DELIMITERS = (",", "\t", ";", "|")
QV_MAX_LEAD_LINES = 5        # title or count lines above the data that the reader skips
QV_SNIFF_LINES = 200
_QV_COMMA_NUMBER = _qv_re.compile(r"^[-+]?\d+(,\d+)?$")
_QV_DOT_NUMBER = _qv_re.compile(r"^[-+]?\d*\.\d+([eE][-+]?\d+)?$")


def qv_text_encoding(head, complete=True):
    """The encoding of a text file from its first bytes; None for binary data.

    ``complete`` says that ``head`` is the whole file, so a cut character at its end is an
    error rather than the start of the next block.
    """
    if head.startswith(_qv_codecs.BOM_UTF8):
        return "utf-8-sig"
    if head.startswith(_qv_codecs.BOM_UTF16_LE) or head.startswith(_qv_codecs.BOM_UTF16_BE):
        return "utf-16"
    if b"\x00" in head:
        # UTF-16 without a byte order mark: every other byte is zero in Latin text.
        even, odd = head[0::2], head[1::2]
        if odd and odd.count(0) > 0.4 * len(odd) and even.count(0) < 0.1 * len(even):
            return "utf-16-le"
        if even and even.count(0) > 0.4 * len(even) and odd.count(0) < 0.1 * len(odd):
            return "utf-16-be"
        return None
    try:
        # A multi-byte character may be cut at the end of the sample.
        _qv_codecs.getincrementaldecoder("utf-8")().decode(head, final=complete)
        return "utf-8"
    except UnicodeDecodeError:
        return "latin-1"


def qv_decode_head(head, encoding):
    return _qv_codecs.getincrementaldecoder(encoding)(errors="replace").decode(head, final=False)


def _qv_rows(lines, delim):
    try:
        return list(_qv_csv.reader(lines, delimiter=delim))
    except _qv_csv.Error:
        return []


def _qv_mode(values):
    if not values:
        return 0, 0.0
    best = max(set(values), key=lambda v: (values.count(v), v))
    return best, values.count(best) / len(values)


def _qv_consistent(widths):
    """The width most lines share when nearly all of them do (ragged files are not)."""
    width, share = _qv_mode(widths)
    return width if width > 1 and share >= 0.9 else 0


def qv_number_kind(text):
    """"int", "float" or None for a cell's text."""
    t = text.strip().strip('"')
    if not t:
        return None
    try:
        int(t)
        return "int"
    except ValueError:
        pass
    try:
        float(t)
        return "float"
    except ValueError:
        return None


def _qv_names_line(cells):
    """Two or more distinct texts, none missing and none a number: column names."""
    cells = [c.strip() for c in cells]
    return (len(cells) >= 2 and all(cells) and len(set(cells)) == len(cells) and
            not any(qv_number_kind(c) is not None for c in cells))


def _qv_padded_count_line(rows):
    """Whether the first row is a count (numbers, then only empty fields up to the table's
    width, as a spreadsheet saves it) above a row of column names heading the rows below."""
    if len(rows) < 3:
        return False
    cells = [c.strip() for c in rows[0]]
    filled = len(cells)
    while filled and not cells[filled - 1]:
        filled -= 1
    if not filled or filled == len(cells):
        return False
    if not all(qv_number_kind(c) == "int" for c in cells[:filled]):
        return False
    return _qv_names_line(rows[1]) and qv_has_header(rows[1:51])


def _qv_lead_lines(widths):
    """(lines, width): how many first lines are narrower than the table of equal lines under
    them (a title, a count), and that table's width; (0, 0) when there are none."""
    for n in range(1, min(QV_MAX_LEAD_LINES, len(widths) - 2) + 1):
        lead = widths[:n]
        if n > 1 and len(set(lead)) == 1 and lead[0] > 1:
            break               # lines of equal fields are a table, wider ones follow it
        width = _qv_consistent(widths[n:])
        if width and all(w < width for w in lead):
            return n, width
    return 0, 0


def qv_has_header(rows):
    """Whether the first of the rows names the columns.

    It does when a column of numbers has a text at the top, or a whole number over decimals
    (years as column names). It does not when the row is plainly data like the rest: every number
    column has a number of its kind at the top and every text column a value found below it.
    Anything between is taken as a header, as pandas would.
    """
    if len(rows) < 2:
        return True
    first, rest = rows[0], rows[1:]
    data_like = 0
    for j, cell in enumerate(first):
        below = [r[j].strip() for r in rest if j < len(r) and r[j].strip()]
        if not below:
            continue
        cell = cell.strip()
        kinds = {qv_number_kind(v) for v in below}
        if None not in kinds:
            if not cell:
                data_like += 1          # a missing number, as in the rows below
                continue
            kind = qv_number_kind(cell)
            if kind is None or (kind == "int" and kinds == {"float"}):
                return True
            data_like += 1
        elif cell and cell in below:
            data_like += 1              # a value of the column, seen again below
        else:
            return True
    return data_like == 0


def qv_sniff_layout(text, ext):
    """(delimiter, lines, skip_lines, names) of a text file's first block.

    ``lines`` are the non-blank lines from the table's first line on (its header, when it has
    one); ``skip_lines`` the lines above it, blank ones counted; ``names`` the column names when
    they are taken from a line above ``lines``, else None.

    A delimiter is chosen when every line splits into the same number of fields by it; when
    none does, one under which a few narrower first lines (a title, a count, a header) sit above
    a table of equal lines; failing both, the standard sniffer's guess.
    """
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    raw = text.split("\n")
    if len(raw) > 1 and len(text) >= QV_SNIFF_BYTES // 2:
        raw = raw[:-1]              # the last line may be cut
    numbered = [(i, ln) for i, ln in enumerate(raw) if ln.strip()]
    lines = [ln for _i, ln in numbered]
    default = "\t" if ext == ".tsv" else ","
    if not lines:
        return default, lines, 0, None
    order = sorted(QV_DELIMITERS, key=lambda d: d != default)
    rows = {d: _qv_rows(lines[:QV_SNIFF_LINES], d) for d in order}
    widths = {d: [len(r) for r in rows[d]] for d in order}
    # The first line may be wider (a header with a trailing delimiter), never narrower.
    whole = [d for d in order
             if _qv_consistent(widths[d]) and widths[d][0] >= _qv_consistent(widths[d])]
    if whole:
        # Several fit (a comma inside the fields of a semicolon file): the one giving most fields
        # on the first line, which the others split less finely.
        d = max(whole, key=lambda d: widths[d][0])
        if _qv_padded_count_line(rows[d]):
            return d, lines[1:], numbered[1][0], None
        return d, lines, 0, None
    for d in order:
        lead, width = _qv_lead_lines(widths[d])
        if not lead:
            continue
        # A header without a name over its first column (rows labelled in front) over rows
        # that are data apart from their labels: the last line above the table, or the table's
        # first line when the rows under it are many. Only narrower lines (a title, a count)
        # stand above it.
        for h in (lead - 1, lead):
            names = rows[d][h]
            if h + 1 < len(lines) and len(names) == width - 1 and \
                    all(w < len(names) for w in widths[d][:h]) and _qv_names_line(names) and \
                    not qv_has_header([r[1:] for r in rows[d][h + 1:h + 51]]):
                return (d, lines[h + 1:], numbered[h + 1][0],
                        ["Column 1"] + [n.strip() for n in names])
        return d, lines[lead:], numbered[lead][0], None
    try:
        delim = _qv_csv.Sniffer().sniff("\n".join(lines[:QV_SNIFF_LINES]),
                                    delimiters="".join(QV_DELIMITERS)).delimiter
    except _qv_csv.Error:
        delim = default
        if default not in lines[0]:
            for cand in ("\t", ";", "|"):
                if cand in lines[0]:
                    delim = cand
                    break
    return delim, lines, 0, None


def qv_decimal_comma(lines, delim):
    """True when a file not separated by commas writes its numbers with a decimal comma."""
    if delim == ",":
        return False
    rows = _qv_rows(lines[1:50], delim)
    comma_cols = 0
    for j in range(max((len(r) for r in rows), default=0)):
        cells = [r[j].strip() for r in rows if j < len(r) and r[j].strip()]
        if not cells:
            continue
        if any(_QV_DOT_NUMBER.match(c) for c in cells if "." in c):
            return False
        if all(_QV_COMMA_NUMBER.match(c) for c in cells) and any("," in c for c in cells):
            comma_cols += 1
    return comma_cols > 0


def qv_unique_names(names):
    # As pandas numbers repeated header names: a, a.1, a.2.
    seen, out = {}, []
    for n in names:
        k = seen.get(n, 0)
        seen[n] = k + 1
        out.append(n if k == 0 else "%s.%d" % (n, k))
    return out


class QvTextPlan:
    """How to read a delimited text file: pandas' options and the names to give the columns."""

    def __init__(self, head, ext, complete):
        self.encoding = qv_text_encoding(head, complete)
        if self.encoding is None:
            return
        delim, lines, skip, names = qv_sniff_layout(qv_decode_head(head, self.encoding), ext)
        self.delim, self.lines, self.names = delim, lines, names
        self.header = names is None and qv_has_header(_qv_rows(lines[:50], delim))
        self.options = dict(sep=delim, header=0 if self.header else None,
                            encoding=self.encoding, skip_blank_lines=True)
        if skip:
            self.options["skiprows"] = skip
        if qv_decimal_comma(lines, delim):
            self.options["decimal"] = ","

    def name_columns(self, df):
        if self.names is not None and len(self.names) == df.shape[1]:
            df.columns = qv_unique_names(self.names)
        elif not self.header:
            df.columns = ["Column %d" % (i + 1) for i in range(df.shape[1])]
        df.columns = [str(c) for c in df.columns]
        return df


# ---------------------------------------------------------------------------------------------
# Sources, targets and prediction services


def qv_read_local_file(path, sampling_method=None, sample_size=None):
    if path.lower().endswith(".parquet"):
        return qv_sample(qv_read_parquet(path, sampling_method, sample_size), sampling_method,
                         sample_size)
    if not _qv_os.path.isfile(path):
        raise QvStepError("File not found: %s" % path)
    low = path.lower()
    if low.endswith((".csv", ".tsv", ".txt", ".part")):
        with open(path, "rb") as fh:
            head = fh.read(QV_SNIFF_BYTES)
        plan = QvTextPlan(head, _qv_os.path.splitext(low)[1], len(head) < QV_SNIFF_BYTES)
        if plan.encoding is None:
            raise QvStepError("The file does not look like text (it holds binary data): %s"
                              % path)
        options = dict(plan.options)
        if sampling_method in (None, "TOP") and sample_size:
            options["nrows"] = int(sample_size)
        df = plan.name_columns(pd.read_csv(path, **options))
    elif low.endswith(".xlsx"):
        df = pd.read_excel(path, engine="openpyxl")
    elif low.endswith(".json"):
        try:
            df = pd.read_json(path, orient="records")
        except ValueError:
            df = pd.read_json(path, lines=True)
    else:
        raise QvStepError("Unknown file type: %s" % path)
    return qv_sample(df, sampling_method, sample_size)


def qv_sample(df, sampling_method, sample_size):
    if sampling_method in (None, "ALL") or sample_size is None:
        return df
    n = int(sample_size)
    if n <= 0:
        return df.iloc[0:0]
    if n >= len(df):
        return df
    if sampling_method == "TOP":
        return df.head(n)
    if sampling_method == "BOTTOM":
        return df.tail(n)
    if sampling_method == "RANDOM":
        # seeded, so exported code draws the same rows; kept in frame order
        pos = np.sort(np.random.RandomState(42).permutation(len(df))[:n])
        return df.iloc[pos]
    raise QvStepError("Unknown sampling method: %s" % sampling_method)


_qv_readers = []


def _qv_engine_readers():
    """The data engine's file readers, so a source is read exactly as the worksheet's load read
    it: an exported script carries their text (QVN_READER_SOURCES), the engine has the package."""
    if _qv_readers:
        return _qv_readers[0]
    import sys
    import types
    carried = globals().get("QVN_READER_SOURCES")
    reader = None
    if carried:
        pkg = types.ModuleType("qvn_readers")
        pkg.__path__ = []
        sys.modules["qvn_readers"] = pkg
        # The readers take their text layout rules from runtime, which is this script.
        pkg.runtime = types.ModuleType("qvn_readers.runtime")
        pkg.runtime.__dict__.update(globals())
        sys.modules[pkg.runtime.__name__] = pkg.runtime
        for name, text in carried.items():
            mod = types.ModuleType("qvn_readers." + name)
            mod.__package__ = "qvn_readers"
            sys.modules[mod.__name__] = mod
            setattr(pkg, name, mod)
            exec(compile(text, "<engine %s>" % name, "exec"), mod.__dict__)
        reader = pkg.sources
    else:
        try:
            from quorvancore import sources as reader
        except ImportError:
            reader = None
    _qv_readers.append(reader)
    return reader


def qv_read_source(conf, ctx=None):
    kind = conf.get("conn_type")
    if kind == "IN_MEMORY":
        if ctx is None:
            raise QvStepError("In-memory data is not available here")
        return ctx.frame(conf.get("frame"))
    if kind in ("LOCAL_FILE", "WORKER_FILE"):
        path = conf.get("file_path", "")
        if kind == "WORKER_FILE" and _qv_os.environ.get("QVN_WORKER_HOME"):
            # On a Worker (a workflow's task too) the path names a file of its home, as the
            # worksheet's load read it there.
            path = _qv_worker_path(path)
        reader = _qv_engine_readers()
        if reader is not None and reader.reader_for(path) is not None:
            try:
                df, _meta = reader.read_file(path, conf.get("sampling_method"), conf.get("sample_size"))
            except getattr(reader, "SourceError", ()) as e:
                raise QvStepError(str(e)) from None
            return df
        return qv_read_local_file(path, conf.get("sampling_method"), conf.get("sample_size"))
    # Databases and object storage: the engine package's readers, present wherever the
    # package is installed (the desktop and every Worker).
    try:
        from quorvancore import sources
    except ImportError:
        raise QvStepError("Reading %s sources needs the quorvancore package" % kind)
    df, _meta = sources.read_source(conf, conf.get("sampling_method"), conf.get("sample_size"))
    return df


def qv_write_xlsx(df, path, sheet_name="Sheet1"):
    """Writes the frame as a workbook whose texts stay texts: a cell of the data that starts with
    "=" is stored as that text, never as a formula the spreadsheet would run."""
    with pd.ExcelWriter(path, engine="openpyxl") as writer:
        df.to_excel(writer, sheet_name=sheet_name, index=False)
        for sheet in writer.sheets.values():
            for row in sheet.iter_rows():
                for cell in row:
                    if cell.data_type == "f":
                        cell.data_type = "s"


def qv_write_target(df, conf):
    kind = conf.get("conn_type")
    if kind not in ("LOCAL_FILE", "WORKER_FILE"):
        raise QvStepError("Writing to %s is done by the export job" % kind)
    path = conf.get("file_path", "")
    if kind == "WORKER_FILE" and _qv_os.environ.get("QVN_WORKER_HOME"):
        # Written where the worksheet's own export writes it: the Worker's home.
        path = _qv_worker_path(path)
    low = path.lower()
    if low.endswith(".xlsx"):
        write = qv_write_xlsx
    elif low.endswith(".json"):
        # UTF-8 as the worksheet's own export writes it, not \u escapes
        def write(d, p):
            d.to_json(p, orient="records", date_format="iso", force_ascii=False)
    elif low.endswith((".csv", ".txt", ".part")):
        def write(d, p):
            d.to_csv(p, index=False)
    elif low.endswith(".tsv"):
        def write(d, p):
            d.to_csv(p, index=False, sep="\t")
    elif low.endswith(".parquet"):
        write = qv_write_parquet
    else:
        raise QvStepError("Unknown file type to write: %s" % path)
    _qv_write_beside(path, lambda p: write(df, p))
    return df


def _qv_json_cell(v):
    if _qv_is_blank(v):
        return None
    if isinstance(v, (np.integer,)):
        return int(v)
    if isinstance(v, (np.floating,)):
        return float(v)
    if isinstance(v, (np.bool_,)):
        return bool(v)
    if isinstance(v, (pd.Timestamp, _qv_datetime.datetime)):
        return v.isoformat()
    return v


def _qv_origin(url):
    parts = _qv_urlparse.urlsplit(url)
    scheme = (parts.scheme or "").lower()
    return scheme, (parts.hostname or "").lower(), parts.port or {"http": 80, "https": 443}.get(scheme)


class _QvSameOriginRedirects(_qv_urlreq.HTTPRedirectHandler):
    """Follows a redirect only within the service's own origin: the bearer token must never
    reach another host, port or scheme."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        target = _qv_urlparse.urljoin(req.full_url, newurl)
        if _qv_origin(target) != _qv_origin(req.full_url):
            fp.close()
            scheme, host, port = _qv_origin(target)
            raise QvStepError("The prediction service redirected the request to another address "
                              "(%s://%s:%s); the step stopped so that its token is not sent there"
                              % (scheme, host, port))
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def _qv_refusal_text(error):
    """The refusing service's own message where it gives one."""
    try:
        answer = _qv_json.loads(error.read(65536).decode("utf-8", "replace"))
        if isinstance(answer, dict):
            return str(answer.get("message") or answer.get("error") or "")
    except (ValueError, OSError):
        pass
    return ""


def _qv_service_refusal(error):
    """The sentence of a refusing prediction service: its own message where it gives one."""
    said = _qv_refusal_text(error)
    return QvStepError("The prediction service refused the rows (HTTP %d %s)%s"
                       % (error.code, error.reason, ": " + said if said else ""))


def _qv_region_model_token(url, model_id):
    """A new token for the model from the region this code runs for (a Worker's, or a workflow
    run's), asked with the credential kept there for its owner; None where the service is not
    on that region or no credential is kept, so a token the step was given is used instead."""
    import urllib.error as _qv_urlerr
    region = _qv_os.environ.get("QVN_REGION_URL") or ""
    path = _qv_os.environ.get("QVN_WORKER_CREDENTIAL_FILE") or ""
    # The owner's credential goes to the region alone, never to another service.
    if not region or not path or _qv_origin(region) != _qv_origin(str(url)):
        return None
    try:
        number = int(str(model_id))
    except ValueError:
        return None
    try:
        with open(path, "rb") as f:
            credential = f.read(8192).decode("ascii", "replace").strip()
    except OSError:
        return None
    if not credential:
        return None
    req = _qv_urlreq.Request(region.rstrip("/") + "/api/v1/models/%d/token" % number,
                             data=b"{}", method="POST",
                             headers={"Content-Type": "application/json",
                                      "Authorization": "Bearer " + credential})
    try:
        with _qv_urlreq.build_opener(_QvSameOriginRedirects).open(req, timeout=60) as resp:
            answer = _qv_json.loads(resp.read(65536).decode("utf-8"))
    except _qv_urlerr.HTTPError as e:
        said = _qv_refusal_text(e)
        raise QvStepError("The region gave no token for model %d (HTTP %d %s)%s"
                          % (number, e.code, e.reason, ": " + said if said else "")) from None
    except (_qv_urlerr.URLError, OSError) as e:
        raise QvStepError("The region could not be reached for the model's token: %s"
                          % getattr(e, "reason", e)) from None
    except ValueError:
        raise QvStepError("The region answered no model token") from None
    token = answer.get("token") if isinstance(answer, dict) else None
    if not isinstance(token, str) or not token:
        raise QvStepError("The region answered no model token")
    return token


def qv_predict_api(df, url, model_id, token, batch_size, columns=None, new_column=None,
                   compression=None, ground_truth=None, model_columns=None):
    """Predictions of a model service for the frame's rows, sent in batches. `model_columns`
    names the chosen columns as the model knows them, in the same order."""
    import urllib.error as _qv_urlerr
    if not url or not str(url).startswith(("http://", "https://")):
        raise QvStepError("The prediction service address must start with http:// or https://")
    cols = list(columns) if columns else [c for c in df.columns if c != ground_truth]
    qv_need_columns(df, cols)
    keys = [str(c) for c in cols]
    if model_columns:
        keys = [str(c) for c in model_columns]
        if len(keys) != len(cols):
            raise QvStepError("The model takes %d columns (%s) but %d were chosen"
                              % (len(keys), ", ".join(keys), len(cols)))
    out_name = new_column or "prediction"
    size = int(batch_size) if batch_size else 1000
    if size <= 0:
        raise QvStepError("Batch size must be greater than zero")
    # A token lasts minutes and the step is replayed much later: on a Worker of the model's
    # region each run asks for its own.
    token = _qv_region_model_token(url, model_id) or token
    preds = []
    opener = _qv_urlreq.build_opener(_QvSameOriginRedirects)
    for start in range(0, len(df), size):
        part = df.iloc[start:start + size][cols]
        records = [{k: _qv_json_cell(v) for k, v in zip(keys, row)}
                   for row in part.itertuples(index=False, name=None)]
        body = _qv_json.dumps({"model_id": model_id, "records": records}).encode("utf-8")
        headers = {"Content-Type": "application/json"}
        if compression == "lz4":
            import lz4.frame
            body = lz4.frame.compress(body)
            headers["Content-Encoding"] = "lz4"
        if token:
            headers["Authorization"] = "Bearer " + token
        req = _qv_urlreq.Request(url, data=body, headers=headers, method="POST")
        try:
            with opener.open(req, timeout=300) as resp:
                answer = _qv_json.loads(resp.read().decode("utf-8"))
        except _qv_urlerr.HTTPError as e:
            raise _qv_service_refusal(e) from None
        except _qv_urlerr.URLError as e:
            raise QvStepError("The prediction service could not be reached: %s" % e.reason) from None
        got = answer.get("predictions") if isinstance(answer, dict) else answer
        if not isinstance(got, list) or len(got) != len(part):
            raise QvStepError("The prediction service answered %s predictions for %d rows"
                              % (len(got) if isinstance(got, list) else "no", len(part)))
        preds.extend(got)
    out = df.copy()
    out[out_name] = pd.Series(preds, index=df.index, dtype=None if preds else object)
    return out


def _qv_worker_home():
    return _qv_os.environ.get("QVN_WORKER_HOME") or _qv_os.path.expanduser("~")


def _qv_worker_path(path):
    """A Worker path ("/home/ubuntu/..." names the Worker's home) as a path of this machine."""
    home = _qv_worker_home()
    text = str(path)
    for root in ("/home/ubuntu/", "~/"):
        if text.startswith(root):
            return _qv_os.path.join(home, text[len(root):])
    return text


def qv_node_predict_registry(df, model_uri, columns, new_column, model_columns=None,
                             horizon=None):
    """Predict with a version of a model in this Worker's registry ("models:/name/latest")."""
    from quorvancore import model_registry
    if not _qv_os.environ.get("QVN_WORKER_HOME"):
        raise QvStepError("Models from the registry are predicted on the Worker")
    try:
        entry = model_registry.resolve(_qv_worker_home(), model_uri)
    except model_registry.RegistryError as e:
        raise QvStepError(str(e)) from None
    return qv_node_predict(df, entry["model_dir"], columns, new_column, model_columns, horizon)


def qv_node_predict(df, model_dir, columns, new_column, model_columns=None, horizon=None):
    """Predict with a model built by this system's model builder on this Worker. The model is
    loaded and used in a child of bounded memory and time, so a model that crashes, hangs or
    fills memory ends this step with a sentence and leaves the Worker running."""
    from quorvancore import model_bounds
    home_models = _qv_os.path.realpath(_qv_os.path.join(_qv_worker_home(), "models"))
    real = _qv_os.path.realpath(_qv_worker_path(model_dir))
    if not (real + _qv_os.sep).startswith(home_models + _qv_os.sep):
        raise QvStepError("Models are loaded only from this Worker's models folder")
    model_file = _qv_os.path.join(real, "model.joblib")
    if not _qv_os.path.isfile(model_file):
        raise QvStepError("No model found in %s" % model_dir)
    try:
        return model_bounds.run_step(model_file, df, columns, new_column, model_columns,
                                     horizon)
    except model_bounds.StepRefused as e:
        raise QvStepError(str(e)) from None


def qv_read_parquet(path, sampling_method=None, sample_size=None):
    """A Parquet file: pandas.read_parquet where pyarrow or fastparquet is installed, else the
    quorvancore package's own reader; otherwise a sentence naming what is needed."""
    import importlib.util
    if not _qv_os.path.isfile(path):
        raise QvStepError("The Parquet file cannot be opened: File not found: %s" % path)
    for engine in ("pyarrow", "fastparquet"):
        if importlib.util.find_spec(engine) is not None:
            return pd.read_parquet(path, engine=engine)
    try:
        from quorvancore import parquet as qv_parquet
    except ImportError:
        qv_parquet = None
    if qv_parquet is None or not qv_parquet.available():
        raise QvStepError("Reading Parquet files needs the quorvancore package (its Parquet "
                          "module), or pyarrow or fastparquet for pandas.read_parquet")
    top = sampling_method in (None, "TOP") and sample_size is not None
    try:
        df, _meta = qv_parquet.read_frame(path, max_rows=int(sample_size) if top else None)
    except qv_parquet.ParquetError as e:
        raise QvStepError("%s: %s" % (e, path)) from None
    return df


def qv_write_parquet(df, path):
    """A frame as a Parquet file (its index dropped): the quorvancore package's writer, else
    pandas.to_parquet where pyarrow or fastparquet is installed."""
    import importlib.util
    try:
        from quorvancore import parquet as qv_parquet
    except ImportError:
        qv_parquet = None
    if qv_parquet is not None and qv_parquet.available():
        try:
            qv_parquet.write_frame(df, path)
        except qv_parquet.ParquetError as e:
            raise QvStepError("%s: %s" % (e, path)) from None
        return df
    for engine in ("pyarrow", "fastparquet"):
        if importlib.util.find_spec(engine) is not None:
            df.to_parquet(path, engine=engine, index=False)
            return df
    raise QvStepError("Writing Parquet files needs the quorvancore package (its Parquet "
                      "module), or pyarrow or fastparquet for pandas.to_parquet")
