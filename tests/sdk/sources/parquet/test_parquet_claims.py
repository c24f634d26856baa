# SPDX-License-Identifier: GPL-3.0-or-later
"""Files of a few hundred bytes whose pages claim gigabytes: each is refused in a sentence with
the memory of its read (a child's peak, under an address-space cap) a small multiple of what
its bytes can hold; beside each, the same bytes with an honest claim, which read."""
import gzip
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
from test_parquet_bad_files import snappy_literal  # noqa: E402
from test_parquet_fixtures import hadoop_lz4, lz4_raw  # noqa: E402

CAP = 1536 << 20
PEAK_MB = 64   # what a read of these files may add to the child's peak
TIME_BOUND = 120  # seconds; an outer bound for a hang, never a speed check

CHILD = r"""
import json, resource, sys
cap = int(sys.argv[2])
if cap:
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
from quorvancore import parquet
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    df, _ = parquet.read_frame(sys.argv[1])
    out = {"rows": len(df)}
except parquet.ParquetError as e:
    out = {"error": str(e)}
out["peak_mb"] = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
print(json.dumps(out))
"""


def zstd_zeros(n, claim_size=None, sized=True):
    """A zstd frame of n zero bytes in RLE blocks, saying it holds `claim_size` (n unless
    given) or, unsized, nothing of its size."""
    size = n if claim_size is None else claim_size
    if sized:
        head = bytes([0xA0]) + struct.pack("<I", size)   # one segment, four-byte size
    else:
        head = bytes([0x00, 0x38])                       # no size; a window of 128 KB
    blocks = bytearray()
    left = n
    while True:
        part = min(left, 1 << 17)
        left -= part
        blocks += (int(left == 0) | 1 << 1 | part << 3).to_bytes(3, "little") + b"\x00"
        if not left:
            break
    return b"\x28\xb5\x2f\xfd" + head + bytes(blocks)


def text_page(packed, claim):
    """A plain page of three texts whose packed bytes are `packed`, claiming to unpack to
    `claim` bytes."""
    data = [(1, "i32", 3), (2, "i32", 0), (3, "i32", 3), (4, "i32", 3)]
    return b.page_header(0, claim, len(packed), data=data) + packed


EMPTY_TEXTS = b.plain("BYTE_ARRAY", [b""] * 3)   # 12 bytes


def texts_file(codec, pages_per_column):
    """Required text columns c0.. of three rows, one page each."""
    schema = b.top(*[b.leaf("c%d" % i, "BYTE_ARRAY", "REQUIRED", converted="UTF8")
                     for i in range(len(pages_per_column))])
    cols = [b.Column("c%d" % i, "BYTE_ARRAY", [p], 3, codec)
            for i, p in enumerate(pages_per_column)]
    return b.build(schema, [(3, cols)])


def ints_file(codec, packed, claim):
    """A required INT32 column of three rows in one page."""
    data = [(1, "i32", 3), (2, "i32", 0), (3, "i32", 3), (4, "i32", 3)]
    page = b.page_header(0, claim, len(packed), data=data) + packed
    return b.build(b.top(b.leaf("a", "INT32", "REQUIRED")), [(3, [b.Column("a", "INT32", [page],
                                                                           3, codec)])])


CLAIM = 2 ** 31 - 1
SNAPPY = snappy_literal(EMPTY_TEXTS)
ZSTD = zstd_zeros(12)
GZIP = gzip.compress(EMPTY_TEXTS)

