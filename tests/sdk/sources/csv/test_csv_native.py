# SPDX-License-Identifier: GPL-3.0-or-later
"""The native delimited-text reader against pandas.read_csv: for each file made here, either
the very frame pandas gives with the same options, or a hand-back to pandas; never another."""

import os
import random
import subprocess
import sys
import tempfile
import unittest
import warnings
from unittest import mock

import numpy as np
import pandas as pd

from quorvancore import csv_native, sources

# pandas warns of the mixed columns these files are made to hold.
warnings.simplefilter("ignore", pd.errors.DtypeWarning)

LOADER = dict(sep=",", header=0, encoding="utf-8", skip_blank_lines=True)


def options(**kw):
    out = dict(LOADER)
    out.update(kw)
    return out


class Files(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, data, name="t.csv"):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def assert_same(self, path, kwargs, **native):
        ours = csv_native.read_csv(path, kwargs, **native)
        self.assertIsNotNone(ours, "the native reader handed the file back")
        theirs = pd.read_csv(path, **kwargs)
        pd.testing.assert_frame_equal(ours, theirs, check_exact=True)
        return ours

    def assert_handed_back(self, path, kwargs):
        self.assertIsNone(csv_native.read_csv(path, kwargs))


class ModuleTest(unittest.TestCase):
    def test_module_is_built(self):
        # Every other test here means nothing if the package falls back for want of the module.
        self.assertTrue(csv_native.available())


