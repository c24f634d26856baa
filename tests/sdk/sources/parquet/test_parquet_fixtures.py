# SPDX-License-Identifier: GPL-3.0-or-later
"""Files built byte by byte (pqbuild) for what our writer never emits, read into frames
whose expected values are written out by hand."""
import datetime
import decimal
import gzip
import os
import struct
import sys
import tempfile
import unittest

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pqbuild as b  # noqa: E402
from quorvancore import parquet, sources  # noqa: E402


def hadoop_lz4(data):
    import lz4.block
    block = lz4.block.compress(data, store_size=False)
    return struct.pack(">II", len(data), len(block)) + block


def lz4_raw(data):
    import lz4.block
    return lz4.block.compress(data, store_size=False)


def two_gzip_members(data):
    half = len(data) // 2
    return gzip.compress(data[:half]) + gzip.compress(data[half:])


def flat(name, ptype, pages, num_values, rep="REQUIRED", codec="UNCOMPRESSED", dict_first=False,
         **leaf_args):
    schema = b.top(b.leaf(name, ptype, rep, **leaf_args))
    return schema, b.Column(name, ptype, pages, num_values, codec, dict_first)


def one_group(schema, column, rows):
    return b.build(schema, [(rows, [column])])


def opt_levels(defs):
    return b.levels_v1(b.hybrid_packed(defs, 1))


def case_plain_int32():
    s, c = flat("a", "INT32", [b.data_page(b.plain("INT32", [1, -2, 3]), 3)], 3)
    return one_group(s, c, 3), pd.DataFrame({"a": np.array([1, -2, 3], dtype=np.int32)})


def case_optional_int64_gaps():
    body = opt_levels([1, 0, 1]) + b.plain("INT64", [5, 7])
    s, c = flat("a", "INT64", [b.data_page(body, 3)], 3, rep="OPTIONAL")
    return one_group(s, c, 3), pd.DataFrame({"a": [5.0, np.nan, 7.0]})


def case_dictionary_then_plain_pages():
    dictionary = b.dictionary_page(b.plain("BYTE_ARRAY", [b"x", b"y"]), 2)
    indices = b.data_page(bytes([1]) + b.hybrid_packed([0, 1, 0], 1), 3, "RLE_DICTIONARY")
    fallback = b.data_page(b.plain("BYTE_ARRAY", [b"z"]), 1)
    s, c = flat("s", "BYTE_ARRAY", [dictionary, indices, fallback], 4, converted="UTF8",
                dict_first=True)
    return one_group(s, c, 4), pd.DataFrame({"s": ["x", "y", "x", "z"]})


def case_plain_dictionary_with_gaps_and_rle_runs():
    dictionary = b.dictionary_page(b.plain("INT32", [10, 20]), 2)
    defs = b.levels_v1(b.hybrid_rle([(1, 2), (0, 1), (1, 1)], 1))
    idx = bytes([1]) + b.hybrid_rle([(1, 2)], 1) + b.hybrid_packed([0], 1)
    page = b.data_page(defs + idx, 4, "PLAIN_DICTIONARY")
    s, c = flat("n", "INT32", [dictionary, page], 4, rep="OPTIONAL", dict_first=True)
    return one_group(s, c, 4), pd.DataFrame({"n": [20.0, 20.0, np.nan, 10.0]})


def case_rle_booleans_v2():
    values = b"".join([struct.pack("<I", 2), b.hybrid_rle([(1, 2)], 1)])
    values2 = b.hybrid_packed([0, 1], 1)
    values = struct.pack("<I", 2 + len(values2)) + b.hybrid_rle([(1, 2)], 1) + values2
    page = b.data_page_v2(values, 4, 0, 4, "RLE")
    s, c = flat("f", "BOOLEAN", [page], 4)
    return one_group(s, c, 4), pd.DataFrame({"f": [True, True, False, True]})


def case_plain_booleans_with_gaps():
    body = opt_levels([1, 1, 0, 1]) + b.plain("BOOLEAN", [True, False, True])
    s, c = flat("f", "BOOLEAN", [b.data_page(body, 4)], 4, rep="OPTIONAL")
    return one_group(s, c, 4), pd.DataFrame({"f": np.array([True, False, None, True],
                                                           dtype=object)})


def case_delta_binary_small():
    s, c = flat("d", "INT32", [b.data_page(b.delta_binary_packed([7, 5, 3, 1, 100]), 5,
                                           "DELTA_BINARY_PACKED")], 5)
    return one_group(s, c, 5), pd.DataFrame({"d": np.array([7, 5, 3, 1, 100], dtype=np.int32)})