# (name, file, honest file, sentence)
CASES = [
    ("a Snappy page claiming 2^31-1 bytes", texts_file("SNAPPY", [text_page(SNAPPY, CLAIM)]),
     texts_file("SNAPPY", [text_page(SNAPPY, 12)]), "a SNAPPY page cannot be unpacked"),
    ("a zstd page of zeros claiming 2^31-1 bytes", texts_file("ZSTD", [text_page(ZSTD, CLAIM)]),
     texts_file("ZSTD", [text_page(ZSTD, 12)]), "a ZSTD page cannot be unpacked"),
    ("an unsized zstd page claiming 2^31-1 bytes",
     texts_file("ZSTD", [text_page(zstd_zeros(12, sized=False), CLAIM)]),
     texts_file("ZSTD", [text_page(zstd_zeros(12, sized=False), 12)]),
     "a ZSTD page cannot be unpacked"),
    ("a gzip page claiming 2^31-1 bytes", texts_file("GZIP", [text_page(GZIP, CLAIM)]),
     texts_file("GZIP", [text_page(GZIP, 12)]), "a GZIP page cannot be unpacked"),
    ("an LZ4 block claiming 2^31-1 bytes",
     texts_file("LZ4_RAW", [text_page(lz4_raw(EMPTY_TEXTS), CLAIM)]),
     texts_file("LZ4_RAW", [text_page(lz4_raw(EMPTY_TEXTS), 12)]),
     "a LZ4_RAW page cannot be unpacked"),
    ("a Hadoop LZ4 frame claiming 2^31-1 bytes",
     texts_file("LZ4", [text_page(hadoop_lz4(EMPTY_TEXTS), CLAIM)]),
     texts_file("LZ4", [text_page(hadoop_lz4(EMPTY_TEXTS), 12)]), "a LZ4 page cannot be unpacked"),
    ("three columns claiming 1 GB each", texts_file("SNAPPY", [text_page(SNAPPY, 1 << 30)] * 3),
     texts_file("SNAPPY", [text_page(SNAPPY, 12)] * 3), "a SNAPPY page cannot be unpacked"),
    ("eight columns claiming 2^31-1 bytes each",
     texts_file("SNAPPY", [text_page(SNAPPY, CLAIM)] * 8),
     texts_file("SNAPPY", [text_page(SNAPPY, 12)] * 8), "a SNAPPY page cannot be unpacked"),
    # The codec's own header says 2^31-1 too, over a few bytes that cannot make it.
    ("texts in a zstd frame claiming 2^31-1 bytes",
     texts_file("ZSTD", [text_page(zstd_zeros(12, claim_size=CLAIM), CLAIM)]),
     texts_file("ZSTD", [text_page(zstd_zeros(12), 12)]), "a ZSTD page cannot be unpacked"),
    ("texts in a Snappy stream claiming 2^31-1 bytes",
     texts_file("SNAPPY", [text_page(b.uleb(CLAIM) + SNAPPY[1:], CLAIM)]),
     texts_file("SNAPPY", [text_page(SNAPPY, 12)]), "a SNAPPY page cannot be unpacked"),
    # The frame says 2^31-1 itself: three numbers cannot take that much.
    ("three numbers in a zstd frame claiming 2^31-1 bytes",
     ints_file("ZSTD", zstd_zeros(12, claim_size=CLAIM), CLAIM),
     ints_file("ZSTD", zstd_zeros(12), 12), "a page declares more bytes than its values can take"),
]


def run_child(data, cap=CAP, env=None):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "claims.parquet")
        with open(path, "wb") as fh:
            fh.write(data)
        proc = subprocess.run([sys.executable, "-c", CHILD, path, str(cap)], capture_output=True,
                              text=True, timeout=TIME_BOUND, env=dict(os.environ, **(env or {})))
    if proc.returncode != 0:
        raise AssertionError(proc.stderr[-2000:])
    return json.loads(proc.stdout.strip().splitlines()[-1])


class TestClaims(unittest.TestCase):
    def test_each_claim_is_refused_before_memory_is_taken(self):
        for name, data, honest, sentence in CASES:
            with self.subTest(name):
                self.assertLess(len(data), 1024)
                self.assertEqual(run_child(honest).get("rows"), 3, "the honest file reads")
                result = run_child(data)
                self.assertIn("error", result, "read without complaint")
                self.assertIn(sentence, result["error"])
                self.assertLess(result["peak_mb"], PEAK_MB)

    def test_columns_read_together_draw_on_one_budget(self):
        # Three columns of 40 MB of zeros each, in real zstd frames: each alone, its page
        # unpacked and decoded beside its values, fits the engine's limit of 150 MB; together
        # they do not.
        n = 10_000_000
        zeros = zstd_zeros(4 * n)
        page = b.page_header(0, 4 * n, len(zeros), data=[
            (1, "i32", n), (2, "i32", 0), (3, "i32", 3), (4, "i32", 3)]) + zeros
        names = ["a", "b", "c"]
        schema = b.top(*[b.leaf(x, "INT32", "REQUIRED") for x in names])
        together = b.build(schema, [(n, [b.Column(x, "INT32", [page], n, "ZSTD")
                                         for x in names])])
        alone = b.build(b.top(b.leaf("a", "INT32", "REQUIRED")),
                        [(n, [b.Column("a", "INT32", [page], n, "ZSTD")])])
        limit = {"QVN_ENGINE_MEMORY_LIMIT": str(150 << 20)}
        self.assertEqual(run_child(alone, cap=0, env=limit).get("rows"), n)
        result = run_child(together, cap=0, env=limit)
        self.assertIn("more data than memory can hold", result.get("error", ""), result)
        self.assertLess(result["peak_mb"], PEAK_MB)


if __name__ == "__main__":
    unittest.main()