class QuirkTest(Files):
    # name, file bytes, options, dtypes pandas gives (written out by hand)
    SAME = [
        ("ints", "a,b\n1,2\n-3,+4\n", {}, ["int64", "int64"]),
        ("floats", "a\n1.5\n-2e3\n.5\n5.\n1E-05\n", {}, ["float64"]),
        ("an int column with a gap", "a,b\n1,x\n,y\n3,z\n", {}, ["float64", "object"]),
        ("ints and decimals", "a\n1\n2.5\n", {}, ["float64"]),
        ("text among numbers", "a\n1\nx\n2.5\n", {}, ["object"]),
        ("true and false in any case", "a\nTrue\nfalse\nTRUE\ntRuE\n", {}, ["bool"]),
        ("booleans with a gap", "a\nTrue\n\nNA\nFalse\n", {}, ["object"]),
        ("booleans with numbers", "a\nTrue\n1\n", {}, ["object"]),
        ("yes and no are text", "a\nyes\nno\n", {}, ["object"]),
        ("every default missing text",
         "a,b\n1,#N/A\n2,#N/A N/A\n3,#NA\n4,-1.#IND\n5,-1.#QNAN\n6,-NaN\n7,-nan\n8,1.#IND\n"
         "9,1.#QNAN\n10,<NA>\n11,N/A\n12,NA\n13,NULL\n14,NaN\n15,n/a\n16,nan\n17,null\n18,\n",
         {}, ["int64", "float64"]),
        ("near-missing texts stay text", "a\nNAN\nNone\nNa\n nan\n", {}, ["object"]),
        ("an all-missing column", "a,b\n1,\n2,\n", {}, ["int64", "float64"]),
        ("spaces around numbers", "a,b\n 12 ,\t1.5 \n3,2\n", {}, ["int64", "float64"]),
        ("leading zeros", "a,b\n007,0.50\n010,1\n", {}, ["int64", "float64"]),
        ("text after 19 digits", "a,b\n9999999999999999999x,1\n0.5,2\n", {},
         ["object", "int64"]),
        ("dates stay text", "d,n\n2024-01-31,1\n2024-02-29 10:00:00,2\n", {}, ["object", "int64"]),
        ("quoted fields", 'a,b\n"1","x"\n"2","y, z"\n', {}, ["int64", "object"]),
        ("escaped quotes", 'a,b\n"say ""hi""",1\n"""",2\n', {}, ["object", "int64"]),
        ("line breaks inside quotes", 'a,b\n"one\ntwo",1\n"three\r\nfour",2\n', {},
         ["object", "int64"]),
        ("a quoted empty field is missing", 'a,b\n"",1\n2,2\n', {}, ["float64", "int64"]),
        ("CRLF line ends", "a,b\r\n1,x\r\n2,y\r\n", {}, ["int64", "object"]),
        ("no line end at the end", "a,b\n1,2\n3,4", {}, ["int64", "int64"]),
        ("blank lines", "a,b\n\n1,2\n\r\n\n3,4\n\n", {}, ["int64", "int64"]),
        ("a trailing delimiter", "a,b,\n1,2,\n3,4,\n", {}, ["int64", "int64", "float64"]),
        ("an empty header name", "a,,c\n1,2,3\n", {}, ["int64", "int64", "int64"]),
        ("quoted header names", '"a ""x""","b,c"\n1,2\n', {}, ["int64", "int64"]),
        ("a byte order mark", b"\xef\xbb\xbfa,b\n1,2\n", {"encoding": "utf-8-sig"},
         ["int64", "int64"]),
        # pandas' decoder takes one mark and its parser a second; a third stays in the name
        ("two byte order marks", b"\xef\xbb\xbf\xef\xbb\xbfa,b\n1,2\n", {"encoding": "utf-8-sig"},
         ["int64", "int64"]),
        ("three byte order marks", b"\xef\xbb\xbf" * 3 + b"a,b\n1,2\n", {"encoding": "utf-8-sig"},
         ["int64", "int64"]),
        ("two byte order marks without a header", b"\xef\xbb\xbf" * 2 + b"x,1\ny,2\n",
         {"encoding": "utf-8-sig", "header": None}, ["object", "int64"]),
        ("UTF-8 text", "name,n\nZ\u00fcrich,1\n\u6771\u4eac,2\n\U0001f600,3\n", {},
         ["object", "int64"]),
        ("Latin-1 text", "name,n\nZ\u00fcrich,1\ncaf\u00e9,2\n".encode("latin-1"),
         {"encoding": "latin-1"}, ["object", "int64"]),
        ("no header", "1,x\n2,y\n", {"header": None}, ["int64", "object"]),
        ("lines above the table", "Report\nmade today\n\na,b\n1,2\n", {"skiprows": 3},
         ["int64", "int64"]),
        ("semicolons and decimal commas", "a;b\n1,5;2\n-0,25;3\n", {"sep": ";", "decimal": ","},
         ["float64", "int64"]),
        ("a decimal point is text under decimal commas", "a;b\n1.5;2\n",
         {"sep": ";", "decimal": ","},
         ["object", "int64"]),
        ("tabs", "a\tb\n1\tx y\n", {"sep": "\t"}, ["int64", "object"]),
        ("the first rows", "a,b\n1,2\n3,4\n5,x\n", {"nrows": 2}, ["int64", "int64"]),
        ("a one-byte file", "a", {}, ["object"]),
        ("a one-byte file without a header", "7", {"header": None}, ["int64"]),
        ("a header only", "a,b\n", {}, ["object", "object"]),
        ("a header only, no line end", "a,b", {}, ["object", "object"]),
        ("big whole numbers", "a\n123456789012345678\n-999999999999999999\n", {}, ["int64"]),
        ("big whole numbers with a gap", "a\n1234567890123\nNA\n", {}, ["float64"]),
        ("tiny and huge decimals",
         "a\n4.9e-324\n1e-320\n1.7976931348623157e308\n2.2250738585072014e-308\n",
         {}, ["float64"]),
        ("long mantissas", "a\n0.1000000000000000055511151231257827\n123456789012345678901.5\n"
         "0.000000000000000000012345678901234567\n", {}, ["float64"]),
        ("an e without digits is text", "a\n1e\n2\n", {}, ["object"]),
        ("long whole numbers among decimals",
         "a\n12345678901234567\n1.5\n000000000000000001\n9007199254740993\n", {}, ["float64"]),
        ("negative zero among decimals", "a\n-0\n1.5\n-00\n", {}, ["float64"]),
        ("long whole numbers with a gap", "a\n000000000000000001\nNA\n9007199254740993\n", {},
         ["float64"]),
        ("number-like texts", "a\n1_000\n0x1A\n-\n.\ne5\n1e+\n- 5\nTrue \n", {}, ["object"]),
        ("a field of one space", "a,b\n1, \n2,x\n", {}, ["int64", "object"]),
        ("a header only, first rows", "a,b\n", {"nrows": 5}, ["object", "object"]),
    ]

    # name, file bytes, options: files left to pandas
    HANDED_BACK = [
        ("infinity", "a\ninf\n1\n", {}),
        ("out of range", "a\n1e400\n1\n", {}),
        ("a 19-digit whole number", "a\n1234567890123456789\n", {}),
        # pandas' integer pass overflows on the leading digits, and what it makes of the block
        # then turns on the order of its cells (text before a later decimal, floats after).
        ("a decimal after 21 digits", "a\n111111111111111111111.5\n0.5\n", {}),
        ("a signed decimal after 21 digits", "a\n1\n-111111111111111111111.5\n", {}),
        ("an exponent after 21 digits", "a\n111111111111111111111e5\n", {}),
        ("a quote inside a field", 'a,b\nx"y,1\n', {}),
        ("text after a closing quote", 'a,b\n"x"y,1\n', {}),
        ("an unclosed quote", 'a,b\n"x,1\n', {}),
        ("a row with more fields", "a,b\n1,2,3\n", {}),
        ("a row with fewer fields", "a,b\n1,2\n3\n", {}),
        ("a line of spaces", "a\n1\n   \n2\n", {}),
        ("carriage returns alone", "a,b\r1,2\r3,4\r", {}),
        ("repeated header names", "a,a\n1,2\n", {}),
        ("invalid UTF-8", b"a,b\nx\xff,1\n", {}),
        ("a NUL byte", b"a,b\nx\x00y,1\n", {}),
        ("an empty file", b"", {}),
        ("UTF-16", "a,b\n1,2\n".encode("utf-16"), {"encoding": "utf-16"}),
        ("a byte order mark read as UTF-8", b"\xef\xbb\xbfa\n1\n", {}),
        ("quotes in the lines skipped", 'title "x\ny"\na\n1\n', {"skiprows": 1}),
        ("an option it does not follow", "a\n1\n", {"thousands": ","}),
    ]

    def test_same_as_pandas(self):
        for name, data, kw, dtypes in self.SAME:
            with self.subTest(name):
                df = self.assert_same(self.write(data), options(**kw))
                self.assertEqual([str(t) for t in df.dtypes], dtypes)

    def test_handed_back(self):
        for name, data, kw in self.HANDED_BACK:
            with self.subTest(name):
                path = self.write(data)
                self.assert_handed_back(path, options(**kw))

    def test_values(self):
        # A few frames written out in full, so a fault shared with pandas' options still shows.
        df = csv_native.read_csv(self.write('a,b,c\n1,"x ""q""",True\n,"l1\nl2",false\n'),
                                 options())
        self.assertEqual(df["a"].tolist()[0], 1.0)
        self.assertTrue(np.isnan(df["a"].tolist()[1]))
        self.assertEqual(df["b"].tolist(), ['x "q"', "l1\nl2"])
        self.assertEqual(df["c"].tolist(), [True, False])
        df = csv_native.read_csv(self.write("x;y\n1,25;a\n-3;b\n"), options(sep=";", decimal=","))
        self.assertEqual(df["x"].tolist(), [1.25, -3.0])
        # Equal frames do not tell a negative zero from zero: its sign, as pandas reads it
        # (a decimal in a decimal column, a cast zero in a column of whole numbers with a gap).
        for text, signs in (("a\n-0\n1.5\n", [True, False]), ("a\n-0.0\n", [True]),
                            ("a\n-0\nNA\n", [False, False])):
            with self.subTest(text):
                df = csv_native.read_csv(self.write(text), options())
                self.assertEqual(np.signbit(df["a"].to_numpy()).tolist(), signs)


