# SPDX-License-Identifier: GPL-3.0-or-later
"""Parquet footers for the Dask engine: which bytes hold a row group (to read an object in
object storage by range), and part files joined into one file, one row group per part.

The footer is Thrift's compact encoding; it is kept as read, field by field, so what is not
changed is written back byte for byte.
"""
import json
import struct

MAGIC = b"PAR1"

_STOP, _TRUE, _FALSE, _BYTE, _I16, _I32, _I64, _DOUBLE, _BINARY, _LIST, _SET, _MAP, _STRUCT = \
    range(13)


class FooterError(ValueError):
    pass


# ---------------------------------------------------------------------------------------------
# Thrift compact encoding: a struct is a list of [field id, type, value]

class _Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def byte(self):
        if self.at >= len(self.data):
            raise FooterError("The Parquet footer ends early")
        b = self.data[self.at]
        self.at += 1
        return b

    def varint(self):
        shift = out = 0
        while True:
            b = self.byte()
            out |= (b & 0x7F) << shift
            if not b & 0x80:
                return out
            shift += 7

    def zigzag(self):
        n = self.varint()
        return (n >> 1) ^ -(n & 1)

    def take(self, n):
        if self.at + n > len(self.data):
            raise FooterError("The Parquet footer ends early")
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def value(self, t):
        if t in (_TRUE, _FALSE):
            return t == _TRUE
        if t == _BYTE:
            return self.byte()
        if t in (_I16, _I32, _I64):
            return self.zigzag()
        if t == _DOUBLE:
            return self.take(8)
        if t == _BINARY:
            return self.take(self.varint())
        if t in (_LIST, _SET):
            head = self.byte()
            n, et = head >> 4, head & 0x0F
            if n == 15:
                n = self.varint()
            if et in (_TRUE, _FALSE):
                return (et, [self.byte() for _ in range(n)])
            return (et, [self.value(et) for _ in range(n)])
        if t == _MAP:
            n = self.varint()
            if not n:
                return (0, 0, [])
            kinds = self.byte()
            kt, vt = kinds >> 4, kinds & 0x0F
            return (kt, vt, [(self.value(kt), self.value(vt)) for _ in range(n)])
        if t == _STRUCT:
            return self.struct()
        raise FooterError("The Parquet footer holds an unknown Thrift type %d" % t)

    def struct(self):
        fields, last = [], 0
        while True:
            head = self.byte()
            t = head & 0x0F
            if t == _STOP:
                return fields
            delta = head >> 4
            fid = last + delta if delta else self.zigzag()
            fields.append([fid, t, self.value(t)])
            last = fid


def _varint(n):
    out = bytearray()
    while True:
        if n < 0x80:
            out.append(n)
            return bytes(out)
        out.append((n & 0x7F) | 0x80)
        n >>= 7


def _zigzag(n):
    return _varint((n << 1) ^ (n >> 63))


def _value(t, v):
    if t == _BYTE:
        return bytes([v])
    if t in (_I16, _I32, _I64):
        return _zigzag(v)
    if t == _DOUBLE:
        return v
    if t == _BINARY:
        return _varint(len(v)) + v
    if t in (_LIST, _SET):
        et, items = v
        head = bytes([(len(items) << 4) | et]) if len(items) < 15 else \
            bytes([0xF0 | et]) + _varint(len(items))
        if et in (_TRUE, _FALSE):
            return head + bytes(items)
        return head + b"".join(_value(et, x) for x in items)
    if t == _MAP:
        kt, vt, items = v
        if not items:
            return b"\0"
        return _varint(len(items)) + bytes([(kt << 4) | vt]) + b"".join(
            _value(kt, a) + _value(vt, b) for a, b in items)
    if t == _STRUCT:
        return encode(v)
    raise FooterError("Cannot write the Thrift type %d" % t)


def encode(fields):
    out, last = bytearray(), 0
    for fid, t, v in fields:
        if t in (_TRUE, _FALSE):
            t = _TRUE if v else _FALSE
        delta = fid - last
        out += bytes([(delta << 4) | t]) if 0 < delta <= 15 else bytes([t]) + _zigzag(fid)
        if t not in (_TRUE, _FALSE):
            out += _value(t, v)
        last = fid
    out.append(_STOP)
    return bytes(out)


def decode(data):
    return _Reader(data).struct()


def _get(fields, fid, default=None):
    for f in fields:
        if f[0] == fid:
            return f[2]
    return default


def _set(fields, fid, t, value):
    for f in fields:
        if f[0] == fid:
            f[2] = value
            return
    fields.append([fid, t, value])
    fields.sort(key=lambda f: f[0])


# ---------------------------------------------------------------------------------------------
# Where the bytes are

def footer_span(size, tail):
    """(start, length) of the footer, from the file's size and its last 8 bytes."""
    if size < 12 or len(tail) != 8 or tail[4:] != MAGIC:
        raise FooterError("This is not a Parquet file")
    n = struct.unpack("<I", tail[:4])[0]
    if n + 12 > size:
        raise FooterError("The Parquet footer is longer than the file")
    return size - 8 - n, n