def case_delta_binary_two_blocks():
    # Two blocks and a partial miniblock: squares minus 500, so deltas grow and cross zero.
    values = [i * i - 500 for i in range(200)]
    s, c = flat("d", "INT64", [b.data_page(b.delta_binary_packed(values), 200,
                                           "DELTA_BINARY_PACKED")], 200)
    expected = np.array([i * i - 500 for i in range(200)], dtype=np.int64)
    return one_group(s, c, 200), pd.DataFrame({"d": expected})


def case_delta_binary_extremes():
    values = [-(2 ** 63), 2 ** 63 - 1, 0]
    s, c = flat("d", "INT64", [b.data_page(b.delta_binary_packed(values), 3,
                                           "DELTA_BINARY_PACKED")], 3)
    return one_group(s, c, 3), pd.DataFrame({"d": np.array([-(2 ** 63), 2 ** 63 - 1, 0],
                                                           dtype=np.int64)})


def case_delta_length_byte_array():
    values = ["hello".encode(), b"", "wörld".encode()]
    s, c = flat("t", "BYTE_ARRAY", [b.data_page(b.delta_length(values), 3,
                                                "DELTA_LENGTH_BYTE_ARRAY")], 3,
                logical=b.lt_string())
    return one_group(s, c, 3), pd.DataFrame({"t": ["hello", "", "wörld"]})


def case_delta_byte_array():
    values = [b"apple", b"applesauce", b"apply", b"banana"]
    s, c = flat("t", "BYTE_ARRAY", [b.data_page(b.delta_byte_array(values), 4,
                                                "DELTA_BYTE_ARRAY")], 4, converted="UTF8")
    return one_group(s, c, 4), pd.DataFrame({"t": ["apple", "applesauce", "apply", "banana"]})


def case_byte_stream_split():
    floats = b.byte_stream_split(b.plain("FLOAT", [1.5, -2.25, 0.0]), 4)
    doubles = b.byte_stream_split(b.plain("DOUBLE", [1e300, -0.5, 3.0]), 8)
    schema = b.top(b.leaf("f", "FLOAT", "REQUIRED"), b.leaf("d", "DOUBLE", "REQUIRED"))
    cols = [b.Column("f", "FLOAT", [b.data_page(floats, 3, "BYTE_STREAM_SPLIT")], 3),
            b.Column("d", "DOUBLE", [b.data_page(doubles, 3, "BYTE_STREAM_SPLIT")], 3)]
    return b.build(schema, [(3, cols)]), pd.DataFrame({
        "f": np.array([1.5, -2.25, 0.0], dtype=np.float32), "d": [1e300, -0.5, 3.0]})


def case_v2_gzip_two_members():
    values = b.plain("BYTE_ARRAY", [b"first", b"second", b"third"])
    defs = b.hybrid_packed([1, 0, 1, 1], 1)
    page = b.data_page_v2(values, 4, 1, 4, defs=defs, compress=two_gzip_members)
    s, c = flat("g", "BYTE_ARRAY", [page], 4, rep="OPTIONAL", codec="GZIP", converted="UTF8")
    return one_group(s, c, 4), pd.DataFrame({"g": ["first", None, "second", "third"]})


def case_v2_uncompressed_flag():
    page = b.data_page_v2(b.plain("INT32", [4, 5]), 2, 0, 2, is_compressed=False)
    s, c = flat("a", "INT32", [page], 2, codec="GZIP")
    return one_group(s, c, 2), pd.DataFrame({"a": np.array([4, 5], dtype=np.int32)})


def case_hadoop_lz4():
    page = b.data_page(b.plain("INT64", [1, 2, 3, 4] * 10), 40, compress=hadoop_lz4)
    s, c = flat("h", "INT64", [page], 40, codec="LZ4")
    return one_group(s, c, 40), pd.DataFrame({"h": np.array([1, 2, 3, 4] * 10, dtype=np.int64)})


def case_lz4_raw():
    page = b.data_page(b.plain("DOUBLE", [0.5] * 20), 20, compress=lz4_raw)
    s, c = flat("r", "DOUBLE", [page], 20, codec="LZ4_RAW")
    return one_group(s, c, 20), pd.DataFrame({"r": [0.5] * 20})


def case_int96():
    def int96(day, nanos):
        return struct.pack("<qi", nanos, day)
    values = [int96(2451545, 0), int96(2440588, 43_200_000_000_000), int96(2440587, 1)]
    s, c = flat("ts", "INT96", [b.data_page(b.plain("INT96", values), 3)], 3)
    expected = pd.to_datetime(["2000-01-01 00:00:00", "1970-01-01 12:00:00",
                               "1969-12-31 00:00:00.000000001"])
    return one_group(s, c, 3), pd.DataFrame({"ts": expected})