def wide_file(width, rows, column):
    """A table of `width` columns whose first column holds `column` (one text per row)."""
    head = ",".join("c%d" % j for j in range(width))
    rest = ",".join(["7"] * (width - 1))
    return head + "\n" + "".join("%s,%s\n" % (v, rest) for v in column)


class LateTypeTest(Files):
    # pandas settles types per block of rows, 512 rows for a table of 1,024 columns, then joins
    # the blocks: a late surprise changes the column as that join does, not as a whole-column
    # guess would (ints before a text stay ints).
    WIDTH = 1024
    BLOCK = 512

    def column(self, kind, at, rows=1100):
        col = [str(i) for i in range(rows)]
        if kind == "bool":
            col = ["True" if i % 2 else "False" for i in range(rows)]
        col[at] = {"text": "x", "float": "2.5", "gap": "", "bool-gap": "",
                   "long": "12345678901234567"}.get(kind.split(":")[0], col[at])
        return col

    def test_late_surprises(self):
        # kind, row of the surprise, dtype
        cases = [
            ("text", 10, "object"),
            ("text", self.BLOCK - 1, "object"),
            ("text", self.BLOCK, "object"),
            ("text", 1099, "object"),
            ("float", self.BLOCK, "float64"),
            ("float", 1099, "float64"),
            ("gap", self.BLOCK + 3, "float64"),
            ("bool-gap", 1099, "object"),
        ]
        for kind, at, dtype in cases:
            with self.subTest(kind=kind, at=at):
                base = "bool" if kind == "bool-gap" else kind
                col = self.column(base, at)
                if kind == "bool-gap":
                    col[at] = ""
                path = self.write(wide_file(self.WIDTH, len(col), col))
                df = self.assert_same(path, options())
                self.assertEqual(str(df["c0"].dtype), dtype)
                if kind == "text":
                    # The rows of blocks without the text keep their numbers.
                    first = 0 if at >= self.BLOCK else self.BLOCK
                    self.assertIsInstance(df["c0"].iloc[first], int)
                    self.assertEqual(df["c0"].iloc[at], "x")

    def test_a_whole_missing_block(self):
        col = [str(i) for i in range(1100)]
        for i in range(self.BLOCK, 2 * self.BLOCK):
            col[i] = ""
        df = self.assert_same(self.write(wide_file(self.WIDTH, 1100, col)), options())
        self.assertEqual(str(df["c0"].dtype), "float64")

    def test_a_long_number_in_an_int_block_of_a_decimal_column(self):
        # The long number sits in a block of whole numbers, so pandas casts it, as we do.
        col = [str(i) for i in range(1100)]
        col[3] = "12345678901234567"
        col[self.BLOCK + 1] = "0.5"
        df = self.assert_same(self.write(wide_file(self.WIDTH, 1100, col)), options())
        self.assertEqual(df["c0"].iloc[3], 12345678901234568.0)

    def test_booleans_joined_with_numbers_handed_back(self):
        col = ["True"] * 1100
        col[self.BLOCK] = "1"
        for i in range(self.BLOCK, 2 * self.BLOCK):
            col[i] = str(i)
        self.assert_handed_back(self.write(wide_file(self.WIDTH, 1100, col)), options())

    def test_block_size_follows_the_width(self):
        # Written out by hand: the largest power of two not under half of 2**20 / width.
        for width, rows in [(1, 524288), (2, 262144), (10, 65536), (1024, 512), (1000, 1024),
                            (50000, 16), (2**21, 1)]:
            with self.subTest(width=width):
                self.assertEqual(csv_native._ext.block_rows(width), rows)


