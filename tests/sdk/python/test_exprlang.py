# SPDX-License-Identifier: GPL-3.0-or-later
"""The filter and formula languages: accepted texts and their results, refused texts."""
import math
import unittest

import pandas as pd

from stepcase import frame
from quorvancore import exprlang, formulas, runtime

T, F = True, False


def mask(text, df):
    return list(exprlang.compile_filter(text, list(df.columns)).evaluate(df))


class TestFilterLanguage(unittest.TestCase):
    def test_filter_forms(self):
        df = frame()
        cases = [
            ("col[id] == 2", [F, T, F, F]),
            ("col[id] != 2", [T, F, T, T]),
            ("col[price] < 5", [F, F, T, F]),              # missing is never less
            ("col[price] != 3.0", [T, T, F, T]),           # ... but always different
            ("col[price] >= 7.25", [T, F, F, T]),
            ("col[city] == BLANK", [F, F, T, F]),
            ("col[city] != BLANK", [T, T, F, T]),
            ("col[price] == BLANK", [F, T, F, F]),
            ("col[city] == ['Paris', 'Rome']", [T, T, F, F]),
            ("col[city] != ['Paris', 'Rome']", [F, F, T, T]),
            ("col[id] == [1, 3]", [T, F, T, F]),
            ("col[city].startswith('Pa')", [T, F, F, F]),
            ("col[city].endswith('s')", [T, F, F, T]),
            ("col[city].contains('.')", [F, F, F, F]),     # plain text, not a pattern
            ("col[city].contains('om')", [F, T, F, F]),
            ("col[flag] == True", [T, F, T, F]),
            ("col[flag] == False", [F, T, F, T]),
            ("col[when] >= '2021-03-05 14:30:00'", [F, T, F, T]),
            ("col[when] == ['2021-03-04 00:00:00', '2022-01-01 00:00:00']", [T, F, F, T]),
            ("col[price] > 5 or col[city] == BLANK", [T, F, T, T]),
            ("col[city] == 'Paris' and\ncol[id] >= 1", [T, F, F, F]),
            ("col[id] > 1 or\ncol[id] == 1 and\ncol[flag] == False", [F, T, T, T]),
            ("not (col[id] > 2)", [T, T, F, F]),
            ("1 < col[id] < 4", [F, T, T, F]),
            ("col[city] == 'it's'", [F, F, F, T]),
            ("col[city] == 'it\\'s'", [F, F, F, T]),
            ("col[id] == abc", [F, F, F, F]),               # a word typed for a number column
            ("col[id] < 'abc'", [F, F, F, F]),
            ("col[price] < 3.0", [F, F, F, F]),
            ("col[price] > 1e-05", [T, F, T, T]),
            ("col[id] * 2 > 5", [F, F, T, T]),
            ("LEN(col[city]) == 4", [F, T, F, T]),
            ("  col[id] == 1  ", [T, F, F, F]),
        ]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(mask(text, df), expected)

    def test_column_names_and_values_that_look_like_syntax(self):
        df = pd.DataFrame({"Unit Price": [4.0, 5.0], "a]b": [1, 2], "col[x]": [3, 4], "cat": ["red", "blue"],
                           "q": ["O'Brien", "x') or ('1"]})
        df["cat"] = df["cat"].astype("category")
        cases = [
            ("col[Unit Price] > 4.5", [F, T]),
            ("col[a]b] == 2", [F, T]),
            ("col[col[x]] == 3", [T, F]),
            ("col[cat] == red", [T, F]),
            ("col[cat] == 'blue'", [F, T]),
            ("col[q] == 'O'Brien'", [T, F]),
            ("col[q] == 'x\\') or (\\'1'", [F, T]),
        ]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(mask(text, df), expected)

    def test_generated_code_holds_values_only_as_literals(self):
        c = exprlang.compile_filter("col[q] == 'a\\' + __import__(\\'os\\') + \\''", ["q"])
        self.assertEqual(c.code, "qv_filter_mask(qv_cmp(df['q'], '==', \"a' + __import__('os') + '\"), df)")