def case_legacy_converted_types():
    schema = b.top(
        b.leaf("name", "BYTE_ARRAY", "REQUIRED", converted="UTF8"),
        b.leaf("small", "INT32", "REQUIRED", converted="INT_8"),
        b.leaf("port", "INT32", "REQUIRED", converted="UINT_16"),
        b.leaf("big", "INT64", "REQUIRED", converted="UINT_64"),
        b.leaf("day", "INT32", "REQUIRED", converted="DATE"),
        b.leaf("at", "INT64", "REQUIRED", converted="TIMESTAMP_MILLIS"),
        b.leaf("price", "INT32", "REQUIRED", converted="DECIMAL", scale=2, precision=7),
        b.leaf("clock", "INT32", "REQUIRED", converted="TIME_MILLIS"),
        b.leaf("kind", "BYTE_ARRAY", "REQUIRED", converted="ENUM"))
    cols = [
        b.Column("name", "BYTE_ARRAY", [b.data_page(b.plain("BYTE_ARRAY", [b"ab", b"c"]), 2)], 2),
        b.Column("small", "INT32", [b.data_page(b.plain("INT32", [-128, 127]), 2)], 2),
        b.Column("port", "INT32", [b.data_page(b.plain("INT32", [65535, 80]), 2)], 2),
        b.Column("big", "INT64", [b.data_page(b.plain("INT64", [-1, 5]), 2)], 2),
        b.Column("day", "INT32", [b.data_page(b.plain("INT32", [0, 18262]), 2)], 2),
        b.Column("at", "INT64", [b.data_page(b.plain("INT64", [1500, -1000]), 2)], 2),
        b.Column("price", "INT32", [b.data_page(b.plain("INT32", [12345, -5]), 2)], 2),
        b.Column("clock", "INT32", [b.data_page(b.plain("INT32", [3_723_004, 0]), 2)], 2),
        b.Column("kind", "BYTE_ARRAY", [b.data_page(b.plain("BYTE_ARRAY", [b"A", b"B"]), 2)], 2),
    ]
    expected = pd.DataFrame({
        "name": ["ab", "c"],
        "small": np.array([-128, 127], dtype=np.int8),
        "port": np.array([65535, 80], dtype=np.uint16),
        "big": np.array([2 ** 64 - 1, 5], dtype=np.uint64),
        "day": pd.to_datetime(["1970-01-01", "2020-01-01"]),
        "at": pd.to_datetime(["1970-01-01 00:00:01.5", "1969-12-31 23:59:59"]).tz_localize("UTC"),
        "price": [decimal.Decimal("123.45"), decimal.Decimal("-0.05")],
        "clock": [datetime.time(1, 2, 3, 4000), datetime.time(0, 0)],
        "kind": ["A", "B"],
    })
    return b.build(schema, [(2, cols)]), expected