class PieceEdgeTest(Files):
    # pandas' parser takes its input 262,144 characters at a time and looks back for the start of
    # a record that begins with blanks only as far as the start of the piece it is in: blanks
    # before that start are lost there, and only there.
    PIECE = 262144

    def text(self, line, blanks_before_edge, encoding, fill):
        """A one-column (or, for a line with a comma, two-column) file whose `line` starts
        `blanks_before_edge` characters before the second piece."""
        width = line.count(",") + 1
        head = ",".join("abcdefgh"[:width]) + "\n"
        row = ",".join([fill] * width) + "\n"
        count = self.PIECE - blanks_before_edge - len(head)
        rows, rest = divmod(count, len(row))
        # the remainder as one longer first row, so the line lands exactly
        body = head + ",".join([fill * (1 + rest)] + [fill] * (width - 1)) + "\n" \
            if rest else head
        body += row * (rows - (1 if rest else 0)) + line + "\n" + row * 5
        assert body.index(line) == self.PIECE - blanks_before_edge
        mark = b"\xef\xbb\xbf" if encoding == "utf-8-sig" else b""
        return mark + body.encode("utf-8" if encoding == "utf-8-sig" else encoding)

    def test_blanks_across_the_edge_read_as_pandas_reads_them(self):
        # name, line, blanks before the edge, encoding, filler of the rows above
        cases = [
            ("text after blanks", "        y ", 6, "utf-8", "x"),
            ("text just after the edge", "    y ", 4, "utf-8", "x"),
            ("blanks and a tab", " \t  y", 2, "utf-8", "x"),
            ("missing once the blanks go", "     NA", 5, "utf-8", "x"),
            ("a number after blanks", "   7", 2, "utf-8", "1"),
            ("an empty first field", "      ,z", 6, "utf-8", "x"),
            ("two-byte characters above: the edge counted in bytes", "        y ", 6, "utf-8", "\u00e9"),
            ("characters counted after the mark", "        y ", 6, "utf-8-sig", "\u00e9"),
            ("characters of one byte", "        y ", 6, "latin-1", "\u00e9"),
            ("blanks wholly before the edge", "   y", 0, "utf-8", "x"),
        ]
        for name, line, before, encoding, fill in cases:
            with self.subTest(name):
                path = self.write(self.text(line, before, encoding, fill))
                kwargs = options(encoding=encoding)
                self.assert_same(path, kwargs)
                self.assert_same(path, kwargs, threads=3)


