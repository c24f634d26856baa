# SPDX-License-Identifier: GPL-3.0-or-later
"""A step type declared once is known everywhere the engine reads step types: the step
dictionary, step lists, step files, the exported script, the Dask engine and the desktop's
generated step table. The new type here is declared by the test itself, as a newcomer would."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

import pandas as pd
from pandas.testing import assert_frame_equal

from quorvancore import dataprep, export, stepdict, stepgen, steprun, steptypes
from quorvancore.codetext import literal
from quorvancore.steptypes import Param, declare

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE_SCRIPT = os.path.join(HERE, "..", "..", "..", "src", "sdk", "data", "gen_step_table.py")


def upper_text(p, cols):
    column = p.get("COLUMN_NAME")
    if not isinstance(column, str) or not column:
        raise stepgen.StepCodeError("missing parameter COLUMN_NAME")
    new = column + (p.get("COLUMN_SUFFIX") or "_upper")
    return ["qv_need_columns(df, %s)" % literal([column]), "df = df.copy()",
            "df[%s] = df[%s].str.upper()" % (literal(new), literal(column))]


def declare_upper(**overrides):
    options = dict(params=[Param("COLUMN_NAME", "column", "Column", required=True),
                           Param("COLUMN_SUFFIX", "text", "Suffix", default="_upper")],
                   dask="partition", step_file=True, icon="formula_icon",
                   adds=lambda p: [p.get("COLUMN_NAME", "") + (p.get("COLUMN_SUFFIX") or "_upper")])
    options.update(overrides)
    return declare("UPPER_TEXT", "Upper-case text", "Upper-case {COLUMN_NAME}", **options)


class NewStepType(unittest.TestCase):
    def setUp(self):
        steptypes.get("SORT")  # the built-in declarations first, as in the application
        declare_upper()(upper_text)
        self.addCleanup(steptypes.REGISTRY.pop, "UPPER_TEXT", None)
        self.df = pd.DataFrame({"city": ["oslo", None, "rome"], "n": [1, 2, 3]})
        self.step = {"step_type": "UPPER_TEXT", "step_params": {"COLUMN_NAME": "city"}}
        self.want = self.df.assign(city_upper=["OSLO", None, "ROME"])

    def test_the_step_dictionary_knows_it(self):
        self.assertIn("UPPER_TEXT", stepdict.STEP_TYPES)
        self.assertIn("COLUMN_SUFFIX", stepdict.STEP_PARAMS)
        back = stepdict.step_from_dict(stepdict.step_to_dict(stepdict.step_from_dict(self.step)))
        self.assertEqual((back.step_type, back.step_params), ("UPPER_TEXT", {"COLUMN_NAME": "city"}))

    def test_a_step_list_runs_it(self):
        out, results = steprun.run_step_list(self.df, [self.step])
        self.assertTrue(results[0]["ok"], results[0]["error"])
        assert_frame_equal(out, self.want)
        # A missing column fails the run and keeps the frame.
        bad = {"step_type": "UPPER_TEXT", "step_params": {"COLUMN_NAME": "nope"}}
        out, results = steprun.run_step_list(self.df, [self.step, bad])
        self.assertFalse(results[1]["ok"])
        self.assertIs(out, self.df)

    def test_step_files_take_it_with_its_required_parameters(self):
        text = dataprep.steps_to_dp([self.step])
        steps, problems = dataprep.process_dp_commands(text)
        self.assertEqual(problems, "")
        self.assertEqual([s["step_type"] for s in steps], ["UPPER_TEXT"])
        steps, problems = dataprep.process_dp_commands('UPPER_TEXT {"COLUMN_SUFFIX": "_u"}\n')
        self.assertEqual((steps, problems), ([], "Line 1: missing parameter COLUMN_NAME"))

    def test_a_type_not_declared_for_step_files_is_refused_there(self):
        steptypes.REGISTRY.pop("UPPER_TEXT")
        declare_upper(step_file=False)(upper_text)
        steps, problems = dataprep.process_dp_commands('UPPER_TEXT {"COLUMN_NAME": "city"}\n')
        self.assertEqual(problems, "Line 1: UPPER_TEXT steps are not allowed in step files")
        with self.assertRaisesRegex(ValueError, "cannot be written to step files"):
            dataprep.steps_to_dp([self.step])

    def test_the_exported_script_runs_it(self):
        load = {"step_type": "LOAD", "step_params": {"CONN_CONF": {
            "conn_type": "LOCAL_FILE", "file_path": "in.csv"}}}
        sort = {"step_type": "SORT", "step_params": {
            "COLUMN_LIST": ["city_upper"], "ASCENDING_LIST": [False]}}
        # The sort names the column the new step adds: the export knows it from `adds`.
        self.assertEqual(export._columns_after(stepdict.step_from_dict(self.step), ["city", "n"]),
                         ["city", "n", "city_upper"])
        text = export.export_code([load, self.step, sort], original_df=self.df)
        with tempfile.TemporaryDirectory() as tmp:
            src, out, script = (os.path.join(tmp, n) for n in ("in.csv", "out.csv", "run.py"))
            self.df.to_csv(src, index=False)
            with open(script, "w", encoding="utf-8") as f:
                f.write(text)
            subprocess.run([sys.executable, script, src, "-o", out], check=True, cwd=tmp,
                           capture_output=True)
            got = pd.read_csv(out)
        want = pd.read_csv(pd.io.common.StringIO(self.want.to_csv(index=False)))
        want = want.sort_values("city_upper", ascending=False, kind="mergesort",
                                na_position="last")
        assert_frame_equal(got.reset_index(drop=True), want.reset_index(drop=True))

    def test_the_dask_engine_runs_it_on_each_partition(self):
        import dask.dataframe as dd
        from quorvancore import dask_engine
        ddf = dd.from_pandas(pd.concat([self.df] * 4, ignore_index=True), npartitions=3)
        got = dask_engine.run_step(ddf, self.step).compute(scheduler="sync")
        assert_frame_equal(got, pd.concat([self.want] * 4, ignore_index=True))
        # A type that names no road there is refused when it is declared, not when it runs.
        steptypes.REGISTRY.pop("UPPER_TEXT")
        with self.assertRaisesRegex(ValueError, "unknown Dask road None for UPPER_TEXT"):
            declare_upper(dask=None)(upper_text)
        self.assertNotIn("UPPER_TEXT", steptypes.REGISTRY)

    def test_the_desktops_table_is_generated_from_it(self):
        spec = importlib.util.spec_from_file_location("gen_step_table", TABLE_SCRIPT)
        gen = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(gen)
        header = gen.header(steptypes)
        types_line = next(ln for ln in header.splitlines() if ln.startswith("#define QVN_STEP_TYPES"))
        self.assertTrue(types_line.endswith("X(PREDICT_API) X(UPPER_TEXT)"), types_line)
        self.assertIn('{"COLUMN_NAME", "column", "Column", true, ""},\n'
                      '    {"COLUMN_SUFFIX", "text", "Suffix", false, "\\"_upper\\""},', header)
        self.assertIn('{"UPPER_TEXT", "Upper-case text", "Upper-case {COLUMN_NAME}", '
                      '"formula_icon", "", false, false, true, false, false, true, UPPER_TEXT_params, 2},',
                      header)


class Declarations(unittest.TestCase):
    def test_declarations_that_cannot_hold_are_refused(self):
        steptypes.get("SORT")
        text = Param("A", "text", "A")
        cases = [
            ("a second SORT", lambda: declare("SORT", "Sort", "Sort"), "declared twice"),
            ("a step file type that runs outside",
             lambda: declare("X", "X", "X", step_file=True, outside=True),
             "step files may not hold it"),
            ("a line naming a parameter not declared",
             lambda: declare("X", "X", "X {COLUMN_NAME}"), "does not declare"),
            ("an unknown text format",
             lambda: declare("X", "X", "X {A:upper}", params=[text]), "does not declare"),
            ("an unknown parameter kind",
             lambda: declare("X", "X", "X", params=[Param("A", "number", "A")]),
             "unknown parameter kind"),
            ("an unknown Dask road", lambda: declare("X", "X", "X", dask="everywhere"),
             "unknown Dask road"),
        ]
        for label, make, message in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(ValueError, message):
                    make()(upper_text)
                self.assertNotIn("X", steptypes.REGISTRY)
        self.assertIs(steptypes.get("SORT").generate, stepgen.gen_SORT)


if __name__ == "__main__":
    unittest.main()
