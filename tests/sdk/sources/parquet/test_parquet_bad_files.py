# SPDX-License-Identifier: GPL-3.0-or-later
"""Broken Parquet files: each gets its sentence and nothing else, read in a child process
under an address-space cap and a time bound, so a crash, a hang or an allocation beyond the
file's means fails the case."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pqbuild as b  # noqa: E402
from test_parquet_fixtures import map_with_null_value  # noqa: E402

MEMORY_CAP = 1536 << 20
TIME_BOUND = 120  # seconds; an outer bound for a hang, never a speed check

CHILD = r"""
import json, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (%d, %d))
from quorvancore import sources
try:
    sources.read_file(sys.argv[1], "ALL", None)
    print(json.dumps({"ok": True}))
except sources.SourceError as e:
    print(json.dumps({"error": str(e)}))
""" % (MEMORY_CAP, MEMORY_CAP)


def snappy_literal(data):
    """A valid snappy stream of one literal (the format's simplest form)."""
    n = len(data)
    head = b.uleb(n)
    if n <= 60:
        return head + bytes([(n - 1) << 2]) + data
    return head + bytes([60 << 2, n - 1]) + data


def base(pages=None, num_values=3, ptype="INT32", codec="UNCOMPRESSED", rows=3, rep="OPTIONAL",
         chunk_fields=None, meta_fields=None, footer_extra=None, dict_first=False, **leaf_args):
    if pages is None:
        pages = [b.data_page(b.levels_v1(b.hybrid_packed([1, 1, 1], 1))
                             + b.plain("INT32", [1, 2, 3]), 3)]
    schema = b.top(b.leaf("a", ptype, rep, **leaf_args))
    col = b.Column("a", ptype, pages, num_values, codec, dict_first)
    return b.build(schema, [(rows, [col])], chunk_fields=chunk_fields, meta_fields=meta_fields,
                   footer_extra=footer_extra)


def run_on_file(script, data):
    """The finished run of a child interpreter's `script` on a file of `data`."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "file.parquet")
        with open(path, "wb") as fh:
            fh.write(data)
        return subprocess.run([sys.executable, "-c", script, path], capture_output=True,
                              text=True, timeout=TIME_BOUND)


def with_footer_length(data, length):
    return data[:-8] + struct.pack("<I", length) + b"PAR1"


def deep_footer():
    # A footer field unknown to the reader (id 15), a struct nested ten thousand deep.
    inner = bytes([0xFC]) + bytes([0x1C]) * 10000 + b"\x00" * 10002
    return b"PAR1" + inner + struct.pack("<I", len(inner)) + b"PAR1"


def huge_list_footer():
    footer = bytes([0x29, 0xFC]) + b.uleb(2 ** 31) + b"\x00"   # field 2: list of 2^31 structs
    return b"PAR1" + footer + struct.pack("<I", len(footer)) + b"PAR1"


def page_with(**header):
    """A data page whose header fields are set by hand, over three plain INT32 values."""
    body = b.levels_v1(b.hybrid_packed([1, 1, 1], 1)) + b.plain("INT32", [1, 2, 3])
    h = dict(uncompressed=len(body), compressed=len(body), num_values=3, encoding=0, crc=None,
             body=body)
    h.update(header)
    data = [(1, "i32", h["num_values"]), (2, "i32", h["encoding"]), (3, "i32", 3), (4, "i32", 3)]
    return b.page_header(0, h["uncompressed"], h["compressed"], h["crc"], data=data) + h["body"]


GOOD = base()

CASES = [
    ("empty file", b"", "The Parquet file cannot be opened: The file is empty"),
    ("too short", b"PAR1PAR1", "too short to be a Parquet file"),
    ("truncated", GOOD[:len(GOOD) // 2], "lacks the format's mark at its start or end"),
    ("missing start magic", b"XXXX" + GOOD[4:], "lacks the format's mark"),
    ("missing end magic", GOOD[:-4] + b"PAR2", "lacks the format's mark"),
    ("footer length past the file", with_footer_length(GOOD, 10 ** 9),
     "footer length reaches past the start of the file"),
    ("footer cut short", with_footer_length(GOOD, 6), "The Parquet file is damaged: "),
    ("footer nested too deeply", deep_footer(), "nested too deeply"),
    ("footer list longer than itself", huge_list_footer(), "declares a list longer than itself"),
    ("encrypted footer", b"PARE" + GOOD[4:-4] + b"PARE", "Encrypted Parquet files are not supported"),
    ("encrypted column", base(chunk_fields=[(8, "struct", [])]),
     "Encrypted Parquet files are not supported"),
    ("encryption algorithm in a plain footer", base(footer_extra=[(8, "struct", [])]),
     "Encrypted Parquet files are not supported"),
    ("offset out of range", base(meta_fields=[(9, "i64", 10 ** 12)]),
     "offset or size is outside the file"),
    ("chunk size past the file", base(meta_fields=[(7, "i64", 10 ** 12)]),
     "offset or size is outside the file"),
    ("page size past the chunk", base(pages=[page_with(compressed=10 ** 8)]),
     "a page runs past the end of its column chunk"),
    ("decompressed size beyond its values", base(pages=[page_with(
        uncompressed=2 ** 31 - 1, body=snappy_literal(b"\x00" * 20))], codec="SNAPPY"),
     "a page declares more bytes than its values can take"),
    ("snappy size disagreeing with the page", base(pages=[page_with(
        uncompressed=999, body=snappy_literal(b"\x00" * 20))], codec="SNAPPY"),
     "a SNAPPY page cannot be unpacked"),
    ("page values beyond the chunk", base(pages=[page_with(num_values=2 ** 31 - 1)]),
     "a page declares more values than its column chunk"),
    # Levels and values of 2^62 claimed: room for them once wrapped to a small product.
    ("a map's chunks claiming 2^62 values", map_with_null_value(2 ** 62),
     "a column chunk holds fewer values than it declares"),
    ("chunk values beyond its pages", base(num_values=10 ** 9, rows=10 ** 9),
     "holds fewer values than it declares"),
    # Rows claimed past what memory can hold, and past what an array can count.
    *[("%s rows of %s claimed" % (ptype, label),
       base(ptype=ptype, rep="REQUIRED", rows=rows, num_values=rows,
            pages=[b.data_page(b.plain(ptype, [1, 2, 3]), 3)]), sentence)
      for ptype in ("DOUBLE", "INT64")
      for label, rows, sentence in (
          ("2^50", 2 ** 50, "declares more data than memory can hold"),
          ("2^62", 2 ** 62, "holds fewer values than it declares"),
          ("2^63-1", 2 ** 63 - 1, "declares more data than memory can hold"))],
    ("row groups disagree with the footer", b.build(b.top(b.leaf("a", "INT32", "REQUIRED")),
                                                    [(3, [b.Column("a", "INT32", [b.data_page(
                                                        b.plain("INT32", [1, 2, 3]), 3)], 3)])],
                                                    num_rows=10 ** 15),
     "row groups hold a number of rows other than the footer declares"),
    ("dictionary claims more values than its page",
     base(pages=[b.dictionary_page(b.plain("INT32", [1]), 2 ** 31 - 1)], dict_first=True),
     "a dictionary declares more values than its page holds"),
    ("index past the dictionary", base(pages=[
        b.dictionary_page(b.plain("INT32", [1]), 1),
        b.data_page(b.levels_v1(b.hybrid_packed([1, 1, 1], 1)) + bytes([2])
                    + b.hybrid_packed([0, 3, 0], 2), 3, "RLE_DICTIONARY")], dict_first=True),
     "refers past the end of its dictionary"),
    ("levels that overrun", b.build(b.top(b.group("g", [b.leaf("a", "INT32")])), [
        (3, [b.Column(["g", "a"], "INT32", [b.data_page(
            b.levels_v1(b.hybrid_packed([2, 3, 2], 2)) + b.plain("INT32", [1, 2]), 3)], 3)])]),
     "levels overrun the column's nesting"),
    ("level run wider than its bit width", base(pages=[b.data_page(
        b.levels_v1(b.hybrid_rle([(3, 3)], 1)) + b.plain("INT32", [1, 2, 3]), 3)]),
     "hold a value wider than their bit width"),
    ("levels longer than the page", base(pages=[b.data_page(
        struct.pack("<I", 10 ** 6) + b"\x03", 3)]), "levels run past the page"),
    ("values short of the levels", base(pages=[b.data_page(
        b.levels_v1(b.hybrid_packed([1, 1, 1], 1)) + b.plain("INT32", [1]), 3)]),
     "end before all their values"),
    ("repeating a list that is not there", b.build(b.top(b.group("l", [b.group("list", [
        b.leaf("element", "INT32", "OPTIONAL")], rep="REPEATED")], converted="LIST")), [
        (1, [b.Column(["l", "list", "element"], "INT32", [b.data_page(
            b.levels_v1(b.hybrid_packed([0, 1], 1)) + b.levels_v1(b.hybrid_packed([0, 3], 2))
            + b.plain("INT32", [5]), 2)], 2)])]),
     "a value repeats a field that is not there"),
    ("unknown encoding", base(pages=[page_with(encoding=42)]),
     "uses an encoding this reader does not know"),
    ("unknown codec", base(codec=99), "unknown compression codec"),
    ("LZO", base(codec="LZO"), "LZO-compressed Parquet files are not supported"),
    ("wrong checksum", base(pages=[page_with(crc=12345)]), "checksum does not match"),
    ("impossible fixed length", base(ptype="FIXED_LEN_BYTE_ARRAY", length=2 ** 30,
                                     pages=[b.data_page(b"", 0)], num_values=0, rows=0),
     "impossible length"),
    ("delta count unlike the page", base(rep="REQUIRED", pages=[b.data_page(
        b.delta_binary_packed([1, 2, 3, 4, 5]), 3, "DELTA_BINARY_PACKED")]),
     "delta values other than their page declares"),
    ("gzip page that is not gzip", base(pages=[page_with(body=b"\x00" * 30, uncompressed=30)],
                                        codec="GZIP"), "a GZIP page cannot be unpacked"),
    ("integer wider than its annotation", base(logical=b.lt_int(8, True), pages=[b.data_page(
        b.levels_v1(b.hybrid_packed([1, 1, 1], 1)) + b.plain("INT32", [1, 1000, 3]), 3)]),
     "holds a number wider than its type (int8)"),
    ("text that is not UTF-8", base(ptype="BYTE_ARRAY", converted="UTF8", rep="REQUIRED",
                                    pages=[b.data_page(b.plain("BYTE_ARRAY", [b"\xff\xfe", b"a",
                                                                              b"b"]), 3)]),
     "holds text that is not valid UTF-8"),
    # the plain texts before it, one of them twice, are made as the read stops
    ("text that is not UTF-8 after plain texts", base(
        ptype="BYTE_ARRAY", converted="UTF8", rep="REQUIRED", num_values=5, rows=5,
        pages=[b.data_page(b.plain("BYTE_ARRAY", [b"abc", b"d", b"abc", b"\xff\xfe", b"e"]), 5)]),
     "holds text that is not valid UTF-8"),
    # Columns whose values go straight to their rows' place as they are read.
    ("required numbers past their rows", base(ptype="INT64", rep="REQUIRED", num_values=4, pages=[
        b.data_page(b.plain("INT64", [1, 2, 3, 4]), 4)]),
     "holds a number of values other than its row group's rows"),
    ("floats with gaps past their rows", base(ptype="DOUBLE", num_values=4, pages=[b.data_page(
        b.levels_v1(b.hybrid_packed([1, 0, 1, 1], 1)) + b.plain("DOUBLE", [1.0, 2.0, 3.0]), 4)]),
     "holds a number of values other than its row group's rows"),
    ("text index past its dictionary", base(ptype="BYTE_ARRAY", converted="UTF8", pages=[
        b.dictionary_page(b.plain("BYTE_ARRAY", [b"x"]), 1),
        b.data_page(b.levels_v1(b.hybrid_packed([1, 0, 1], 1)) + bytes([2])
                    + b.hybrid_packed([0, 3], 2), 3, "RLE_DICTIONARY")], dict_first=True),
     "refers past the end of its dictionary"),
]


MUTATIONS = r"""
import random, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (%d, %d))
import numpy as np, pandas as pd
from quorvancore import parquet
rng = random.Random(int(sys.argv[2]))
df = pd.DataFrame({"i": np.arange(40), "s": ["a", "bb", None, "ccc"] * 10,
                   "f": np.linspace(0, 1, 40), "b": [True, False] * 20,
                   "g": np.where(np.arange(40) %% 3 == 0, np.nan, np.linspace(0, 1, 40)),
                   "t": pd.date_range("2020-01-01", periods=40),
                   "l": [[1, 2], None, [], {"k": 1}] * 10})