class DecimalTest(Files):
    def numbers(self, rng, n):
        out = []
        for _ in range(n):
            k = rng.random()
            if k < 0.3:
                digits = rng.randrange(1, 22)
                s = "%d.%s" % (rng.randrange(10 ** rng.randrange(1, 20)),
                               "".join(rng.choice("0123456789") for _ in range(digits)))
            elif k < 0.6:
                s = "%.*e" % (rng.randrange(0, 20),
                              rng.uniform(-1, 1) * 10 ** rng.uniform(-320, 307))
            elif k < 0.8:
                s = repr(rng.uniform(-1e6, 1e6))
            else:
                s = "0." + "0" * rng.randrange(0, 20) + \
                    str(rng.randrange(1, 10 ** rng.randrange(1, 19)))
            if rng.random() < 0.2 and not s.startswith("-"):
                s = rng.choice("-+") + s
            out.append(s)
        return out

    def test_random_decimals_to_the_last_bit(self):
        rng = random.Random(20261219)
        for sep, decimal in ((",", "."), (";", ",")):
            with self.subTest(decimal=decimal):
                vals = self.numbers(rng, 200000)
                if decimal == ",":
                    vals = [v.replace(".", ",") for v in vals]
                path = self.write("x%sn\n" % sep + "".join("%s%s%d\n" % (v, sep, i)
                                                             for i, v in enumerate(vals)))
                kw = options(sep=sep, decimal=decimal)
                ours = csv_native.read_csv(path, kw)
                self.assertIsNotNone(ours)
                theirs = pd.read_csv(path, **kw)
                a, b = ours["x"].to_numpy(), theirs["x"].to_numpy()
                self.assertEqual(a.dtype, np.float64)
                differ = np.nonzero(a.view(np.int64) != b.view(np.int64))[0]
                self.assertEqual([(vals[i], a[i], b[i]) for i in differ[:5]], [])


