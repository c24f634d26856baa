# SPDX-License-Identifier: GPL-3.0-or-later
"""The worker's plot page: the worksheets its processes hold, with histograms and scatter
plots drawn by matplotlib as SVG.

Run as ``python3 -m quorvancore.plot`` by the worker service. Input on stdin: a 4-byte
big-endian length, a JSON header ``{"dark_mode", "title", "sheets": [{"process_id", "uuid",
"error", "size"}]}``, then each sheet's packed frame (``size`` bytes, 0 when it has none).
Output on stdout: the HTML page. Every text from the data is escaped; the drawings travel as
``data:`` images, so nothing of a worksheet becomes markup of the page.
"""

import base64
import html
import io
import json
import struct
import sys

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from . import frame_codec  # noqa: E402

# Bounds that keep a page readable and its drawing time small.
MAX_HISTOGRAMS = 6
MAX_SCATTERS = 3
HEADER_MAX = 1 << 20


def _svg_uri(fig):
    buf = io.BytesIO()
    # No date in the file: the same data gives the same drawing.
    fig.savefig(buf, format="svg", metadata={"Date": None})
    plt.close(fig)
    return "data:image/svg+xml;base64," + base64.b64encode(buf.getvalue()).decode("ascii")


def _figure(dark):
    fig, ax = plt.subplots(figsize=(4.8, 3.2))
    if dark:
        fig.patch.set_facecolor("#1e1e1e")
        ax.set_facecolor("#1e1e1e")
        for side in ax.spines.values():
            side.set_color("#cccccc")
        ax.tick_params(colors="#cccccc")
        ax.xaxis.label.set_color("#cccccc")
        ax.yaxis.label.set_color("#cccccc")
        ax.title.set_color("#cccccc")
    return fig, ax


def _numeric_columns(df):
    cols = []
    for name in df.columns:
        s = df[name]
        if pd.api.types.is_bool_dtype(s) or not pd.api.types.is_numeric_dtype(s):
            continue
        if pd.to_numeric(s, errors="coerce").notna().any():
            cols.append(name)
    return cols


def _finite(series, keep_rows=False):
    """The column as float64; missing and infinite values left out (or NaN with keep_rows)."""
    values = pd.to_numeric(series, errors="coerce").astype("float64").to_numpy(na_value=np.nan)
    if keep_rows:
        return np.where(np.isfinite(values), values, np.nan)
    return values[np.isfinite(values)]


def _drawn(draw, alt, caption, kind):
    """A figure of the page; a drawing that fails is a note, the rest of the page stays."""
    e = html.escape
    try:
        uri = draw()
    except Exception as ex:  # one odd column must not cost the whole page
        plt.close("all")
        return "<p class='note'>%s</p>" % e("Could not draw %s: %s" % (caption, ex))
    return "<figure class='%s'><img alt='%s' src='%s'><figcaption>%s</figcaption></figure>" % (
        kind, e(alt), uri, e(caption))


def histogram(df, column, dark=False):
    """A ``data:`` URI of the SVG histogram of one numeric column (missing values left out)."""
    values = _finite(df[column])
    fig, ax = _figure(dark)
    ax.hist(values, bins=min(30, max(1, int(np.unique(values).size))))
    ax.set_xlabel(str(column))
    ax.set_ylabel("Rows")
    fig.tight_layout()
    return _svg_uri(fig)


def scatter(df, x, y, dark=False):
    """A ``data:`` URI of the SVG scatter plot of two numeric columns (rows with both)."""
    xs = _finite(df[x], keep_rows=True)
    ys = _finite(df[y], keep_rows=True)
    both = np.isfinite(xs) & np.isfinite(ys)
    fig, ax = _figure(dark)
    ax.scatter(xs[both], ys[both], s=8)
    ax.set_xlabel(str(x))
    ax.set_ylabel(str(y))
    fig.tight_layout()
    return _svg_uri(fig)


def _sheet_section(sheet, df, dark):
    e = html.escape
    title = "Process %d" % int(sheet.get("process_id", 0))
    out = ["<section class='sheet'><h2>%s</h2><p class='uuid'>%s</p>"
           % (e(title), e(str(sheet.get("uuid", ""))))]
    if df is None:
        out.append("<p class='note'>%s</p></section>"
                   % e(str(sheet.get("error") or "No worksheet is loaded in this process")))
        return "".join(out)
    out.append("<p>%d rows, %d columns</p>" % df.shape)
    rows = "".join("<tr><td>%s</td><td>%s</td><td>%d</td></tr>"
                   % (e(str(c)), e(str(df[c].dtype)), int(df[c].isna().sum()))
                   for c in df.columns)
    out.append("<table><tr><th>Column</th><th>Type</th><th>Missing</th></tr>%s</table>" % rows)
    nums = _numeric_columns(df)
    if not nums:
        out.append("<p class='note'>No numeric columns to draw</p>")
    for c in nums[:MAX_HISTOGRAMS]:
        out.append(_drawn(lambda c=c: histogram(df, c, dark), str(c), "Histogram of %s" % c,
                          "hist"))
    for x, y in list(zip(nums, nums[1:]))[:MAX_SCATTERS]:
        out.append(_drawn(lambda x=x, y=y: scatter(df, x, y, dark), "%s, %s" % (x, y),
                          "%s against %s" % (y, x), "scatter"))
    out.append("</section>")
    return "".join(out)


def page(header, frames):
    """The HTML page of the sheets in ``header`` with their frames (None where absent)."""
    dark = bool(header.get("dark_mode"))
    title = html.escape(str(header.get("title") or "Plot"))
    style = ("body{font-family:sans-serif;margin:1em;%s}table{border-collapse:collapse}"
             "td,th{border:1px solid #888;padding:2px 6px}figure{display:inline-block}"
             % ("background:#1e1e1e;color:#dddddd" if dark else "background:#ffffff;color:#000000"))
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title>"
             "<style>%s</style></head><body><h1>%s</h1>" % (title, style, title)]
    sheets = header.get("sheets") or []
    if not sheets:
        parts.append("<p class='note'>No worksheets on this Worker</p>")
    for sheet, df in zip(sheets, frames):
        parts.append(_sheet_section(sheet, df, dark))
    parts.append("</body></html>")
    return "".join(parts)


def read_input(stream):
    """(header, frames) from the service's input; ValueError for damaged input."""
    head = stream.read(4)
    if len(head) != 4:
        raise ValueError("The plot input has no header")
    (n,) = struct.unpack(">I", head)
    if n > HEADER_MAX:
        raise ValueError("The plot header is too large")
    raw = stream.read(n)
    if len(raw) != n:
        raise ValueError("The plot header is cut short")
    header = json.loads(raw.decode("utf-8"))
    frames = []
    for sheet in header.get("sheets") or []:
        size = int(sheet.get("size") or 0)
        data = stream.read(size) if size > 0 else b""
        if len(data) != size:
            raise ValueError("The plot input is cut short")
        if not size:
            frames.append(None)
            continue
        try:
            frames.append(frame_codec.frame_from_zip_bytes(data))
        except Exception as ex:  # a damaged frame is shown as such, the others still drawn
            sheet["error"] = "The frame data is damaged: %s" % ex
            frames.append(None)
    return header, frames


def main():
    header, frames = read_input(sys.stdin.buffer)
    sys.stdout.buffer.write(page(header, frames).encode("utf-8"))
    sys.stdout.buffer.flush()


if __name__ == "__main__":
    main()


__all__ = ["histogram", "scatter", "page", "read_input"]