class TestLiterals(unittest.TestCase):
    def test_outside_values_enter_code_as_literals_only(self):
        from quorvancore.codetext import literal
        values = ["plain", "it's", 'say "x"', "a\\nb", "\\'); __import__('os').system('x'); ('",
                  "line\nbreak", "\x00\u2028", "é", 0, -3, 2.5, float("inf"), True, None,
                  [1, "x", [None]], {"k'": "v\\"}, pd.Timestamp("2021-03-04 05:06:07"),
                  pd.Timestamp("2021-03-04", tz="UTC"), pd.Timedelta(seconds=3)]
        for v in values:
            with self.subTest(repr(v)):
                text = literal(v)
                back = eval(compile(text, "<literal>", "eval"), {"__builtins__": {"float": float}, "pd": pd})
                self.assertEqual(back, v)
        with self.assertRaises(TypeError):
            literal(object())


class TestRefusedExpressions(unittest.TestCase):
    def test_refused(self):
        cases = [
            ("__import__('os')", "Unsupported function: __import__"),
            ("open('/etc/passwd')", "Unsupported function: open"),
            ("eval('1')", "Unsupported function: eval"),
            ("col[id].__class__", "Unsupported expression element: Attribute"),
            ("UPPER.__globals__", "Unsupported expression element: Attribute"),
            ("col[id].__class__.__bases__[0].__subclasses__()", "Unsupported expression element"),
            ("col[city] == 'a') or __import__('os').system('id') or ('b'", "Unsupported expression element"),
            ("(lambda: 1)()", "Unsupported function"),
            ("col[id][0]", "Unsupported expression element: Subscript"),
            ("[x for x in [1]]", "Unsupported expression element: ListComp"),
            ("{1: 2}", "Unsupported expression element: Dict"),
            ("1 if True else 2", "Unsupported expression element: IfExp"),
            ("(y := 1)", "Unsupported expression element: NamedExpr"),
            ("col[id] is None", "Unsupported expression element: Is"),
            ("2 ** 100000000", "Unsupported expression element: Pow"),
            ("ABS(value=1)", "keyword"),
            ("ROUND()", "ROUND needs at least 1 argument"),
            ("NOW(1)", "NOW takes at most 0 arguments"),
            ("f'{1}'", "Could not read"),
            ("foo + 1", "Unknown name: foo"),
            ("ROUND(___MISSING___value___MISSING___, 2)", "Missing parameter value"),
            ("'unclosed", "Text value is not closed"),
            ("col[id", "Column reference is not closed"),
            ("col[nope] + 1", "Column not found: nope"),
            ("", "empty"),
        ]
        for text, message in cases:
            with self.subTest(text):
                with self.assertRaises(ValueError) as cm:
                    exprlang.compile_formula(text, list(frame().columns))
                self.assertIn(message, str(cm.exception))

    def test_filter_refuses_the_same(self):
        for text in ("__import__('os').system('x')", "col[id].__class__", "col[city] == x.y"):
            with self.subTest(text):
                with self.assertRaisesRegex(ValueError, "Unsupported"):
                    exprlang.compile_filter(text, list(frame().columns))