class RandomTableTest(Files):
    # Small tables of cells drawn from the awkward ones: each is read as pandas reads it, or
    # handed back; a file pandas refuses is never read.
    CELLS = ["1", "23", "-4", "5.5", "1e3", "x", "NA", "", "True", "false", " ", '""', '"a,b"',
             '"q""q"', '"l\nm"', "nan", "ab c", "007", "\u00e9", "+", ".", "-0",
             "12345678901234567", "0.1", " 7 ", "N/A", "TRUE", "1.", "-.5e-3", "1,5", "#N/A",
             "None", "-nan", "2024-01-01"]

    def test_random_tables(self):
        rng = random.Random(45)
        read = handed = 0
        for i in range(1500):
            width = rng.randrange(1, 5)
            pools = [rng.sample(self.CELLS, rng.randrange(1, 4)) for _ in range(width)]
            lines = [",".join("h%d" % j for j in range(width))] if rng.random() < 0.7 else []
            lines += [",".join(rng.choice(pools[j]) for j in range(width))
                      for _ in range(rng.randrange(0, 8))]
            end = rng.choice(["\n", "\r\n"])
            text = end.join(lines) + (end if rng.random() < 0.7 else "")
            if not text.strip():
                continue
            kw = options(header=rng.choice([0, None]))
            if rng.random() < 0.2:
                text = text.replace(",", ";")
                kw.update(sep=";", decimal=rng.choice([".", ","]))
            if rng.random() < 0.3:
                kw["nrows"] = rng.randrange(1, 5)
            path = self.write(text)
            ours = csv_native.read_csv(path, kw)
            if ours is None:
                handed += 1
                continue
            read += 1
            with self.subTest(text=text, options=kw):
                pd.testing.assert_frame_equal(ours, pd.read_csv(path, **kw), check_exact=True)
        self.assertGreater(read, handed)


class ByteScanTest(Files):
    # The scans take sixteen bytes at a time: a separator, quote, line end, NUL or byte above
    # ASCII is seen at every place within those sixteen and in the bytes after the last of them.
    def test_every_place_in_a_word(self):
        for k in range(40):
            pad = "x" * k
            same = [
                ("text among numbers", "a,b\n%s,1\n1,%s2\n" % (pad, pad)),
                ("a quoted separator", 'a,b\n"%s,q",1\n' % pad),
                ("a letter above ASCII", "a,b\n%s\u00e9,1\n" % pad),
                ("line ends of two bytes", "a,b\r\n%s,1\r\n2,%s\r\n" % (pad, pad)),
                ("no line end at the close", "a,b\n1,%s\u00e9" % pad),
            ]
            back = [
                ("a NUL byte", b"a,b\n" + pad.encode() + b"\x00,1\n"),
                ("bytes that are not UTF-8", b"a,b\n1," + pad.encode() + b"\xff\n"),
                ("a carriage return alone", "a,b\n%s\r,1\n" % pad),
            ]
            for name, data in same:
                with self.subTest(name, place=k):
                    self.assert_same(self.write(data), options())
            for name, data in back:
                with self.subTest(name, place=k):
                    self.assert_handed_back(self.write(data), options())