bases = []
for codec in ("SNAPPY", "GZIP", "ZSTD", "LZ4_RAW", "BROTLI", "UNCOMPRESSED"):
    parquet.write_frame(df, sys.argv[1], codec=codec, row_group_rows=15)
    with open(sys.argv[1], "rb") as fh:
        bases.append(fh.read())
""" % (MEMORY_CAP, MEMORY_CAP)

# After a script that makes `bases` and `rng`: changes of a few bytes to one of them at a time
# (the file sys.argv[1], as many as sys.argv[3]), each read; a case that fails other than in a
# sentence is printed.
MUTATE = r"""
for k in range(int(sys.argv[3])):
    data = bytearray(rng.choice(bases))
    for _ in range(rng.randint(1, 4)):
        pos = rng.randrange(len(data))
        op = rng.random()
        if op < 0.6:
            data[pos] = rng.randrange(256)
        elif op < 0.8:
            del data[pos:pos + rng.randint(1, 8)]
        else:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
    with open(sys.argv[1], "wb") as fh:
        fh.write(data)
    try:
        parquet.read_frame(sys.argv[1])
    except parquet.ParquetError:
        pass
    except Exception as e:
        print("case %d: %s: %s" % (k, type(e).__name__, e))
"""


class TestBadFiles(unittest.TestCase):
    def test_damaged_copies_of_good_files_fail_with_a_sentence_only(self):
        # Seeded changes of a few bytes each: any other exception, a crash or a hang fails.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "mutated.parquet")
            proc = subprocess.run([sys.executable, "-c", MUTATIONS + MUTATE, path, "46", "600"],
                                  capture_output=True, text=True, timeout=TIME_BOUND * 2)
            self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
            self.assertEqual(proc.stdout, "")

    def test_each_broken_file_gets_its_sentence(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, data, sentence in CASES:
                with self.subTest(name):
                    path = os.path.join(tmp, "bad.parquet")
                    with open(path, "wb") as fh:
                        fh.write(data)
                    proc = subprocess.run([sys.executable, "-c", CHILD, path],
                                          capture_output=True, text=True, timeout=TIME_BOUND,
                                          env=dict(os.environ))
                    self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
                    result = json.loads(proc.stdout.strip().splitlines()[-1])
                    self.assertIn("error", result, "read without complaint")
                    self.assertIn(sentence, result["error"])
                    self.assertTrue(result["error"].endswith(path), result["error"])

    def test_the_good_base_reads(self):
        # The cases above differ from this file in one thing each.
        proc = run_on_file(CHILD, GOOD)
        self.assertEqual(json.loads(proc.stdout.strip().splitlines()[-1]), {"ok": True},
                         proc.stderr[-2000:])

    def test_a_read_stopped_by_bad_text_leaves_no_text_behind(self):
        # The texts made before the bad one go with the failed read, repeats and all: texts
        # mostly distinct, and codes repeated enough to share the column's objects.
        for distinct in (700, 50):
            with self.subTest(distinct=distinct):
                self.check_no_text_behind(distinct)

    def check_no_text_behind(self, distinct):
        texts = [("text %d" % (i % distinct)).encode() for i in range(1000)] + [b"\xff\xfe",
                                                                                 b"z"]
        data = base(ptype="BYTE_ARRAY", converted="UTF8", rep="REQUIRED",
                    num_values=len(texts), rows=len(texts),
                    pages=[b.data_page(b.plain("BYTE_ARRAY", texts), len(texts))])
        child = r"""
import gc, sys
from quorvancore import parquet
def attempt():
    try:
        parquet.read_frame(sys.argv[1])
    except parquet.ParquetError as e:
        assert "not valid UTF-8" in str(e), e
    else:
        raise AssertionError("read without complaint")
attempt()
gc.collect()
before = sys.getallocatedblocks()
for _ in range(3):
    attempt()
gc.collect()
print(sys.getallocatedblocks() - before)
"""
        proc = run_on_file(child, data)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        # 50 or 700 texts a read were they kept
        self.assertLess(abs(int(proc.stdout.strip())), 40)


if __name__ == "__main__":
    unittest.main()
