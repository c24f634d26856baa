# SPDX-License-Identifier: GPL-3.0-or-later
"""Files a reader could read on trust but must refuse: a gzip page without the check at its end,
a decimal whose scale and precision cannot be. Each beside the same file made whole, which
reads."""
import decimal
import gzip
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pqbuild as b  # noqa: E402
from quorvancore import parquet  # noqa: E402
from test_parquet_fixtures import FileCase  # noqa: E402

NUMBERS = b.plain("INT32", [123, -5, 0])


def numbers_file(pack=None, **leaf_args):
    page = b.data_page(NUMBERS, 3, compress=pack)
    schema = b.top(b.leaf("a", "INT32", "REQUIRED", **leaf_args))
    return b.build(schema, [(3, [b.Column("a", "INT32", [page], 3,
                                          "GZIP" if pack else "UNCOMPRESSED")])])


def gzip_with_trailer(change):
    """A gzip member of the numbers with its 8-byte trailer (CRC-32, length) changed."""
    packed = gzip.compress(NUMBERS)
    crc, length = struct.unpack("<II", packed[-8:])
    return lambda _body: packed[:-8] + change(crc, length)


GZIP_CASES = [
    ("without its trailer", gzip_with_trailer(lambda crc, n: b"")),
    ("with half its trailer", gzip_with_trailer(lambda crc, n: struct.pack("<I", crc))),
    ("with a wrong CRC-32", gzip_with_trailer(lambda crc, n: struct.pack("<II", crc ^ 1, n))),
    ("with a wrong length", gzip_with_trailer(lambda crc, n: struct.pack("<II", crc, n + 1))),
]

DECIMAL_CASES = [
    ("precision 0", dict(converted="DECIMAL", scale=0, precision=0)),
    ("scale 40 over precision 4", dict(converted="DECIMAL", scale=40, precision=4)),
    ("scale 5 over precision 4 (logical type)", dict(logical=b.lt_decimal(5, 4))),
    ("precision 0 (logical type)", dict(logical=b.lt_decimal(0, 0))),
    ("a negative scale", dict(converted="DECIMAL", scale=-1, precision=4)),
]


class TestRefusals(FileCase):
    def test_a_whole_gzip_page_reads(self):
        self.assertEqual(self.read(numbers_file(gzip.compress))["a"].tolist(), [123, -5, 0])

    def test_a_gzip_page_without_its_whole_trailer_is_refused(self):
        for name, pack in GZIP_CASES:
            with self.subTest(name):
                data = numbers_file(pack)
                with self.assertRaisesRegex(parquet.ParquetError,
                                            "^The Parquet file is damaged: a GZIP page cannot "
                                            "be unpacked$"):
                    self.read(data)

    def test_a_decimal_of_a_possible_scale_reads_at_it(self):
        self.assertEqual(self.read(numbers_file(converted="DECIMAL", scale=2, precision=4))[
            "a"].tolist(), [decimal.Decimal("1.23"), decimal.Decimal("-0.05"),
                            decimal.Decimal("0.00")])
        # all digits after the point
        self.assertEqual(self.read(numbers_file(logical=b.lt_decimal(4, 4)))["a"].tolist(),
                         [decimal.Decimal("0.0123"), decimal.Decimal("-0.0005"),
                          decimal.Decimal("0.0000")])

    def test_a_decimal_of_an_impossible_scale_or_precision_is_refused(self):
        for name, leaf_args in DECIMAL_CASES:
            with self.subTest(name):
                with self.assertRaisesRegex(parquet.ParquetError,
                                            "^The Parquet file is damaged: a decimal column "
                                            "declares a scale or precision it cannot have$"):
                    self.read(numbers_file(**leaf_args))


if __name__ == "__main__":
    unittest.main()
