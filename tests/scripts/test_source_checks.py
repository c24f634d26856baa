# SPDX-License-Identifier: GPL-3.0-or-later
"""The room and layer checks find what they are for, and only that, on small sources."""
import importlib.util
import os
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


def load(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(SCRIPTS, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


rooms = load("check_rooms")
layers = load("check_layers")


def public_functions(n):
    return "\n".join("    void f%d();" % i for i in range(n))


class Rooms(unittest.TestCase):
    def check(self, header, path="src/quorvan/area/thing.h"):
        return [what for _, what in rooms.findings({path: header})]

    def test_findings(self):
        job_base = "class QVNThread : public QObject {\npublic:\n    const int id = 0;\n};\n"
        cases = [
            ("40 public functions", "class A {\npublic:\n%s\n};" % public_functions(40), 0),
            ("41 public functions", "class A {\npublic:\n%s\n};" % public_functions(41), 1),
            ("41 in private", "class A {\n%s\n};" % public_functions(41), 0),
            ("constants and enums are not counted",
             "struct A {\n%s\n    static constexpr int X = 1;\n    enum E { P, Q };\n"
             "    using T = int;\n};" % public_functions(40), 0),
            ("a wide class outside the system", "class A {\npublic:\n%s\n};"
             % public_functions(60), 0, "src/sdk/data/wide.h"),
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


if __name__ == "__main__":
    unittest.main()
