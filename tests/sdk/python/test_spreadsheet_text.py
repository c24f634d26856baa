# SPDX-License-Identifier: GPL-3.0-or-later
"""Texts that look like formulas stay texts in exported workbooks; CSV writes values as they are."""
import csv
import os
import tempfile
import unittest

import pandas as pd
from openpyxl import load_workbook

from quorvancore import engine, runtime, xlprep

TEXTS = ['=HYPERLINK("http://127.0.0.1:9/?"&B2, "open")', "+1+2", "-3+4", "@SUM(A1:A2)", "=1+1",
         "plain"]


class TestSpreadsheetText(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.df = pd.DataFrame({"text": TEXTS, "=name": list(range(len(TEXTS)))})
        self.key = "spreadsheet-text-test"
        engine._put(self.key, self.df, self.df)
        self.addCleanup(engine.drop, self.key)

    def assert_text_cells(self, sheet, first_row, column):
        for i, text in enumerate(TEXTS):
            cell = sheet.cell(row=first_row + i, column=column)
            with self.subTest(text=text):
                self.assertEqual(cell.data_type, "s")
                self.assertEqual(cell.value, text)

    def test_workbooks_keep_texts_as_texts(self):
        cases = [
            ("export", lambda p: engine.wsm_export_xlsx(self.key, p), 2, 1, (1, 2)),
            ("prepare in a spreadsheet", lambda p: xlprep.write_workbook(self.df, p, "u"), 3, 2, (2, 3)),
            ("engine export", lambda p: engine.export(self.key, p, "xlsx"), 2, 1, (1, 2)),
            ("save step", lambda p: runtime.qv_write_target(
                self.df, {"conn_type": "LOCAL_FILE", "file_path": p}), 2, 1, (1, 2)),
        ]
        for label, write, first_row, column, header in cases:
            with self.subTest(label):
                path = os.path.join(self.tmp.name, label + ".xlsx")
                write(path)
                book = load_workbook(path)
                sheet = book["data"] if "data" in book.sheetnames else book.active
                self.assert_text_cells(sheet, first_row, column)
                name = sheet.cell(row=header[0], column=header[1])
                self.assertEqual((name.value, name.data_type), ("=name", "s"))
                self.assertEqual(sheet.cell(row=first_row + 1, column=column + 1).value, 1)

    def test_csv_writes_values_as_they_are(self):
        path = os.path.join(self.tmp.name, "out.csv")
        engine.export(self.key, path, "csv")
        with open(path, encoding="utf-8", newline="") as fh:
            rows = list(csv.reader(fh))
        self.assertEqual(rows[0], ["text", "=name"])
        self.assertEqual([r[0] for r in rows[1:]], TEXTS)


if __name__ == "__main__":
    unittest.main()