class SizeTest(Files):
    def test_blocks_handed_back_are_not_read_again(self):
        # A block whose text is read again (text among whole numbers, a number among truth
        # values, a long whole number among decimals, a gap among whole numbers, each in one
        # block) keeps it while the blocks of plain numbers around hand theirs back; with the
        # threads' ranges moved to whole blocks (two and three threads) or cutting them (five).
        rows = []
        for i in range(50000):
            cells = [str(i), "x" if i == 9000 else str(i % 7),
                     "1" if i == 20000 else ("True" if i % 2 else "False"),
                     "12345678901234567" if i == 30000 else "%d.5" % (i % 13),
                     "" if i == 45000 else str(i % 5)]
            rest = [str((i * j) % 10) for j in range(59)]
            if i == 40000:
                rest[0] = "y"  # deep in its block, after the text before it went back
            rows.append(",".join(cells + rest))
        head = ",".join("c%d" % j for j in range(64))
        path = self.write(head + "\n" + "\n".join(rows) + "\n")
        for threads in (1, 2, 3, 5):
            with self.subTest(threads=threads):
                df = self.assert_same(path, options(), threads=threads)
                self.assertEqual([str(t) for t in df.dtypes[:5]],
                                 ["int64", "object", "object", "float64", "float64"])

    def test_a_table_of_numbers_is_not_held_twice(self):
        # Where no cell's text is read again, each block's text goes back to the system once
        # parsed and whole numbers write no kinds: the load's peak is about the frame (here the
        # file's size: eight bytes a cell, written in eight), not the frame and the text at once.
        data = np.random.default_rng(5).integers(1_000_000, 9_999_999, size=(20000, 200))
        path = self.write(",".join("c%d" % j for j in range(200)) + "\n" +
                          "\n".join(map(",".join, data.astype(str))) + "\n")
        self.assert_same(path, options(), threads=8)
        script = (
            "import sys\n"
            "from quorvancore import csv_native\n"
            "def kb(key):\n"
            "    for line in open('/proc/self/status'):\n"
            "        if line.startswith(key):\n"
            "            return int(line.split()[1])\n"
            "open('/proc/self/clear_refs', 'w').write('5')\n"
            "base = kb('VmRSS:')\n"
            "df = csv_native.read_csv(sys.argv[1], %r, threads=int(sys.argv[2]))\n"
            "assert df is not None\n"
            "print(kb('VmHWM:') - base)\n" % (options(),))
        # Several threads: each amid a block of its own at once, which holds no text it parsed.
        for threads in (1, 8):
            with self.subTest(threads=threads):
                out = subprocess.run([sys.executable, "-c", script, path, str(threads)],
                                     check=True, capture_output=True, text=True).stdout
                peak = int(out.split()[-1]) * 1024 / os.path.getsize(path)
                self.assertLess(peak, 1.6)

    def test_many_threads_cut_inside_quotes(self):
        # Quoted fields with line breaks and delimiters everywhere, so the cuts between the
        # threads' ranges land inside quotes; every thread count gives pandas' frame.
        rng = random.Random(3)
        lines = ["id,note,v,flag"]
        for i in range(120000):
            note = rng.choice(['"a\nb, c"', '"say ""x"""', "plain", '""', '"\r\n,"', "NA"])
            lines.append("%d,%s,%s,%s" % (i, note, rng.choice(["1.5", "2", ""]),
                                          rng.choice(["True", "False"])))
        path = self.write("\r\n".join(lines) + "\r\n")
        frames = [self.assert_same(path, options(), threads=n) for n in (1, 3, 8, 13)]
        self.assertEqual(len(frames[0]), 120000)

    def test_fifty_thousand_columns(self):
        width = 50000
        head = ",".join("c%d" % j for j in range(width))
        rows = [",".join(str((i * j) % 97) if j % 5 else "t%d" % i for j in range(width))
                for i in range(3)]
        df = self.assert_same(self.write(head + "\n" + "\n".join(rows) + "\n"), options())
        self.assertEqual(df.shape, (3, width))

    def test_texts_of_a_few_megabytes(self):
        # Fields too long for a text cell's kept place are found again from the record.
        big = "y" * (5 << 20)
        df = self.assert_same(self.write('a,b\nx,1\n%s,2\n"%s""q",3\n' % (big, big)),
                              options())
        self.assertEqual(df["a"].str.len().tolist(), [1, len(big), len(big) + 2])

    def test_an_over_long_line_is_refused(self):
        path = self.write("a,b\n1,2\n3," + "x" * 500 + "\n5,6\n")
        for threads in (1, 4):
            with self.assertRaises(csv_native.LineTooLong) as got:
                csv_native.read_csv(path, options(), max_line_bytes=100, threads=threads)
            self.assertIn("The file has a line longer than 100 bytes (data row 2)",
                          str(got.exception))
        # At the limit it is read.
        self.assert_same(path, options(), max_line_bytes=502)
        # Through the loader, as a sentence for the user.
        with mock.patch.object(csv_native, "MAX_LINE_BYTES", 100):
            with self.assertRaises(sources.SourceError) as got:
                sources.read_file(path, "ALL", None)
        self.assertIn("more than can be read", str(got.exception))

    def test_an_over_long_first_line_is_refused(self):
        path = self.write(",".join("c%d" % j for j in range(100)) + "\n1\n")
        for kw in (options(), options(nrows=1)):
            with self.assertRaises(csv_native.LineTooLong) as got:
                csv_native.read_csv(path, kw, max_line_bytes=50)
            self.assertIn("(its first line)", str(got.exception))

    def test_the_first_rows_past_the_first_megabyte(self):
        # The head read grows until it holds the rows, a quoted line break on the way.
        rows = ["%d,%s,%d.5" % (i, "w" * 90, i) for i in range(40000)]
        rows[10480] = '10480,"across\nthe\nfirst megabyte",1.5'
        path = self.write("a,b,c\n" + "\n".join(rows) + "\n")
        for n in (1, 10481, 30000, 40000, 50000):
            with self.subTest(nrows=n):
                df = self.assert_same(path, options(nrows=n))
                self.assertEqual(len(df), min(n, 40000))

    def test_the_first_rows_stop_early(self):
        # What follows the rows asked for (a ragged, oddly quoted tail) is never looked at.
        path = self.write("a,b\n1,2\n3,4\n" + 'x"y,1,2,3\n' * 1000)
        df = self.assert_same(path, options(nrows=2))
        self.assertEqual(df["a"].tolist(), [1, 3])
        self.assert_handed_back(path, options())