def group_ranges(footer):
    """Per row group: (first byte, end) of its column chunks."""
    meta = decode(footer)
    out = []
    for group in _get(meta, 4, (0, []))[1]:
        lo, hi = None, 0
        for chunk in _get(group, 1, (0, []))[1]:
            cm = _get(chunk, 3)
            if cm is None:
                raise FooterError("A Parquet column chunk lies in another file")
            start = _get(cm, 11) or _get(cm, 9)
            dpo = _get(cm, 9)
            if _get(cm, 11) is not None and dpo is not None:
                start = min(_get(cm, 11), dpo)
            end = start + _get(cm, 7, 0)
            lo = start if lo is None else min(lo, start)
            hi = max(hi, end)
        out.append((lo or 4, hi or 4))
    return out


# ---------------------------------------------------------------------------------------------
# Part files into one

_DTYPES_KEY = b"quorvan.dtypes"


def _footer_of(f, size):
    f.seek(size - 8)
    start, n = footer_span(size, f.read(8))
    f.seek(start)
    return start, decode(f.read(n))


def _shift_group(group, by, ordinal):
    for chunk in _get(group, 1, (0, []))[1]:
        for fid in (2, 4, 6):
            if _get(chunk, fid) is not None:
                _set(chunk, fid, _I64, _get(chunk, fid) + by)
        cm = _get(chunk, 3)
        for fid in (9, 10, 11, 14):
            if cm is not None and _get(cm, fid) is not None:
                _set(cm, fid, _I64, _get(cm, fid) + by)
    if _get(group, 5) is not None:
        _set(group, 5, _I64, _get(group, 5) + by)
    _set(group, 7, _I16, ordinal)


def _hints(meta):
    for k in _get(meta, 5, (0, []))[1]:
        if _get(k, 1) == _DTYPES_KEY:
            return json.loads(_get(k, 2, b"{}").decode())
    return {}


def join_parts(paths, out, buffer=1024 * 1024):
    """Writes the part files' row groups into the open file `out`, in order; returns the rows.
    Parts must agree on their columns' types; the pandas types they carry are put together."""
    groups, rows, hints, schema, first = [], 0, {}, None, None
    out.write(MAGIC)
    at = len(MAGIC)
    for path in paths:
        with open(path, "rb") as f:
            f.seek(0, 2)
            size = f.tell()
            start, meta = _footer_of(f, size)
            n = _get(meta, 3, 0)
            if first is None:
                first = meta
            if not n:
                continue
            these = encode([[2, _LIST, _get(meta, 2)]])
            if schema is None:
                schema = these
                first = meta
            elif these != schema:
                raise FooterError("The partitions' columns differ in type, so they cannot "
                                  "share one Parquet file")
            for name, hint in _hints(meta).items():
                if hints.setdefault(name, hint) != hint:
                    raise FooterError("The column %s has a different type in two partitions"
                                      % name)
            for g in _get(meta, 4, (0, []))[1]:
                _shift_group(g, at - len(MAGIC), len(groups))
                groups.append(g)
            rows += n
            f.seek(len(MAGIC))
            left = start - len(MAGIC)
            while left > 0:
                chunk = f.read(min(buffer, left))
                if not chunk:
                    raise FooterError("A part file ends early: %s" % path)
                out.write(chunk)
                left -= len(chunk)
            at += start - len(MAGIC)
    if first is None:
        raise FooterError("There are no parts to join")
    meta = [list(f) for f in first]
    _set(meta, 3, _I64, rows)
    _set(meta, 4, _LIST, (_STRUCT, groups))
    kv = [k for k in _get(meta, 5, (0, []))[1] if _get(k, 1) != _DTYPES_KEY]
    if hints:
        kv.append([[1, _BINARY, _DTYPES_KEY], [2, _BINARY, json.dumps(hints).encode()]])
    if kv:
        _set(meta, 5, _LIST, (_STRUCT, kv))
    else:
        meta = [f for f in meta if f[0] != 5]
    footer = encode(meta)
    out.write(footer)
    out.write(struct.pack("<I", len(footer)))
    out.write(MAGIC)
    return rows


def write_part(df, path):
    """One partition as one row group, through the engine's own writer. Every column is
    written as one that may hold gaps, so parts with and without gaps share one schema."""
    import numpy as np
    from . import parquet
    names, named = parquet.column_names(df)
    parquet._need_ext()
    dtypes = {}
    columns = [parquet._column_spec(df.iloc[:, i], n, dtypes) for i, n in enumerate(names)]
    for c in columns:
        if c["valid"] is None:
            c["valid"] = np.ones(len(df), dtype=np.uint8)
    key_values = {parquet.DTYPES_KEY: json.dumps(dtypes)} if dtypes else {}
    if named is not None:
        key_values[parquet.NAMES_KEY] = named
    options = {"codec": "SNAPPY", "dictionary": True, "row_group_rows": max(1, len(df)),
               "key_values": key_values}
    parquet._ext.write(path, columns, len(df), options)
    return len(df)
