# SPDX-License-Identifier: GPL-3.0-or-later
"""Parquet files built byte by byte for the tests, from the format's public description.

Written apart from the engine's writer (which never emits most of what is built here), so a
mistake shared by our reader and writer cannot hide.
"""
import struct
import zlib

# Thrift compact field types
BOOL_TRUE, BOOL_FALSE, I8, I16, I32, I64, DOUBLE, BINARY, LIST, SET, MAP, STRUCT = (
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)

TYPES = {"BOOLEAN": 0, "INT32": 1, "INT64": 2, "INT96": 3, "FLOAT": 4, "DOUBLE": 5,
         "BYTE_ARRAY": 6, "FIXED_LEN_BYTE_ARRAY": 7}
REP = {"REQUIRED": 0, "OPTIONAL": 1, "REPEATED": 2}
CODECS = {"UNCOMPRESSED": 0, "SNAPPY": 1, "GZIP": 2, "LZO": 3, "BROTLI": 4, "LZ4": 5, "ZSTD": 6,
          "LZ4_RAW": 7}
ENC = {"PLAIN": 0, "PLAIN_DICTIONARY": 2, "RLE": 3, "BIT_PACKED": 4, "DELTA_BINARY_PACKED": 5,
       "DELTA_LENGTH_BYTE_ARRAY": 6, "DELTA_BYTE_ARRAY": 7, "RLE_DICTIONARY": 8,
       "BYTE_STREAM_SPLIT": 9}
CONVERTED = {"UTF8": 0, "MAP": 1, "MAP_KEY_VALUE": 2, "LIST": 3, "ENUM": 4, "DECIMAL": 5,
             "DATE": 6, "TIME_MILLIS": 7, "TIME_MICROS": 8, "TIMESTAMP_MILLIS": 9,
             "TIMESTAMP_MICROS": 10, "UINT_8": 11, "UINT_16": 12, "UINT_32": 13, "UINT_64": 14,
             "INT_8": 15, "INT_16": 16, "INT_32": 17, "INT_64": 18, "JSON": 19, "INTERVAL": 21}