def case_logical_types():
    uuid_bytes = bytes.fromhex("12345678123456781234567812345678")
    dec_fixed = (123456789012345678901).to_bytes(9, "big", signed=True)
    dec_neg = (-1).to_bytes(9, "big", signed=True)
    schema = b.top(
        b.leaf("us", "INT64", "REQUIRED", logical=b.lt_timestamp(2, False)),
        b.leaf("ns_utc", "INT64", "REQUIRED", logical=b.lt_timestamp(3, True)),
        b.leaf("u8", "INT32", "REQUIRED", logical=b.lt_int(8, False)),
        b.leaf("u32", "INT32", "REQUIRED", logical=b.lt_int(32, False)),
        b.leaf("i16", "INT32", "REQUIRED", logical=b.lt_int(16, True)),
        b.leaf("id", "FIXED_LEN_BYTE_ARRAY", "REQUIRED", length=16, logical=b.lt_simple(14)),
        b.leaf("half", "FIXED_LEN_BYTE_ARRAY", "REQUIRED", length=2, logical=b.lt_simple(15)),
        b.leaf("dec", "FIXED_LEN_BYTE_ARRAY", "REQUIRED", length=9,
               logical=b.lt_decimal(3, 21)),
        b.leaf("decb", "BYTE_ARRAY", "REQUIRED", logical=b.lt_decimal(1, 5)),
        b.leaf("dec64", "INT64", "REQUIRED", logical=b.lt_decimal(4, 18)),
        b.leaf("doc", "BYTE_ARRAY", "REQUIRED", logical=b.lt_simple(12)),
        b.leaf("tm", "INT64", "REQUIRED", logical=b.lt_time(2, False)),
        b.leaf("span", "FIXED_LEN_BYTE_ARRAY", "REQUIRED", length=12, converted="INTERVAL"),
        b.leaf("later", "INT32", "REQUIRED", logical=[(40, "struct", [])]),
        b.leaf("raw", "FIXED_LEN_BYTE_ARRAY", "REQUIRED", length=3),
        b.leaf("blob", "BYTE_ARRAY", "REQUIRED"),
    )
    def col(name, ptype, values):
        return b.Column(name, ptype, [b.data_page(b.plain(ptype, values), 2)], 2)
    cols = [
        col("us", "INT64", [1_000_001, -1]),
        col("ns_utc", "INT64", [1, 86_400_000_000_000]),
        col("u8", "INT32", [200, 0]),
        col("u32", "INT32", [-1, 7]),
        col("i16", "INT32", [-300, 300]),
        col("id", "FIXED_LEN_BYTE_ARRAY", [uuid_bytes, bytes(16)]),
        col("half", "FIXED_LEN_BYTE_ARRAY", [bytes([0x00, 0x3C]), bytes([0x00, 0xC0])]),
        col("dec", "FIXED_LEN_BYTE_ARRAY", [dec_fixed, dec_neg]),
        col("decb", "BYTE_ARRAY", [bytes([0x30, 0x39]), bytes([0xFF])]),
        col("dec64", "INT64", [10_000, -123_456]),
        col("doc", "BYTE_ARRAY", [b'{"a": 1}', b"[]"]),
        col("tm", "INT64", [45_296_000_007, 0]),
        col("span", "FIXED_LEN_BYTE_ARRAY", [struct.pack("<III", 1, 2, 3000),
                                              struct.pack("<III", 0, 0, 0)]),
        col("later", "INT32", [9, 8]),
        col("raw", "FIXED_LEN_BYTE_ARRAY", [b"abc", b"\x00\x01\x02"]),
        col("blob", "BYTE_ARRAY", [b"\xff\x00", b""]),
    ]
    expected = pd.DataFrame({
        "us": pd.to_datetime(["1970-01-01 00:00:01.000001", "1969-12-31 23:59:59.999999"]),
        "ns_utc": pd.to_datetime(["1970-01-01 00:00:00.000000001",
                                  "1970-01-02"]).tz_localize("UTC"),
        "u8": np.array([200, 0], dtype=np.uint8),
        "u32": np.array([4294967295, 7], dtype=np.uint32),
        "i16": np.array([-300, 300], dtype=np.int16),
        "id": ["12345678-1234-5678-1234-567812345678", "00000000-0000-0000-0000-000000000000"],
        "half": np.array([1.0, -2.0], dtype=np.float32),
        "dec": [decimal.Decimal("123456789012345678.901"), decimal.Decimal("-0.001")],
        "decb": [decimal.Decimal("1234.5"), decimal.Decimal("-0.1")],
        "dec64": [decimal.Decimal("1.0000"), decimal.Decimal("-12.3456")],
        "doc": ['{"a": 1}', "[]"],
        "tm": [datetime.time(12, 34, 56, 7), datetime.time(0, 0)],
        "span": [{"months": 1, "days": 2, "milliseconds": 3000},
                 {"months": 0, "days": 0, "milliseconds": 0}],
        "later": np.array([9, 8], dtype=np.int32),
        "raw": [b"abc", b"\x00\x01\x02"],
        "blob": [b"\xff\x00", b""],
    })
    return b.build(schema, [(2, cols)]), expected


def case_bit_packed_levels():
    # The deprecated BIT_PACKED levels: most significant bit first, no length prefix.
    levels = bytes([0b10110000])
    page = b.data_page(levels + b.plain("INT32", [1, 2, 3]), 4, def_enc="BIT_PACKED")
    s, c = flat("a", "INT32", [page], 4, rep="OPTIONAL")
    return one_group(s, c, 4), pd.DataFrame({"a": [1.0, np.nan, 2.0, 3.0]})


def case_several_row_groups_and_empty_page():
    schema = b.top(b.leaf("a", "INT32", "REQUIRED"))
    g1 = [b.Column("a", "INT32", [b.data_page(b"", 0), b.data_page(b.plain("INT32", [1, 2]), 2,
                                                                     crc=True)], 2)]
    g2 = [b.Column("a", "INT32", [b.data_page(b.plain("INT32", [3]), 1)], 1)]
    return b.build(schema, [(2, g1), (1, g2)]), pd.DataFrame(
        {"a": np.array([1, 2, 3], dtype=np.int32)})


def list_schema(legacy=False):
    if legacy:   # two levels: the repeated field is the element
        return b.top(b.group("l", [b.leaf("element", "INT32", "REPEATED")], converted="LIST"))
    return b.top(b.group("l", [b.group("list", [b.leaf("element", "INT32", "OPTIONAL")],
                                       rep="REPEATED")], converted="LIST"))


def case_nested_list_with_empty_and_null_lists():
    # rows [1, 2], [], None, [None, 3]
    defs = b.levels_v1(b.hybrid_packed([3, 3, 1, 0, 2, 3], 2))
    reps = b.levels_v1(b.hybrid_packed([0, 1, 0, 0, 0, 1], 1))
    page = b.data_page(reps + defs + b.plain("INT32", [1, 2, 3]), 6)
    col = b.Column(["l", "list", "element"], "INT32", [page], 6)
    expected = pd.DataFrame({"l": pd.Series([[1, 2], [], None, [None, 3]], dtype=object)})
    return b.build(list_schema(), [(4, [col])]), expected