class TestFormulaLanguage(unittest.TestCase):
    def test_instant_eval(self):
        df = frame()
        cases = [
            ("ROUND(col[price], 1)", 0, 10.5),
            ("ROUND(2.345, 2)", 0, 2.35),
            ("col[price] * 2 + 1", 3, 15.5),
            ("-col[id] + 1", 0, 0),
            ("LEN(col[city])", 3, 4),
            ("UPPER(col[city]) + \n '!'", 0, "PARIS!"),
            ("CONCAT(col[city], '-', col[id])", 0, "Paris-1"),
            ("LEFT(col[city], 2)", 1, "Ro"),
            ("MID('abcdef', 2, 3)", 0, "bcd"),
            ("REPLACE(col[city], 'a', 'A')", 0, "PAris"),
            ("TO_TEXT(col[flag])", 0, "True"),
            ("IF(col[flag], 'y', 'n')", 1, "n"),
            ("IF(col[price] > 5, col[id], 0)", 0, 1),
            ("AND(col[flag], col[id] > 2)", 2, True),
            ("NOT(col[flag])", 0, False),
            ("IS_BLANK(col[city])", 2, True),
            ("COALESCE(col[price], 0)", 1, 0.0),
            ("MEAN(col[price])", 0, (10.5 + 3.0 + 7.25) / 3),    # the column's, not the row's
            ("MAX(col[id]) - col[id]", 0, 3),
            ("COUNT(col[price])", 2, 3),
            ("RANK(col[price])", 0, 3.0),
            ("YEAR(col[when])", 3, 2022),
            ("WEEKDAY(col[when])", 0, 3),
            ("DATE_DIFF(col[when], '2021-03-01')", 0, 3.0),
            ("DATE_DIFF(col[when], '2021-03-04', 'hours')", 1, 38.5),
            ("ADD_DAYS(col[when], 1)", 0, pd.Timestamp("2021-03-05")),
            ("TO_DATE('31/01/2021', '%d/%m/%Y')", 0, pd.Timestamp("2021-01-31")),
            ("MOD(7, 3)", 0, 1),
            ("POWER(2, 10)", 0, 1024),
            ("SUM(col[id], col[price], 1)", 0, 12.5),
            ("'a' + 'b'", 0, "ab"),
            ("col[id]", -1, 4),
        ]
        for text, row, expected in cases:
            with self.subTest(text):
                got = exprlang.instant_eval(text, df, row)
                if isinstance(expected, float):
                    self.assertAlmostEqual(got, expected)
                else:
                    self.assertEqual(got, expected)

    def test_instant_eval_errors(self):
        df = pd.DataFrame({"x": [-1.0, 4.0], "t": ["a", "b"]})
        cases = [
            ("1 / 0", 0, ZeroDivisionError, "division by zero"),
            ("MOD(1, 0)", 0, ZeroDivisionError, "division by zero"),
            ("SQRT(col[x])", 0, RuntimeWarning, "invalid value"),   # warnings are errors here
            ("col[x]", 5, IndexError, "out-of-bounds"),
            ("col[x]", -3, IndexError, "out-of-bounds"),
            ("col[t] * 1.5", 0, TypeError, ""),
            ("DATE_DIFF('2021-01-02', '2021-01-01', 'weeks')", 0, ValueError, "Unknown unit"),
        ]
        for text, row, exc, message in cases:
            with self.subTest(text):
                with self.assertRaises(exc) as cm:
                    exprlang.instant_eval(text, df, row)
                self.assertIn(message, str(cm.exception))

    def test_other_threads_warnings_stay_warnings(self):
        import threading
        import warnings
        df = pd.DataFrame({"x": [4.0]})
        other = {}

        def elsewhere():
            try:
                warnings.warn("from a job", UserWarning)
                other["ok"] = True
            except UserWarning:
                other["ok"] = False

        real = runtime.qvf_ABS

        def abs_with_a_job_warning(value):
            t = threading.Thread(target=elsewhere)
            t.start()
            t.join()
            return real(value)

        runtime.qvf_ABS = abs_with_a_job_warning
        try:
            with warnings.catch_warnings(record=True):
                self.assertEqual(exprlang.instant_eval("ABS(col[x])", df, 0), 4.0)
        finally:
            runtime.qvf_ABS = real
        self.assertTrue(other["ok"])

    def test_warnings_are_errors_only_inside_the_call(self):
        import warnings
        df = pd.DataFrame({"x": [-1.0]})
        with self.assertRaises(RuntimeWarning):
            exprlang.instant_eval("SQRT(col[x])", df, 0)
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            self.assertTrue(math.isnan(exprlang.instant_eval("SQRT(col[x])", df, 0, warnings_as_errors=False)))
        self.assertTrue(seen)


class TestCatalogue(unittest.TestCase):
    def test_catalogue_and_functions_agree(self):
        cat = formulas.catalogue()
        names = [f.name for f in cat]
        self.assertEqual(len(names), len(set(names)))
        implemented = sorted(n[4:] for n in vars(runtime) if n.startswith("qvf_"))
        self.assertEqual(sorted(names), implemented)
        for f in cat:
            with self.subTest(f.name):
                self.assertIn(f.category, formulas.CATEGORIES)
                self.assertEqual(f.name, f.name.upper())
                repeat = [i for i, p in enumerate(f.arr_param) if p[0].startswith("*")]
                self.assertLessEqual(len(repeat), 1)
                if repeat:
                    self.assertEqual(repeat[0], len(f.arr_param) - 1)
                for p in f.arr_param:
                    self.assertEqual(len(p), 3)
                    for t in p[1].split(", "):
                        self.assertIn(t, ("Any", "Integer", "Decimal", "Text", "Boolean", "DateTime"))


if __name__ == "__main__":
    unittest.main()