def uleb(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def zigzag(v):
    return (v << 1) ^ (v >> 63)


# A struct is a list of (field id, kind, value); kinds: i8 i16 i32 i64 bin bool struct
# list:<elem kind>.
def encode_struct(fields):
    out = bytearray()
    last = 0
    for fid, kind, value in sorted(fields, key=lambda f: f[0]):
        if kind == "bool":
            ttype = BOOL_TRUE if value else BOOL_FALSE
        else:
            ttype = {"i8": I8, "i16": I16, "i32": I32, "i64": I64, "bin": BINARY,
                     "struct": STRUCT}.get(kind, LIST)
        delta = fid - last
        if 0 < delta <= 15:
            out.append((delta << 4) | ttype)
        else:
            out.append(ttype)
            out += uleb(zigzag(fid))
        last = fid
        out += _encode_value(kind, value)
    out.append(0)
    return bytes(out)


def _encode_value(kind, value):
    if kind == "bool":
        return b""
    if kind == "i8":
        return struct.pack("<b", value)
    if kind in ("i16", "i32", "i64"):
        return uleb(zigzag(value) & ((1 << 64) - 1))
    if kind == "bin":
        value = value.encode() if isinstance(value, str) else value
        return uleb(len(value)) + value
    if kind == "struct":
        return encode_struct(value)
    if kind.startswith("list:"):
        elem = kind[5:]
        etype = {"i32": I32, "i64": I64, "bin": BINARY, "struct": STRUCT}[elem]
        n = len(value)
        head = bytes([(n << 4) | etype]) if n < 15 else bytes([0xF0 | etype]) + uleb(n)
        return head + b"".join(_encode_value(elem, v) for v in value)
    raise ValueError(kind)


# ---------------------------------------------------------------------------------------------
# Encodings

def plain(ptype, values, width=None):
    if ptype == "BOOLEAN":
        out = bytearray((len(values) + 7) // 8)
        for i, v in enumerate(values):
            if v:
                out[i // 8] |= 1 << (i % 8)
        return bytes(out)
    if ptype == "INT32":
        return struct.pack("<%di" % len(values), *values)
    if ptype == "INT64":
        return struct.pack("<%dq" % len(values), *values)
    if ptype == "FLOAT":
        return struct.pack("<%df" % len(values), *values)
    if ptype == "DOUBLE":
        return struct.pack("<%dd" % len(values), *values)
    if ptype == "BYTE_ARRAY":
        return b"".join(struct.pack("<I", len(v)) + v for v in values)
    if ptype in ("FIXED_LEN_BYTE_ARRAY", "INT96"):
        return b"".join(values)
    raise ValueError(ptype)


def bitpack(values, bw):
    """Values packed little-endian first, padded to whole groups of 8."""
    values = list(values) + [0] * (-len(values) % 8)
    acc, nbits, out = 0, 0, bytearray()
    for v in values:
        acc |= v << nbits
        nbits += bw
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def hybrid_packed(values, bw):
    """One bit-packed run of the RLE / bit-packed hybrid."""
    groups = (len(values) + 7) // 8
    return uleb((groups << 1) | 1) + bitpack(values, bw)


def hybrid_rle(runs, bw):
    """RLE runs [(value, count), ...] of the hybrid."""
    nbytes = (bw + 7) // 8
    return b"".join(uleb(count << 1) + value.to_bytes(nbytes, "little") for value, count in runs)


def levels_v1(encoded):
    return struct.pack("<I", len(encoded)) + encoded


def delta_binary_packed(values, block=128, minis=4):
    per_mini = block // minis
    out = bytearray(uleb(block) + uleb(minis) + uleb(len(values)))
    if not values:
        return bytes(out + uleb(0))
    out += uleb(zigzag(values[0]) & ((1 << 64) - 1))
    def wrap(v):   # the format's arithmetic: two's complement, 64 bits
        v &= (1 << 64) - 1
        return v - (1 << 64) if v >> 63 else v
    deltas = [wrap(b - a) for a, b in zip(values, values[1:])]
    for start in range(0, len(deltas), block):
        chunk = deltas[start:start + block]
        min_delta = min(chunk)
        rel = [(d - min_delta) & ((1 << 64) - 1) for d in chunk]
        out += uleb(zigzag(min_delta) & ((1 << 64) - 1))
        widths, packs = [], []
        for m in range(minis):
            part = rel[m * per_mini:(m + 1) * per_mini]
            if not part:
                widths.append(0)
                continue
            bw = max(part).bit_length()
            widths.append(bw)
            packs.append(bitpack(part + [0] * (per_mini - len(part)), bw))
        out += bytes(widths) + b"".join(packs)
    return bytes(out)


def delta_length(values):
    return delta_binary_packed([len(v) for v in values]) + b"".join(values)


def delta_byte_array(values):
    prefixes, suffixes, prev = [], [], b""
    for v in values:
        n = 0
        while n < min(len(v), len(prev)) and v[n] == prev[n]:
            n += 1
        prefixes.append(n)
        suffixes.append(v[n:])
        prev = v
    return delta_binary_packed(prefixes) + delta_length(suffixes)


def byte_stream_split(raw, width):
    n = len(raw) // width
    return b"".join(bytes(raw[i * width + k] for i in range(n)) for k in range(width))


# ---------------------------------------------------------------------------------------------
# Pages, chunks and files

def page_header(ptype, uncompressed, compressed, crc=None, data=None, data_v2=None, dictionary=None):
    fields = [(1, "i32", ptype), (2, "i32", uncompressed), (3, "i32", compressed)]
    if crc is not None:
        fields.append((4, "i32", struct.unpack("<i", struct.pack("<I", crc))[0]))
    if data is not None:
        fields.append((5, "struct", data))
    if dictionary is not None:
        fields.append((7, "struct", dictionary))
    if data_v2 is not None:
        fields.append((8, "struct", data_v2))
    return encode_struct(fields)


def data_page(body, num_values, encoding="PLAIN", compress=None, crc=False, def_enc="RLE",
              rep_enc="RLE"):
    packed = compress(body) if compress else body
    data = [(1, "i32", num_values), (2, "i32", ENC[encoding]), (3, "i32", ENC[def_enc]),
            (4, "i32", ENC[rep_enc])]
    return page_header(0, len(body), len(packed), zlib.crc32(packed) if crc else None,
                       data=data) + packed


def data_page_v2(values, num_values, num_nulls, num_rows, encoding="PLAIN", rep=b"", defs=b"",
                 compress=None, is_compressed=None):
    packed = compress(values) if compress else values
    fields = [(1, "i32", num_values), (2, "i32", num_nulls), (3, "i32", num_rows),
              (4, "i32", ENC[encoding]), (5, "i32", len(defs)), (6, "i32", len(rep))]
    if is_compressed is not None:
        fields.append((7, "bool", is_compressed))
    body = rep + defs + packed
    return page_header(3, len(rep) + len(defs) + len(values), len(body), data_v2=fields) + body


def dictionary_page(body, num_values, compress=None, encoding="PLAIN"):
    packed = compress(body) if compress else body
    return page_header(2, len(body), len(packed),
                       dictionary=[(1, "i32", num_values), (2, "i32", ENC[encoding])]) + packed


def leaf(name, ptype, rep="OPTIONAL", converted=None, logical=None, length=None, scale=None,
         precision=None):
    f = [(1, "i32", TYPES[ptype]), (3, "i32", REP[rep]), (4, "bin", name)]
    if length is not None:
        f.append((2, "i32", length))
    if converted is not None:
        f.append((6, "i32", CONVERTED[converted]))
    if scale is not None:
        f.append((7, "i32", scale))
    if precision is not None:
        f.append((8, "i32", precision))
    if logical is not None:
        f.append((10, "struct", logical))
    return [f]


def group(name, children, rep="OPTIONAL", converted=None, logical=None):
    """A group and its subtree, flattened in schema order."""
    f = [(3, "i32", REP[rep]), (4, "bin", name), (5, "i32", len(children))]
    if converted is not None:
        f.append((6, "i32", CONVERTED[converted]))
    if logical is not None:
        f.append((10, "struct", logical))
    out = [f]
    for child in children:
        out += child
    return out


# LogicalType unions
def lt_string():
    return [(1, "struct", [])]


def lt_timestamp(unit, utc):
    return [(8, "struct", [(1, "bool", utc), (2, "struct", [(unit, "struct", [])])])]


def lt_time(unit, utc):
    return [(7, "struct", [(1, "bool", utc), (2, "struct", [(unit, "struct", [])])])]


def lt_int(bits, signed):
    return [(10, "struct", [(1, "i8", bits), (2, "bool", signed)])]


def lt_decimal(scale, precision):
    return [(5, "struct", [(1, "i32", scale), (2, "i32", precision)])]


def lt_simple(field_id):
    return [(field_id, "struct", [])]


class Column:
    """A column chunk: its leaf path, type, codec, pages (bytes) and value count."""

    def __init__(self, path, ptype, pages, num_values, codec="UNCOMPRESSED", dict_first=False):
        self.path = path if isinstance(path, (list, tuple)) else [path]
        self.ptype, self.pages, self.num_values = ptype, pages, num_values
        self.codec, self.dict_first = codec, dict_first


def build(schema_children, row_groups, num_rows=None, key_values=None, footer_extra=None,
          chunk_fields=None, meta_fields=None):
    """File bytes. `schema_children` is the flattened list of schema elements under the root
    (top-level count taken from `top`), `row_groups` a list of (num_rows, [Column, ...])."""
    out = bytearray(b"PAR1")
    groups = []
    for rows, columns in row_groups:
        chunks = []
        for c in columns:
            start = len(out)
            body = b"".join(c.pages)
            out += body
            meta = [(1, "i32", TYPES[c.ptype]), (2, "list:i32", [0, 3]),
                    (3, "list:bin", list(c.path)), (4, "i32", CODECS.get(c.codec, c.codec)
                                                    if isinstance(c.codec, str) else c.codec),
                    (5, "i64", c.num_values), (6, "i64", len(body)), (7, "i64", len(body)),
                    (9, "i64", start)]
            if c.dict_first:
                meta.append((11, "i64", start))
            if meta_fields:
                meta += meta_fields
            chunk = [(2, "i64", start), (3, "struct", meta)]
            if chunk_fields:
                chunk += chunk_fields
            chunks.append(chunk)
        groups.append([(1, "list:struct", chunks), (2, "i64", len(out)), (3, "i64", rows)])
    total = sum(r for r, _ in row_groups) if num_rows is None else num_rows
    schema = [[(4, "bin", "schema"), (5, "i32", schema_children[0])]] + schema_children[1]
    fields = [(1, "i32", 1), (2, "list:struct", schema), (3, "i64", total),
              (4, "list:struct", groups)]
    if key_values:
        fields.append((5, "list:struct", [[(1, "bin", k), (2, "bin", v)]
                                          for k, v in key_values.items()]))
    if footer_extra:
        fields += footer_extra
    footer = encode_struct(fields)
    out += footer + struct.pack("<I", len(footer)) + b"PAR1"
    return bytes(out)


def top(*nodes):
    """The schema under the root: (count of top-level nodes, their flattened elements)."""
    flat = []
    for n in nodes:
        flat += n
    return (len(nodes), flat)