def case_legacy_two_level_list():
    # rows [4], [], [5, 6]; a required repeated element: max definition 2, repetition 1
    defs = b.levels_v1(b.hybrid_packed([2, 1, 2, 2], 2))
    reps = b.levels_v1(b.hybrid_packed([0, 0, 0, 1], 1))
    page = b.data_page(reps + defs + b.plain("INT32", [4, 5, 6]), 4)
    col = b.Column(["l", "element"], "INT32", [page], 4)
    expected = pd.DataFrame({"l": pd.Series([[4], [], [5, 6]], dtype=object)})
    return b.build(list_schema(legacy=True), [(3, [col])]), expected


def map_with_null_value(num_values=4):
    """A map column's file; its chunks claim `num_values` values (4 are there)."""
    schema = b.top(b.group("m", [b.group("key_value", [
        b.leaf("key", "BYTE_ARRAY", "REQUIRED", converted="UTF8"),
        b.leaf("value", "INT32", "OPTIONAL")], rep="REPEATED", converted="MAP_KEY_VALUE")],
        converted="MAP"))
    # rows {"a": 1, "b": None}, {}, None
    key_page = b.data_page(b.levels_v1(b.hybrid_packed([0, 1, 0, 0], 1))
                           + b.levels_v1(b.hybrid_packed([2, 2, 1, 0], 2))
                           + b.plain("BYTE_ARRAY", [b"a", b"b"]), 4)
    value_page = b.data_page(b.levels_v1(b.hybrid_packed([0, 1, 0, 0], 1))
                             + b.levels_v1(b.hybrid_packed([3, 2, 1, 0], 2))
                             + b.plain("INT32", [1]), 4)
    cols = [b.Column(["m", "key_value", "key"], "BYTE_ARRAY", [key_page], num_values),
            b.Column(["m", "key_value", "value"], "INT32", [value_page], num_values)]
    return b.build(schema, [(3, cols)])


def case_map_with_null_value():
    expected = pd.DataFrame({"m": pd.Series([{"a": 1, "b": None}, {}, None], dtype=object)})
    return map_with_null_value(), expected


def case_struct_and_flat_neighbour():
    schema = b.top(b.group("s", [b.leaf("x", "INT32", "REQUIRED"),
                                 b.leaf("y", "BYTE_ARRAY", "OPTIONAL", converted="UTF8")]),
                   b.leaf("n", "INT32", "REQUIRED"))
    x = b.data_page(b.levels_v1(b.hybrid_packed([1, 0, 1], 1)) + b.plain("INT32", [1, 2]), 3)
    y = b.data_page(b.levels_v1(b.hybrid_packed([2, 0, 1], 2)) + b.plain("BYTE_ARRAY", [b"p"]), 3)
    n = b.data_page(b.plain("INT32", [7, 8, 9]), 3)
    cols = [b.Column(["s", "x"], "INT32", [x], 3), b.Column(["s", "y"], "BYTE_ARRAY", [y], 3),
            b.Column("n", "INT32", [n], 3)]
    expected = pd.DataFrame({"s": pd.Series([{"x": 1, "y": "p"}, None, {"x": 2, "y": None}],
                                            dtype=object),
                             "n": np.array([7, 8, 9], dtype=np.int32)})
    return b.build(schema, [(3, cols)]), expected


def case_list_of_structs():
    # rows [{"k": 1, "v": "a"}, {"k": 2, "v": None}], None
    schema = b.top(b.group("items", [b.group("list", [b.group("element", [
        b.leaf("k", "INT32", "REQUIRED"), b.leaf("v", "BYTE_ARRAY", "OPTIONAL", converted="UTF8")],
        rep="REQUIRED")], rep="REPEATED")], converted="LIST"))
    reps = b.levels_v1(b.hybrid_packed([0, 1, 0], 1))
    k = b.data_page(reps + b.levels_v1(b.hybrid_packed([2, 2, 0], 2)) + b.plain("INT32", [1, 2]), 3)
    v = b.data_page(reps + b.levels_v1(b.hybrid_packed([3, 2, 0], 2))
                    + b.plain("BYTE_ARRAY", [b"a"]), 3)
    cols = [b.Column(["items", "list", "element", "k"], "INT32", [k], 3),
            b.Column(["items", "list", "element", "v"], "BYTE_ARRAY", [v], 3)]
    expected = pd.DataFrame({"items": pd.Series([[{"k": 1, "v": "a"}, {"k": 2, "v": None}], None],
                                                dtype=object)})
    return b.build(schema, [(2, cols)]), expected


def case_column_name_not_utf8():
    s, c = flat(b"caf\xe9", "INT32", [b.data_page(b.plain("INT32", [1]), 1)], 1)
    return one_group(s, c, 1), pd.DataFrame({"caf\ufffd": np.array([1], dtype=np.int32)})


