# SPDX-License-Identifier: GPL-3.0-or-later
"""Flat, uncompressed Parquet files read byte by byte for the tests, from the format's public
description and apart from the engine's reader, so a file our writer gets wrong cannot pass
because our reader gets it wrong the same way.

`read(data)` gives {column: (schema element, [cell or None, ...])} and the footer's key-value
pairs; cells are the file's own values: ints, floats, bools, bytes."""
import struct


class _Thrift:
    """The compact protocol, as much as footers and page headers use."""

    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def byte(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def uleb(self):
        shift = value = 0
        while True:
            b = self.byte()
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return value

    def zigzag(self):
        v = self.uleb()
        return (v >> 1) ^ -(v & 1)

    def value(self, ttype):
        if ttype in (1, 2):
            return ttype == 1
        if ttype == 3:
            return struct.unpack("<b", bytes([self.byte()]))[0]
        if ttype in (4, 5, 6):
            return self.zigzag()
        if ttype == 7:
            self.pos += 8
            return struct.unpack("<d", self.data[self.pos - 8:self.pos])[0]
        if ttype == 8:
            n = self.uleb()
            self.pos += n
            return bytes(self.data[self.pos - n:self.pos])
        if ttype in (9, 10):
            head = self.byte()
            n, elem = head >> 4, head & 0x0F
            if n == 15:
                n = self.uleb()
            if elem in (1, 2):
                return [self.byte() == 1 for _ in range(n)]
            return [self.value(elem) for _ in range(n)]
        if ttype == 12:
            return self.struct()
        raise ValueError("unknown Thrift type %d" % ttype)

    def struct(self):
        fields, last = {}, 0
        while True:
            head = self.byte()
            ttype = head & 0x0F
            if ttype == 0:
                return fields
            last = last + (head >> 4) if head >> 4 else self.zigzag()
            fields[last] = self.value(ttype)


def _hybrid(data, pos, end, bit_width, count):
    """The RLE / bit-packed hybrid: `count` values from data[pos:end]."""
    out, t = [], _Thrift(data, pos)
    while len(out) < count and t.pos < end:
        header = t.uleb()
        if header & 1:
            groups = header >> 1
            nbytes = groups * bit_width
            bits = int.from_bytes(data[t.pos:t.pos + nbytes], "little")
            t.pos += nbytes
            mask = (1 << bit_width) - 1
            out += [(bits >> (i * bit_width)) & mask for i in range(groups * 8)]
        else:
            width = (bit_width + 7) // 8
            value = int.from_bytes(data[t.pos:t.pos + width], "little")
            t.pos += width
            out += [value] * (header >> 1)
    return out[:count]


_FIXED = {1: ("<i", 4), 2: ("<q", 8), 4: ("<f", 4), 5: ("<d", 8)}


def _plain(ptype, length, data, pos, count):
    if ptype == 0:
        return [bool(data[pos + i // 8] >> (i % 8) & 1) for i in range(count)]
    if ptype in _FIXED:
        fmt, size = _FIXED[ptype]
        return [struct.unpack(fmt, data[pos + i * size:pos + (i + 1) * size])[0]
                for i in range(count)]
    if ptype == 7:
        return [bytes(data[pos + i * length:pos + (i + 1) * length]) for i in range(count)]
    out = []
    for _ in range(count):
        n = struct.unpack("<I", data[pos:pos + 4])[0]
        out.append(bytes(data[pos + 4:pos + 4 + n]))
        pos += 4 + n
    return out


def read(data):
    (footer_len,) = struct.unpack("<I", data[-8:-4])
    assert data[:4] == b"PAR1" and data[-4:] == b"PAR1"
    meta = _Thrift(data, len(data) - 8 - footer_len).struct()
    elements = meta[2][1:]
    assert all(5 not in e for e in elements), "only flat files"
    names = [e[4].decode() for e in elements]
    cells = {n: [] for n in names}
    for group in meta.get(4, []):
        for element, name, chunk in zip(elements, names, group[1]):
            cm = chunk[3]
            assert cm[4] == 0, "only uncompressed files"
            pos = min(cm.get(11, cm[9]), cm[9])
            end = pos + cm[7]
            dictionary = None
            while pos < end:
                t = _Thrift(data, pos)
                header = t.struct()
                body, pos = t.pos, t.pos + header[3]
                if header[1] == 2:
                    dictionary = _plain(element[1], element.get(2), data, body, header[7][1])
                    continue
                n, encoding = header[5][1], header[5][2]
                defined = [1] * n
                if element.get(3) == 1:
                    (size,) = struct.unpack("<I", data[body:body + 4])
                    defined = _hybrid(data, body + 4, body + 4 + size, 1, n)
                    body += 4 + size
                present = sum(defined)
                if encoding in (2, 8):
                    indices = _hybrid(data, body + 1, pos, data[body], present)
                    values = [dictionary[i] for i in indices]
                else:
                    values = _plain(element[1], element.get(2), data, body, present)
                it = iter(values)
                cells[name] += [next(it) if d else None for d in defined]
    kv = {k[1].decode(): k.get(2, b"").decode() for k in meta.get(5, [])}
    return {n: (e, cells[n]) for n, e in zip(names, elements)}, kv
