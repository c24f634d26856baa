# SPDX-License-Identifier: GPL-3.0-or-later
"""The file readers on awkward layouts and on crafted files: what the loader makes of title and
count lines, headers of numbers, other delimiters, and JSON or workbooks built to exhaust it."""

import os
import tempfile
import unittest
import zipfile

import pandas as pd

from quorvancore import sources


class LayoutTest(unittest.TestCase):
    def test_layouts(self):
        # text, extension -> delimiter, lines skipped, first line is a header
        cases = [
            ("plain", "a,b\n1,2\n3,4\n", ".csv", ",", 0, True),
            ("count line", "506,13\nA,B,C\n1,2,3\n4,5,6\n", ".csv", ",", 1, True),
            ("title over a tab table", "Sales\n\nA\tB\n1\t2\n3\t4\n", ".txt", "\t", 2, True),
            ("two title lines", "Report\nmade today\nx;y;z\n1;2;3\n", ".csv", ";", 2, True),
            ("semicolons with decimal commas", "a;b\n1,5;2,5\n3,5;4,5\n", ".csv", ";", 0, True),
            ("tab file, commas in its text", "n\tnote\n1\ta, b\n2\tc, d\n", ".tsv", "\t", 0, True),
            ("ragged rows stay unskipped", "a,b\n1,2\n3,4,5\n6\n", ".csv", ",", 0, True),
            ("numbers over numbers", "1,2.5\n3,4.5\n", ".csv", ",", 0, False),
            ("years over decimals", "1960,1961\n1.5,2.5\n", ".csv", ",", 0, True),
            ("a decimal over whole numbers", "1.5,2\n2,3\n4,5\n", ".csv", ",", 0, False),
            ("years beside a name column", "country,1960\nA,100\nB,200\n", ".csv", ",", 0, True),
            ("a value found below", "x,1\nx,2\ny,3\n", ".csv", ",", 0, False),
            ("a missing number on top", "1,,3\n4,5,6\n", ".csv", ",", 0, False),
            ("unclear text takes the header", "alice,30\nbob,25\n", ".csv", ",", 0, True),
        ]
        for name, text, ext, delim, skip, header in cases:
            with self.subTest(name):
                layout = sources.sniff_layout(text, ext)
                self.assertEqual(layout.delim, delim)
                self.assertEqual(layout.skip_lines, skip)
                self.assertEqual(sources.sniff_header(layout.lines, layout.delim), header)


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return path


class ReadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def read(self, name, data):
        df, _meta = sources.read_file(write(self.dir, name, data), "ALL", None)
        return df

    def test_frames(self):
        cases = [
            ("count line", "506,2\nx,y,name\n1,2.5,a\n3,4.5,b\n",
             dict(skiprows=1)),
            ("decimal commas", "a;b\n1,5;x\n2,25;y\n", dict(sep=";", decimal=",")),
            ("a header over labelled rows", "x,y\nr1,1,2\nr2,3,4\n",
             dict(skiprows=1, header=None, names=["Column 1", "x", "y"])),
        ]
        for name, text, options in cases:
            with self.subTest(name):
                path = write(self.dir, "f.csv", text)
                df, _meta = sources.read_file(path, "ALL", None)
                self.assertIsInstance(df.index, pd.RangeIndex)
                pd.testing.assert_frame_equal(df, pd.read_csv(path, **options))

    def test_refusals(self):
        cases = [
            ("a wider line further down", "a.csv", "a,b\n1,2\n3,4\n5,6,7\n",
             "line 4 has 3 fields where the lines before it have 2"),
            ("nested too deeply", "deep.json", "[" * 10000 + "]" * 10000, "nested too deeply"),
            ("nested too deeply in lines", "deep.json",
             '{"a": ' + "[" * 10000 + "]" * 10000 + '}\n{"a": 1}\n', "nested too deeply"),
            ("nested too deeply in columns", "deep.json",
             '{"a": ' + "[" * 10000 + "]" * 10000 + '}', "nested too deeply"),
        ]
        for name, file_name, text, reason in cases:
            with self.subTest(name):
                with self.assertRaises(sources.SourceError) as ctx:
                    self.read(file_name, text)
                self.assertIn(reason, str(ctx.exception))
                self.assertIn(file_name, str(ctx.exception))

    def test_nesting_within_bounds_still_reads(self):
        df = self.read("ok.json", '[{"a": [[[1]]], "b": 2}]')
        self.assertEqual(list(df.columns), ["a", "b"])

    def workbook(self, name, part_size):
        # A workbook whose shared strings unpack to part_size bytes of one repeated entry.
        path = os.path.join(self.dir, name)
        chunk = b"<si><t>a</t></si>" * 4096
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("[Content_Types].xml", "<Types/>")
            with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
                for _ in range(part_size // len(chunk) + 1):
                    f.write(chunk)
        return path

    def test_workbook_bombs_are_refused_before_reading(self):
        path = self.workbook("bomb.xlsx", 40 << 20)
        with self.assertRaises(sources.SourceError) as ctx:
            sources.read_file(path, "ALL", None)
        self.assertIn("xl/sharedStrings.xml would unpack to", str(ctx.exception))
        # The total bound holds for parts that pack poorly too.
        old = sources.XLSX_MAX_UNPACKED
        sources.XLSX_MAX_UNPACKED = 1 << 20
        try:
            path = self.workbook("big.xlsx", 2 << 20)
            with self.assertRaises(sources.SourceError) as ctx:
                sources.read_file(path, "ALL", None)
            self.assertIn("too large to read", str(ctx.exception))
        finally:
            sources.XLSX_MAX_UNPACKED = old

    def test_a_real_workbook_passes_the_bound(self):
        path = os.path.join(self.dir, "real.xlsx")
        pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}).to_excel(path, index=False)
        pd.testing.assert_frame_equal(sources.read_file(path, "ALL", None)[0],
                                      pd.read_excel(path))


if __name__ == "__main__":
    unittest.main()


def _growing_lines(rows, width):
    # Line i of `rows` holds a counter and a text of width(i / rows) characters.
    return "n,text\n" + "".join("%d,%s\n" % (i, "x" * int(width(i / rows))) for i in range(rows))


class RowEstimateTest(unittest.TestCase):
    """Rows of a file read in part are estimated from blocks spread over the whole file, so
    lines that grow along it (a short head, a long tail) do not make the estimate run high."""

    def test_lines_that_grow_along_the_file(self):
        cases = [
            ("widths grow evenly", 60000, lambda f: 4 + 120 * f),
            ("a short head, then long lines", 50000, lambda f: 5 if f < 0.04 else 90),
            ("widths grow toward the tail", 60000, lambda f: 4 + 150 * f * f),
            ("a counter alone, its digits growing", 400000, lambda f: 0),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, rows, width in cases:
                with self.subTest(name):
                    text = _growing_lines(rows, width)
                    path = write(folder, "grow.csv", text)
                    # The case is a hard one: the head's lines are far shorter than the file's.
                    head = text.encode()[:sources.SNIFF_BYTES]
                    head_rows = len(text.encode()) / (len(head) / head.count(b"\n"))
                    self.assertGreater(head_rows / rows, 1.05)
                    df, meta = sources.read_file(path, "TOP", 1000)
                    self.assertEqual(len(df), 1000)
                    self.assertTrue(meta["total_rows_is_estimated"])
                    self.assertLess(abs(meta["total_rows"] / rows - 1), 0.02,
                                    "%d estimated for %d" % (meta["total_rows"], rows))