def case_empty_v2_page_with_a_codec():
    # A page of no values carries no bytes at all, though the column is compressed.
    empty = b.data_page_v2(b"", 0, 0, 0)
    values = b.data_page_v2(b.plain("INT32", [4, 5]), 2, 0, 2, is_compressed=False)
    s, c = flat("a", "INT32", [empty, values], 2, codec="SNAPPY")
    return one_group(s, c, 2), pd.DataFrame({"a": np.array([4, 5], dtype=np.int32)})


def case_empty_pages_compressed_or_without_levels():
    # An empty v2 page holding a whole gzip member of nothing; an empty v1 page of an optional
    # column with no levels at all.
    schema = b.top(b.leaf("a", "INT32", "OPTIONAL"), b.leaf("b", "INT32", "OPTIONAL"))
    defs = b.hybrid_rle([(1, 2)], 1)
    a = [b.data_page_v2(b"", 0, 0, 0, compress=gzip.compress),
         b.data_page_v2(b.plain("INT32", [4, 5]), 2, 0, 2, defs=defs, compress=gzip.compress)]
    v = [b.data_page(b"", 0),
         b.data_page(b.levels_v1(defs) + b.plain("INT32", [6, 7]), 2, compress=gzip.compress)]
    cols = [b.Column("a", "INT32", a, 2, codec="GZIP"), b.Column("b", "INT32", v, 2, codec="GZIP")]
    return b.build(schema, [(2, cols)]), pd.DataFrame({"a": np.array([4, 5], dtype=np.int32),
                                                       "b": np.array([6, 7], dtype=np.int32)})


def case_column_chunk_key_values():
    # ColumnMetaData's key_value_metadata (field 8), one entry without a value.
    schema = b.top(b.leaf("a", "INT32", "REQUIRED"))
    col = b.Column("a", "INT32", [b.data_page(b.plain("INT32", [1, 2]), 2)], 2)
    notes = [[(1, "bin", "origin"), (2, "bin", "sensor 4")], [(1, "bin", "empty")]]
    return (b.build(schema, [(2, [col])], meta_fields=[(8, "list:struct", notes)]),
            pd.DataFrame({"a": np.array([1, 2], dtype=np.int32)}))


def case_struct_of_structs_with_lists():
    # s {t {l LIST<int>}, x}: rows {t: {l: [1, 2]}, x: 7}, None, {t: None, x: None},
    # {t: {l: []}, x: 8}, {t: {l: None}, x: 9}
    schema = b.top(b.group("s", [
        b.group("t", [b.group("l", [b.group("list", [b.leaf("element", "INT32", "OPTIONAL")],
                                            rep="REPEATED")], converted="LIST")]),
        b.leaf("x", "INT32", "OPTIONAL")]))
    element = b.data_page(b.levels_v1(b.hybrid_packed([0, 1, 0, 0, 0, 0], 1))
                          + b.levels_v1(b.hybrid_packed([5, 5, 0, 1, 3, 2], 3))
                          + b.plain("INT32", [1, 2]), 6)
    x = b.data_page(b.levels_v1(b.hybrid_packed([2, 0, 1, 2, 2], 2)) + b.plain("INT32", [7, 8, 9]),
                    5)
    cols = [b.Column(["s", "t", "l", "list", "element"], "INT32", [element], 6),
            b.Column(["s", "x"], "INT32", [x], 5)]
    expected = pd.DataFrame({"s": pd.Series([{"t": {"l": [1, 2]}, "x": 7}, None,
                                             {"t": None, "x": None}, {"t": {"l": []}, "x": 8},
                                             {"t": {"l": None}, "x": 9}], dtype=object)})
    return b.build(schema, [(5, cols)]), expected


def case_list_of_structs_holding_lists():
    # s {items LIST<{a, b LIST<int>}>}: rows {items: [{a: 1, b: [10, 11]}, {a: 2, b: []}]},
    # {items: []}, None
    schema = b.top(b.group("s", [b.group("items", [b.group("list", [b.group("element", [
        b.leaf("a", "INT32", "OPTIONAL"),
        b.group("b", [b.group("list", [b.leaf("element", "INT32", "OPTIONAL")], rep="REPEATED")],
                converted="LIST")])], rep="REPEATED")], converted="LIST")]))
    a = b.data_page(b.levels_v1(b.hybrid_packed([0, 1, 0, 0], 1))
                    + b.levels_v1(b.hybrid_packed([5, 5, 2, 0], 3)) + b.plain("INT32", [1, 2]), 4)
    inner = b.data_page(b.levels_v1(b.hybrid_packed([0, 2, 1, 0, 0], 2))
                        + b.levels_v1(b.hybrid_packed([7, 7, 5, 2, 0], 3))
                        + b.plain("INT32", [10, 11]), 5)
    cols = [b.Column(["s", "items", "list", "element", "a"], "INT32", [a], 4),
            b.Column(["s", "items", "list", "element", "b", "list", "element"], "INT32", [inner],
                     5)]
    expected = pd.DataFrame({"s": pd.Series([{"items": [{"a": 1, "b": [10, 11]},
                                                        {"a": 2, "b": []}]},
                                             {"items": []}, None], dtype=object)})
    return b.build(schema, [(3, cols)]), expected


