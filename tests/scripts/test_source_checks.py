# SPDX-License-Identifier: GPL-3.0-or-later
"""The room, import and layer checks find what they are for, and only that, on small sources."""
import contextlib
import importlib.util
import io
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
ROOT = os.path.realpath(os.path.join(SCRIPTS, ".."))


def load(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(SCRIPTS, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


rooms = load("check_rooms")
layers = load("check_layers")
imports = load("check_imports")
PACKAGE = os.path.join(SCRIPTS, "..", "src", "sdk", "python", "quorvancore")


def public_functions(n):
    return "\n".join("    void f%d();" % i for i in range(n))


FORM = "namespace Ui {\nclass Form_D;\n}\n"
DIALOG_CPP = ("D::D(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::Form_D>()) {\n"
              "    ui->setupUi(this);\n%s}\n")


class Rooms(unittest.TestCase):
    def check(self, header, path="src/quorvan/area/thing.h"):
        return [what for _, what in rooms.findings({path: header})]

    def test_holes(self):
        # (what, {path: text}, findings); the header is src/quorvan/area/d.h, its source d.cpp.
        private_form = "    std::unique_ptr<Ui::Form_D> ui;\n"
        cases = [
            ("41 in an SDK header", {"src/sdk/data/wide.h": "class A {\npublic:\n%s\n};"
                                     % public_functions(41)}, 1),
            ("41 in a worker header", {"src/worker/w.h": "struct A {\n%s\n};"
                                       % public_functions(41)}, 1),
            ("41 in a source file, which no other folder sees",
             {"src/sdk/data/wide.cpp": "struct A {\n%s\n};" % public_functions(41)}, 0),
            ("a public form through an alias", {"src/quorvan/area/d.h": FORM +
             "using Form_d = Ui::Form_D;\nclass D : public QDialog {\npublic:\n"
             "    std::unique_ptr<Form_d> ui;\n};"}, 1),
            ("a public form through a typedef of an alias", {"src/quorvan/area/d.h": FORM +
             "using Form_d = Ui::Form_D;\ntypedef Form_d Shown;\nstruct D : QDialog {\n"
             "    Shown* form = nullptr;\n};"}, 1),
            ("an alias in another header", {
                "src/quorvan/area/forms.h": FORM + "using Form_d = Ui::Form_D;\n",
                "src/quorvan/area/d.h": "struct D : QDialog {\n    Form_d* ui;\n};"}, 1),
            ("a protected form", {"src/quorvan/area/d.h": "class D : public QDialog {\n"
                                  "protected:\n" + private_form + "};"}, 1),
            ("a public getter of the whole form", {"src/quorvan/area/d.h":
             "class D : public QDialog {\npublic:\n    auto* form() const { return ui.get(); }\n"
             "private:\n" + private_form + "};"}, 1),
            ("a public getter of a widget", {"src/quorvan/area/d.h":
             "class D : public QDialog {\npublic:\n    QLineEdit* name_edit() const "
             "{ return ui->name_edit; }\nprivate:\n" + private_form + "};"}, 1),
            ("a public getter of a widget, defined in the source", {
                "src/quorvan/area/d.h": "class D : public QDialog {\npublic:\n"
                "    QLineEdit* name_edit() const;\nprivate:\n" + private_form + "};",
                "src/quorvan/area/d.cpp": "QLineEdit* D::name_edit() const {\n"
                "    return ui->name_edit;\n}\n"}, 1),
            ("a public widget pointer set in the constructor", {
                "src/quorvan/area/d.h": "class D : public QDialog {\npublic:\n"
                "    explicit D(QWidget* parent);\n    QLineEdit* name_edit = nullptr;\n"
                "private:\n" + private_form + "};",
                "src/quorvan/area/d.cpp": DIALOG_CPP % "    name_edit = ui->name_edit;\n"}, 1),
            ("a public widget pointer of a hand-made tree named ui", {
                "src/quorvan/area/d.h": "class D : public QWidget {\npublic:\n"
                "    explicit D(QWidget* parent);\n    QPointer<QTableView> view;\n"
                "private:\n    QPointer<DTree> ui;\n};",
                "src/quorvan/area/d.cpp": "D::D(QWidget* p) : QWidget(p), ui(new DTree(this)) {\n"
                "    view = ui->table_view;\n}\n"}, 1),
            ("getters of values and a value read from a widget", {
                "src/quorvan/area/d.h": "class D : public QDialog {\npublic:\n"
                "    explicit D(QWidget* parent);\n    QString name() const "
                "{ return ui->name_edit->text(); }\n    QString first;\nprivate:\n"
                + private_form + "};",
                "src/quorvan/area/d.cpp": DIALOG_CPP
                % "    first = ui->name_edit->text();\n"}, 0),
            ("a friend in a source file", {"src/quorvan/area/d.cpp":
                                           "class Helper {\n    friend class Other;\n};"}, 1),
            ("a job in a source file with public data", {
                "src/quorvan/foundation/qvn_thread.h": "class QVNThread : public QObject {};",
                "src/quorvan/area/jobs.cpp": "namespace {\nstruct CountJob : QVNThread {\n"
                "    int rows = 0;\n};\n}"}, 1),
            ("a production class named as a probe", {"src/sdk/core/p.h":
                                                     "struct ThingProbe {\n    int n = 0;\n};"}, 1),
            ("a probe in a fuzz harness, a friend and a declaration", {
                "src/worker/fuzz/fuzz_w.cpp": "class WorkerProbe {\npublic:\n    void f();\n};",
                "src/quorvan/area/d.h": "struct AProbe;\nclass A {\n    friend struct AProbe;\n};"},
             0),
        ]
        for label, files, count in cases:
            with self.subTest(label):
                found = [what for _, what in rooms.findings(files)]
                self.assertEqual(len(found), count, found)

    def test_wide_classes_stay_within_their_named_counts(self):
        key = "src/sdk/ws/wsm.h: WorksheetManager"
        ceiling = rooms.WIDTHS[key][0]
        header = "class WorksheetManager {\npublic:\n%s\n};"
        self.assertEqual(self.check(header % public_functions(ceiling), "src/sdk/ws/wsm.h"), [])
        self.assertEqual(len(self.check(header % public_functions(ceiling + 1),
                                        "src/sdk/ws/wsm.h")), 1)

    def test_the_run_reads_sources_as_well_as_headers(self):
        tree = {"src/quorvan/area/d.h": "class D {\npublic:\n    void f();\n};",
                "src/quorvan/area/d.cpp": "class Helper {\n    friend class Other;\n};"}

        def sources(endings):
            return sorted((rel, text) for rel, text in tree.items() if rel.endswith(endings))

        out = io.StringIO()
        with mock.patch.object(rooms, "sources", sources), \
                mock.patch.multiple(rooms, ALLOWED={}, WIDTHS={}, FORM_WIDGETS={}), \
                contextlib.redirect_stdout(out):
            status = rooms.main()
        self.assertEqual(status, 1, out.getvalue())
        self.assertIn("src/quorvan/area/d.cpp: Helper: friend class Other", out.getvalue())

    def test_exceptions_that_name_nothing_fail(self):
        found = [what for _, what in rooms.stale({}, set())]
        self.assertEqual(len(found), len(rooms.ALLOWED) + len(rooms.WIDTHS)
                         + sum(len(names) for names, _ in rooms.FORM_WIDGETS.values()), found)

    def test_findings(self):
        job_base = "class QVNThread : public QObject {\npublic:\n    const int id = 0;\n};\n"
        cases = [
            ("40 public functions", "class A {\npublic:\n%s\n};" % public_functions(40), 0),
            ("41 public functions", "class A {\npublic:\n%s\n};" % public_functions(41), 1),
            ("41 in private", "class A {\n%s\n};" % public_functions(41), 0),
            ("constants and enums are not counted",
             "struct A {\n%s\n    static constexpr int X = 1;\n    enum E { P, Q };\n"
             "    using T = int;\n};" % public_functions(40), 0),
            ("a wide class outside the headers", "class A {\npublic:\n%s\n};"
             % public_functions(60), 0, "src/sdk/data/wide.cpp"),
            ("a public form", "class D : public QDialog {\npublic:\n"
             "    std::unique_ptr<Ui::Form_D> ui;\n};", 1),
            ("a private form", "class D : public QDialog {\n    Ui::Form_D* ui = nullptr;\n};", 0),
            ("a production friend", "class A {\n    friend class Other;\n};", 1),
            ("a test probe", "class A {\n    friend struct AProbe;\n};", 0),
            ("an operator defined in place", "struct V {\n    friend bool operator==(V, V) "
             "{ return true; }\n};", 0),
            ("a job with public data", job_base +
             "class Job : public QVNThread {\npublic:\n    int rows = 0;\n};", 1),
            ("a job's job with public data", job_base +
             "class Job : public QVNThread {};\nclass Sub : public Job {\npublic:\n    QString out;\n};",
             1),
            ("a job with const data and getters", job_base +
             "class Job : public QVNThread {\npublic:\n    const int rows = 0;\n"
             "    int count() const;\n};", 0),
            ("a plain struct with data", "struct Row {\n    int a = 0;\n    QString b;\n};", 0),
        ]
        for case in cases:
            label, header, count = case[:3]
            path = case[3] if len(case) > 3 else "src/quorvan/area/thing.h"
            with self.subTest(label):
                self.assertEqual(len(self.check(header, path)), count, self.check(header, path))

    def test_named_exceptions_hold_only_where_named(self):
        header = "class Tab {\n    friend class TabKeeper;\n};"
        self.assertEqual(self.check(header, "src/quorvan/tabs/tab.h"), [])
        self.assertEqual(len(self.check(header, "src/quorvan/tabs/other.h")), 1)


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)


class Imports(unittest.TestCase):
    def circles(self, files):
        with tempfile.TemporaryDirectory() as root:
            write(root, {"pkg/__init__.py": ""})
            write(root, files)
            return imports.circles(os.path.join(root, "pkg"))

    def test_circles(self):
        # (what, {path under the package's folder: text}, circles)
        cases = [
            ("module level, relative", {"pkg/a.py": "from . import b\n",
                                        "pkg/b.py": "from .a import thing\n"}, 1),
            ("one side inside a function", {"pkg/a.py": "from . import b\n",
                                            "pkg/b.py": "def f():\n    from .a import thing\n"}, 1),
            ("absolute, through three modules", {"pkg/a.py": "import pkg.b\n",
                                                 "pkg/b.py": "from pkg import c\n",
                                                 "pkg/c.py": "def f():\n    import pkg.a.x\n"}, 1),
            ("up from a subpackage", {"pkg/a.py": "from .sub import b\n",
                                      "pkg/sub/__init__.py": "",
                                      "pkg/sub/b.py": "from .. import a\n"}, 1),
            ("two apart", {"pkg/a.py": "from . import b\n", "pkg/b.py": "from . import a\n",
                           "pkg/c.py": "from . import d\n", "pkg/d.py": "import pkg.c\n"}, 2),
            ("a chain, the package and outside modules", {
                "pkg/__init__.py": "def __getattr__(n):\n    from . import a\n",
                "pkg/a.py": "import os\nfrom . import b\n", "pkg/b.py": "import pandas\n",
                "pkg/c.py": "import pkg\nfrom pkg import a\n"}, 0),
        ]
        for label, files, count in cases:
            with self.subTest(label):
                found = self.circles(files)
                self.assertEqual(len(found), count, found)

    def test_a_circle_planted_in_the_engine_fails_naming_it(self):
        self.assertEqual(imports.circles(PACKAGE), [])
        with tempfile.TemporaryDirectory() as root:
            copy = os.path.join(root, "quorvancore")
            shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__"))
            with open(os.path.join(copy, "read_progress.py"), "a", encoding="utf-8") as handle:
                handle.write("\n\ndef _engine():\n    from .engine import RunCancelled\n"
                             "    return RunCancelled\n")
            run = subprocess.run([sys.executable, os.path.join(SCRIPTS, "check_imports.py"), copy],
                                 capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("quorvancore.engine", run.stdout)
        self.assertIn("read_progress.py:", run.stdout)


class KindAreas(unittest.TestCase):
    def test_includes_between_kind_areas(self):
        cases = [
            ("worksheet includes a dialog", "src/quorvan/worksheet/page.cpp",
             "dialogs/dialogs_sort.h", False),
            ("a dialog includes the worksheet", "src/quorvan/dialogs/box.cpp",
             "worksheet/worksheet_page.h", True),
            ("the explorer includes the grid model", "src/quorvan/scout/other.cpp",
             "worksheet/grid_model.h", True),
            ("the explorer's preview, a named exception", "src/quorvan/scout/scout_preview.cpp",
             "worksheet/grid_model.h", False),
            ("an area on the same floor", "src/quorvan/models/m.cpp", "deploy/deployment.h", False),
            ("a tab kind includes the main window", "src/quorvan/charts/c.cpp",
             "mainwin/main_frame.h", True),
        ]
        for label, rel, include, refused in cases:
            with self.subTest(label):
                found = list(layers.offences(rel, '#include "%s"\n' % include, {}))
                self.assertEqual(bool(found), refused, found)


# (label, including file, include line, refused by the check, refused by the build). The build's
# column is what the real compile flags of that file's floor do with a scratch file that includes
# the same (None: the build cannot tell, found beside the including file).
PLANTED = [
    ("up the floors", "src/quorvan/worksheet/p.cpp", '#include "code/script_tab.h"', True, True),
    ("a quorvan/ prefix", "src/quorvan/worksheet/p.cpp", '#include "quorvan/code/script_tab.h"',
     True, True),
    ("a src/ prefix", "src/quorvan/worksheet/p.cpp", '#include "src/quorvan/code/script_tab.h"',
     True, True),
    ("../ up the floors", "src/quorvan/worksheet/p.cpp", '#include "../code/script_tab.h"', True,
     None),
    ("../ down the floors", "src/quorvan/code/p.cpp", '#include "../worksheet/grid_model.h"', True,
     None),
    ("angle brackets up the floors", "src/quorvan/worksheet/p.cpp", "#include <code/script_tab.h>",
     True, True),
    ("angle brackets on its own floor", "src/quorvan/worksheet/p.cpp",
     "#include <worksheet/grid_model.h>", True, False),
    ("the region includes the worker", "src/region/r.cpp", '#include "worker/worker_home.h"', True,
     True),
    ("the worker includes the region", "src/worker/w.cpp", '#include "region/region_store.h"', True,
     True),
    ("../ from the region to the worker", "src/region/r.cpp", '#include "../worker/worker_home.h"',
     True, None),
    ("the region includes the SDK beyond its small libraries", "src/region/r.cpp",
     '#include "sdk/core/core_def.h"', False, True),
    ("the foundation includes the main window", "src/quorvan/foundation/f.cpp",
     '#include "mainwin/main_frame.h"', True, True),
    ("the platform includes the system", "src/platform/p.cpp", '#include "foundation/app_prefs.h"',
     True, True),
    ("an SDK rank includes one above", "src/sdk/data/d.cpp", '#include "sdk/engine/engine.h"', True,
     True),
    ("the explorer includes the grid model", "src/quorvan/scout/s.cpp",
     '#include "worksheet/grid_model.h"', True, True),
    # what must stay open
    ("the explorer's preview, a named exception", "src/quorvan/scout/scout_preview.cpp",
     '#include "worksheet/grid_model.h"', False, False),
    ("a floor below", "src/quorvan/code/p.cpp", '#include "worksheet/grid_model.h"', False, False),
    ("./ beside", "src/quorvan/worksheet/p.cpp", '#include "./grid_model.h"', True, None),
    ("a named exception past its named header", "src/quorvan/scout/scout_preview.cpp",
     '#include "worksheet/worksheet_page.h"', True, False),
    ("a sibling", "src/quorvan/worksheet/p.cpp", '#include "grid_model.h"', False, None),
    ("a rank below", "src/sdk/engine/e.cpp", '#include "sdk/data/dataframe.h"', False, False),
    ("the region's own small library", "src/region/r.cpp", '#include "sdk/core/py_literal.h"',
     False, False),
    ("a Qt header", "src/quorvan/worksheet/p.cpp", "#include <QtCore/QString>", False, False),
]

# A real source of each folder, whose compile flags the scratch file takes.
FLAGS_OF = {
    "src/quorvan/worksheet": "src/quorvan/worksheet/worksheet_tabs.cpp",
    "src/quorvan/code": "src/quorvan/code/snippets.cpp",
    "src/quorvan/scout": "src/quorvan/scout/scout_common.cpp",
    "src/quorvan/foundation": "src/quorvan/foundation/app_prefs.cpp",
    "src/platform": "src/platform/shared.cpp",
    "src/region": "src/region/region_store.cpp",
    "src/worker": "src/worker/worker_home.cpp",
    "src/sdk/data": "src/sdk/data/dataframe.cpp",
    "src/sdk/engine": "src/sdk/engine/engine.cpp",
}


def compile_flags(build, source):
    """The flags the build compiles `source` with, without its output, dependencies and PCH."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    want = os.path.realpath(os.path.join(ROOT, source))
    entry = next(e for e in entries if os.path.realpath(e["file"]) == want)
    words = shlex.split(entry["command"])
    flags, skip = [], 0
    for word in words[1:]:
        if skip:
            skip -= 1
        elif word in ("-o", "-MT", "-MF", "-include"):
            skip = 1
        elif word not in ("-c", "-MD", entry["file"]):
            flags.append(word)
    return words[0], flags, entry["directory"]


class PlantedIncludes(unittest.TestCase):
    def test_the_check_refuses_each_spelling(self):
        for label, rel, line, refused, _ in PLANTED:
            with self.subTest(label):
                found = list(layers.offences(rel, line + "\n", {}))
                self.assertEqual(bool(found), refused, found)

    @unittest.skipUnless(os.environ.get("QVN_TEST_BUILD_DIR"), "run by ctest, beside a build")
    def test_the_build_refuses_an_include_up_the_layers(self):
        build = os.environ["QVN_TEST_BUILD_DIR"]
        with tempfile.TemporaryDirectory() as scratch:
            for label, rel, line, _, refused in PLANTED:
                if refused is None:
                    continue
                with self.subTest(label):
                    # A named exception's flags are its own; any other source takes its folder's.
                    own = rel if os.path.exists(os.path.join(ROOT, rel)) else None
                    compiler, flags, folder = compile_flags(
                        build, own or FLAGS_OF[os.path.dirname(rel)])
                    planted = os.path.join(scratch, "planted.cpp")
                    with open(planted, "w", encoding="utf-8") as f:
                        f.write(line + "\n")
                    run = subprocess.run([compiler, *flags, "-E", "-o", os.devnull, planted],
                                         cwd=folder, capture_output=True, text=True)
                    self.assertEqual(run.returncode != 0, refused, run.stderr[-2000:])
                    if refused:
                        self.assertIn("No such file", run.stderr)

    def test_cmake_build_refuses_what_the_check_refuses(self):
        # A copy of the sources, configured without tests: a library's build first runs the
        # checks, so a planted offence stops it before anything compiles.
        with tempfile.TemporaryDirectory() as scratch:
            for name in ("CMakeLists.txt", "cmake", "scripts", "src", "resources"):
                source = os.path.join(ROOT, name)
                copy = shutil.copytree if os.path.isdir(source) else shutil.copy
                copy(source, os.path.join(scratch, name))
            build = os.path.join(scratch, "build")
            subprocess.run(["cmake", "-S", scratch, "-B", build, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Debug", "-DQVN_BUILD_TESTS=OFF",
                            "-DQVN_BUILD_BENCH=OFF"], check=True, capture_output=True)
            checks = ["cmake", "--build", build, "--target", "qvn_source_checks"]
            clean = subprocess.run(checks, capture_output=True, text=True)
            self.assertEqual(clean.returncode, 0, clean.stdout[-2000:])
            library_of = {"src/quorvan/worksheet": "quorvan_floor_worksheet",
                          "src/quorvan/code": "quorvan_floor_code",
                          "src/quorvan/scout": "quorvan_floor_settings",
                          "src/quorvan/foundation": "quorvan_floor_foundation",
                          "src/platform": "quorvan_platform", "src/region": "quorvan_region",
                          "src/worker": "quorvan_worker_lib", "src/sdk/data": "qvn_sdk_data",
                          "src/sdk/engine": "qvn_sdk_engine"}
            planted = [(label, rel, line) for label, rel, line, refused, _ in PLANTED if refused]
            planted.append(("a friend that is no probe", "src/quorvan/worksheet/planted.h",
                            "class Planted {\npublic:\n    friend class Other;\n};"))
            for label, rel, line in planted:
                with self.subTest(label):
                    real = rel if os.path.exists(os.path.join(ROOT, rel)) or rel.endswith(
                        "planted.h") else FLAGS_OF[os.path.dirname(rel)]
                    path = os.path.join(scratch, real)
                    before = None
                    if os.path.exists(path):
                        with open(path, encoding="utf-8") as f:
                            before = f.read()
                    with open(path, "a", encoding="utf-8") as f:
                        f.write("\n" + line + "\n")
                    try:
                        run = subprocess.run(["cmake", "--build", build, "--target",
                                              library_of[os.path.dirname(rel)]],
                                             capture_output=True, text=True)
                    finally:
                        if before is None:
                            os.remove(path)
                        else:
                            with open(path, "w", encoding="utf-8") as f:
                                f.write(before)
                    self.assertNotEqual(run.returncode, 0, run.stdout[-2000:])
                    self.assertIn(real, run.stdout)
                    self.assertNotIn("Building CXX object src/", run.stdout)


if __name__ == "__main__":
    unittest.main()