class ReferenceTest(Files):
    def test_shared_objects_keep_their_counts(self):
        # The interpreter shares one object per one-letter text, and NaN between frames:
        # reading and dropping frames whose cells hold them leaves their counts as they were (a
        # count set instead of added frees a shared object while it is in use).
        import sys
        rows = "".join("%s,%s,%s\n" % ("a" if i % 3 else "", "\u00e9", "bb" if i % 2 else "a")
                       for i in range(3000))
        path = self.write("x,y,z\n" + rows)
        self.assert_same(path, options())  # whatever pandas keeps for later is kept now
        shared = ["x,a"[2], "\u00e9", np.nan]
        before = [sys.getrefcount(o) for o in shared]
        for _ in range(3):
            df = self.assert_same(path, options())
            self.assertEqual(df["x"].tolist()[1], "a")
            del df
        self.assertEqual([sys.getrefcount(o) for o in shared], before)


class LoaderTest(Files):
    # The loader's frames are the same with the native reader as without it, and it is used.
    FILES = [
        ("plain.csv", "id,name,price,ok\n1,a,1.5,True\n2,b,,False\n"),
        ("count.csv", "2,4\nA,B,C,D\n1,2,3,4\n5,6,7,8\n"),
        ("nohead.csv", "1,2.5\n3,4.5\n"),
        ("comma.csv", "a;b\n1,5;2,5\n3,5;4,5\n"),
        ("titled.txt", "Sales\n\nA\tB\n1\t2\n3\t4\n"),
        ("labelled.csv", "Report\n,x,y\nr1,1,2\nr2,3,4\n"),
        ("marks.csv", b"\xef\xbb\xbf\xef\xbb\xbfA,B\n1,2\n3,4\n"),
        ("padded count.csv", "2,4,,\nA,B,C,D\n1,2,3,4\n5,6,7,8\n"),
    ]

    def test_loader_frames(self):
        real = csv_native._ext.read
        for name, data in self.FILES:
            for method, size in (("ALL", None), ("TOP", 1)):
                with self.subTest(name, method=method):
                    path = self.write(data, name)
                    calls = []

                    def spy(*a, **k):
                        got = real(*a, **k)
                        calls.append(got)
                        return got

                    with mock.patch.object(csv_native._ext, "read", spy):
                        ours, meta = sources.read_file(path, method, size)
                    self.assertEqual(len(calls), 1)
                    self.assertNotIn("fallback", calls[0])
                    with mock.patch.object(csv_native, "_ext", None):
                        plain, plain_meta = sources.read_file(path, method, size)
                    pd.testing.assert_frame_equal(ours, plain, check_exact=True)
                    self.assertEqual(meta, plain_meta)


if __name__ == "__main__":
    unittest.main()