def case_bare_repeated_fields():
    # A repeated leaf and a repeated group with no LIST annotation: lists of their values.
    schema = b.top(b.leaf("r", "INT32", "REPEATED"),
                   b.group("g", [b.leaf("x", "INT32", "REQUIRED")], rep="REPEATED"))
    reps = b.levels_v1(b.hybrid_packed([0, 1, 0, 0], 1))
    defs = b.levels_v1(b.hybrid_packed([1, 1, 0, 1], 1))
    cols = [b.Column("r", "INT32", [b.data_page(reps + defs + b.plain("INT32", [1, 2, 3]), 4)], 4),
            b.Column(["g", "x"], "INT32", [b.data_page(reps + defs + b.plain("INT32", [4, 5, 6]),
                                                       4)], 4)]
    expected = pd.DataFrame({"r": pd.Series([[1, 2], [], [3]], dtype=object),
                             "g": pd.Series([[{"x": 4}, {"x": 5}], [], [{"x": 6}]],
                                            dtype=object)})
    return b.build(schema, [(3, cols)]), expected


def case_times_past_nanoseconds():
    # Past datetime64[ns]: Python datetimes in an object column (to the microsecond), the
    # times beside them as pandas' own; dates as datetime.date.
    def int96(day, nanos):
        return struct.pack("<qi", nanos, day)
    last_day = 2440588 + (datetime.date(9999, 12, 31) - datetime.date(1970, 1, 1)).days
    first_day = 2440588 + (datetime.date(1, 1, 1) - datetime.date(1970, 1, 1)).days
    legacy = [int96(last_day, 86_399_999_999_999), int96(2451545, 1), int96(first_day, 0)]
    schema = b.top(b.leaf("legacy", "INT96", "REQUIRED"),
                   b.leaf("ms", "INT64", "OPTIONAL", logical=b.lt_timestamp(1, True)),
                   b.leaf("day", "INT32", "REQUIRED", converted="DATE"))
    ms_page = b.data_page(b.levels_v1(b.hybrid_packed([1, 0, 1], 1))
                          + b.plain("INT64", [-62_135_596_800_000, 1500]), 3)
    cols = [b.Column("legacy", "INT96", [b.data_page(b.plain("INT96", legacy), 3)], 3),
            b.Column("ms", "INT64", [ms_page], 3),
            b.Column("day", "INT32", [b.data_page(b.plain("INT32", [-719_162, 0, 2_932_896]),
                                                  3)], 3)]
    utc = datetime.timezone.utc
    expected = pd.DataFrame({
        "legacy": pd.Series([datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
                             pd.Timestamp("2000-01-01 00:00:00.000000001"),
                             datetime.datetime(1, 1, 1)], dtype=object),
        "ms": pd.Series([datetime.datetime(1, 1, 1, tzinfo=utc), None,
                         pd.Timestamp("1970-01-01 00:00:01.5", tz="UTC")], dtype=object),
        "day": pd.Series([datetime.date(1, 1, 1), datetime.date(1970, 1, 1),
                          datetime.date(9999, 12, 31)], dtype=object),
    })
    return b.build(schema, [(3, cols)]), expected



def spark_int96(micros):
    """INT96 as Spark writes a time it holds as microseconds: the Julian day and the rest of
    it in nanoseconds, from a sum and a division done in Java's 64-bit integers."""
    julian = (micros + 2440588 * 86_400_000_000 + 2 ** 63) % 2 ** 64 - 2 ** 63
    day = -(-julian // 86_400_000_000) if julian < 0 else julian // 86_400_000_000  # to zero
    return struct.pack("<qi", (julian - day * 86_400_000_000) * 1000, day)


def case_times_past_datetime():
    # Past the years 1 to 9999: the text of the time, as numpy prints it (a space for its T);
    # a time Spark wrapped past 64-bit microseconds reads as the time Spark was given.
    far = [-(2 ** 62) - 123_457, 2 ** 62 + 456_789]
    spark = [9_089_380_393_200_000_123, 1_704_141_296_123_456]
    seconds = 2 ** 52
    schema = b.top(b.leaf("us", "INT64", "REQUIRED", logical=b.lt_timestamp(2, False)),
                   b.leaf("utc", "INT64", "REQUIRED", logical=b.lt_timestamp(1, True)),
                   b.leaf("spark", "INT96", "REQUIRED"))
    cols = [b.Column("us", "INT64", [b.data_page(b.plain("INT64", far), 2)], 2),
            b.Column("utc", "INT64", [b.data_page(b.plain("INT64", [seconds * 1000, 0]), 2)],
                     2),
            b.Column("spark", "INT96", [b.data_page(b.plain("INT96", [spark_int96(m) for m
                                                                      in spark]), 2)], 2)]

    def text(value, unit):
        return str(np.datetime64(value, unit)).replace("T", " ")
    expected = pd.DataFrame({
        "us": pd.Series([text(v, "us") for v in far], dtype=object),
        "utc": pd.Series([text(seconds, "s") + "+00:00", pd.Timestamp(0, tz="UTC")],
                         dtype=object),
        "spark": pd.Series([text(spark[0], "us"), pd.Timestamp("2024-01-01 20:34:56.123456")],
                           dtype=object),
    })
    return b.build(schema, [(2, cols)]), expected

CASES = [
    case_plain_int32, case_optional_int64_gaps, case_dictionary_then_plain_pages,
    case_plain_dictionary_with_gaps_and_rle_runs, case_rle_booleans_v2,
    case_plain_booleans_with_gaps, case_delta_binary_small, case_delta_binary_two_blocks,
    case_delta_binary_extremes, case_delta_length_byte_array, case_delta_byte_array,
    case_byte_stream_split, case_v2_gzip_two_members, case_v2_uncompressed_flag,
    case_hadoop_lz4, case_lz4_raw, case_int96, case_legacy_converted_types, case_logical_types,
    case_bit_packed_levels, case_several_row_groups_and_empty_page,
    case_nested_list_with_empty_and_null_lists, case_legacy_two_level_list,
    case_map_with_null_value, case_struct_and_flat_neighbour, case_list_of_structs,
    case_column_name_not_utf8, case_empty_v2_page_with_a_codec,
    case_empty_pages_compressed_or_without_levels, case_column_chunk_key_values,
    case_struct_of_structs_with_lists, case_list_of_structs_holding_lists,
    case_bare_repeated_fields, case_times_past_nanoseconds, case_times_past_datetime,
]


class FileCase(unittest.TestCase):
    """Cases that write files of bytes into a folder of their own."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def file(self, data, name="t.parquet"):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as fh:
            fh.write(data)
        return path

    def read(self, data):
        return parquet.read_frame(self.file(data))[0]


class TestBuiltFiles(FileCase):

    def test_each_built_file_reads_as_written_by_hand(self):
        for case in CASES:
            with self.subTest(case.__name__):
                data, expected = case()
                df, _meta = parquet.read_frame(self.file(data))
                pd.testing.assert_frame_equal(df, expected, check_exact=True)
                # Object cells of the same type and text, which the check above lets pass.
                for name in expected.columns:
                    if expected[name].dtype == object:
                        self.assertEqual([(type(v), repr(v)) for v in df[name]],
                                         [(type(v), repr(v)) for v in expected[name]], name)

    def test_registry_reads_built_file_and_samples(self):
        data, _ = case_several_row_groups_and_empty_page()
        path = self.file(data)
        for method, size, values in [("TOP", 2, [1, 2]), ("BOTTOM", 1, [3]), ("ALL", None, [1, 2, 3]),
                                     ("TOP", 0, [])]:
            with self.subTest(method=method, size=size):
                df, meta = sources.read_file(path, method, size)
                self.assertEqual(df["a"].tolist(), values)
                self.assertEqual(meta["total_rows"], 3)

    def test_top_rows_read_only_the_row_groups_they_need(self):
        # The second row group's page is damaged: a TOP sample within the first never sees it.
        schema = b.top(b.leaf("a", "INT32", "REQUIRED"))
        g1 = [b.Column("a", "INT32", [b.data_page(b.plain("INT32", [1, 2]), 2)], 2)]
        g2 = [b.Column("a", "INT32", [b.data_page(b"\x01", 1)], 1)]
        path = self.file(b.build(schema, [(2, g1), (1, g2)]))
        df, meta = sources.read_file(path, "TOP", 2)
        self.assertEqual(df["a"].tolist(), [1, 2])
        self.assertEqual(meta["total_rows"], 3)
        with self.assertRaisesRegex(sources.SourceError, "damaged"):
            sources.read_file(path, "ALL", None)

    def test_row_count_comes_from_the_footer_alone(self):
        schema = b.top(b.leaf("a", "INT32", "REQUIRED"))
        broken = [b.Column("a", "INT32", [b.data_page(b"\x01", 5)], 5)]
        path = self.file(b.build(schema, [(5, broken)]))
        self.assertEqual(parquet.metadata(path)["num_rows"], 5)


if __name__ == "__main__":
    unittest.main()
