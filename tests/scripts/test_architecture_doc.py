# SPDX-License-Identifier: GPL-3.0-or-later
"""docs/architecture.md against the tree: what it names exists, and the lists it gives are the
build's own (libraries, fuzz folders, test folders, the worker's direct calls into Python)."""
import fnmatch
import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOC = "docs/architecture.md"

# Names the text gives that are not files of the tree, with what they are.
NOT_IN_TREE = {
    "build/san": "a build folder scripts/test makes",
    "step_table.h": "generated into <build>/gen by src/sdk/data/gen_step_table.py",
    "region.db": "the region's store in its data folder",
    "region.json": "the region's seed file in its data folder",
    "supporting_files.zip": "made by the build into <build>/bin",
    "libquorvan_net.so": "the module quorvan_net, built into <build>/bin",
    "stdin/stdout": "a process's standard input and output",
    "fuzz/seeds": "inside each fuzz folder (test_fuzz_folders_are_the_listed_parsers)",
}
# Where a path the text gives relative to an include root may start.
PATH_BASES = ["", "src", "src/sdk", "src/quorvan", "resources", "tests/support"]
SKIP_DIRS = {".git", "build", "__pycache__", "node_modules", ".tools"}


def read(rel):
    with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
        return f.read()


def doc():
    return read(DOC)


def section(title):
    text = doc()
    start = text.index("\n## " + title + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def tree_files():
    found = []
    for top, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        for name in files:
            found.append(os.path.relpath(os.path.join(top, name), ROOT))
    return found


def cmake_files(under):
    return [f for f in tree_files() if f.startswith(under + "/") and f.endswith("CMakeLists.txt")]


def targets(kind_pattern, under):
    """Targets defined under a folder whose definition matches kind_pattern (a regex on the
    command and its first argument's line)."""
    names = set()
    for f in cmake_files(under):
        for m in re.finditer(r"^\s*(\w+)\(\s*([\w-]+)\s+([^\n]*)", read(f), re.M):
            # The project's own qvn_add_library(name KIND ...) makes a library as add_library does.
            command = "add_library" if m.group(1) == "qvn_add_library" else m.group(1)
            if re.fullmatch(kind_pattern, command + " " + m.group(3).split(" ")[0]):
                names.add(m.group(2))
    return names


def links_of(target, cmake):
    """What a target links: its target_link_libraries and the DEPENDS of its qvn_add_library."""
    found = re.findall(r"target_link_libraries\(%s\s+([^)]*)\)" % re.escape(target), cmake)
    for body in re.findall(r"qvn_add_library\(%s\s+([^)]*)\)" % re.escape(target), cmake):
        m = re.search(r"\bDEPENDS\s+(.*?)(?:\b(?:SOURCES|FOLDERS|BASE)\b|$)", body, re.S)
        if m:
            found.append(m.group(1))
    return [lib for args in found for lib in args.split()
            if lib not in ("PUBLIC", "PRIVATE", "INTERFACE")]


def named_paths(text):
    """Paths with a folder (`src/sdk/ws/wsm.h`, `mainwin/main_frame.cpp`) and bare file names
    (`worksheet_page_actions.cpp`); placeholders (`<area>`), URLs and runtime paths are left out."""
    paths = set()
    for m in re.finditer(r"(?<![\w./<>*:{}-])([\w-]+(?:/[\w.-]+)+)", text):
        p = m.group(1).rstrip(".")
        after = text[m.end():m.end() + 1]
        if after in "<{" and after:
            p = p.rsplit("/", 1)[0]  # a folder before a placeholder
        paths.add(p)
    files = set(re.findall(r"(?<![\w/.<>*-])([\w-]+\.(?:h|cpp|py|ui|tsv|md|txt|json|zip|db|so))\b",
                           text))
    return paths, files


def path_exists(p):
    for base in PATH_BASES:
        full = os.path.join(ROOT, base, p)
        if os.path.exists(full):
            return True
        # a module named without its suffix (dialogs/step_form_dialog)
        folder, stem = os.path.split(full)
        if os.path.isdir(folder) and any(n.startswith(stem + ".") for n in os.listdir(folder)):
            return True
    return False


def split_list(text):
    return {w.strip().strip("`") for w in re.split(r",|\band\b", " ".join(text.split()))
            if w.strip()}


class Architecture(unittest.TestCase):
    def test_named_paths_exist(self):
        paths, files = named_paths(doc())
        basenames = {os.path.basename(f) for f in tree_files()}
        self.assertGreater(len(paths), 50)
        for p in sorted(paths):
            if p in NOT_IN_TREE:
                continue
            with self.subTest(path=p):
                self.assertTrue(path_exists(p), "%s names %s, which is not in the tree" % (DOC, p))
        for f in sorted(files):
            if f in NOT_IN_TREE:
                continue
            with self.subTest(file=f):
                self.assertTrue(f in basenames, "%s names %s, which is not in the tree" % (DOC, f))

    def test_folder_rows_name_their_files(self):
        # Each row of the Folders table: the folder, and every module it names in `...` is a
        # file of that folder (`dataframe_*` a group of them) or a native module built there.
        rows = re.findall(r"^\| ([\w/.-]+) \| (.*) \|$", section("Folders"), re.M)
        self.assertGreater(len(rows), 10)
        native = "".join(read(f) for f in tree_files()
                         if f.startswith("src/") and f.endswith("_pymodule.cpp"))
        for folder, what in rows[1:]:  # the header row
            with self.subTest(folder=folder):
                self.assertTrue(os.path.isdir(os.path.join(ROOT, folder)), folder)
            if not folder.startswith("src/"):
                continue
            names = os.listdir(os.path.join(ROOT, folder))
            stems = {n.split(".")[0] for n in names}
            sources = "".join(read(os.path.join(folder, n)) for n in names
                              if n.endswith((".cpp", ".txt")))
            for name in re.findall(r"`([^`]+)`", what):
                if not re.fullmatch(r"[a-z_][a-z0-9_*.]*", name) or name in NOT_IN_TREE:
                    continue  # classes, constants, paths
                with self.subTest(folder=folder, name=name):
                    if name.startswith("_"):
                        self.assertIn("PYBIND11_MODULE(%s," % name, native)
                    elif "." in name:
                        self.assertIn(name, names)
                    elif name.startswith("qvn_"):
                        self.assertRegex(sources, r"add_library\(%s\b" % name)
                    else:
                        self.assertTrue(fnmatch.filter(stems, name),
                                        "%s has no %s" % (folder, name))

    def test_region_links_what_the_text_lists(self):
        m = re.search(r"quorvan-region \(links only ([^)]*)\)", doc())
        self.assertIsNotNone(m, "the region's libraries are not listed")
        listed = split_list(m.group(1))
        cmake = read("src/region/CMakeLists.txt")
        linked = set()
        for lib in links_of("quorvan_region", cmake):
            if lib.startswith("Qt6::"):
                continue
            linked.add({"PkgConfig::SODIUM": "libsodium",
                        "${QVN_SECCOMP_LIBRARY}": "libseccomp"}.get(lib, lib))
        self.assertEqual(listed, linked)

    def test_worker_links_what_the_text_lists(self):
        text = " ".join(doc().split())
        m = re.search(r"`quorvan_worker_lib` \(links ([^,]+(?:, [^,]+)*?), which", text)
        self.assertIsNotNone(m, "the worker's libraries are not listed")
        linked = {{"Qt6::Network": "Qt Network"}.get(lib, lib)
                  for lib in links_of("quorvan_worker_lib", read("src/worker/CMakeLists.txt"))}
        self.assertEqual(split_list(m.group(1)), linked)

    def test_sdk_libraries_are_the_builds(self):
        text = " ".join(section("CMake targets").split())
        m = re.search(r"with the small libraries (.*?); the modules (.*?); `quorvancore_python`",
                      text)
        self.assertIsNotNone(m, "the SDK's libraries are not listed")
        small = {re.sub(r"\s*\(.*\)", "", w).strip("`") for w in split_list(m.group(1))}
        modules = {re.sub(r"\s*\(.*\)", "", w).strip("`") for w in split_list(m.group(2))}
        self.assertEqual(small, targets(r"add_library STATIC", "src/sdk") - {"quorvancore"})
        self.assertEqual(modules, targets(r"(add_library|pybind11_add_module) MODULE", "src/sdk"))

    def test_named_targets_and_options_exist(self):
        text = section("CMake targets")
        defined = targets(r"(add_library|add_executable|pybind11_add_module|add_custom_target)"
                          r" .*", "src") | targets(r"add_library .*", "resources")
        for name in re.findall(r"`((?:quorvan|qvn)[\w-]*)`", text):
            with self.subTest(target=name):
                self.assertIn(name, defined)
        top = read("CMakeLists.txt")
        for option in re.findall(r"`(QVN_[A-Z_]+)`", text):
            with self.subTest(option=option):
                self.assertRegex(top, r"(option|set)\(%s\b" % option)

    def test_fuzz_folders_are_the_listed_parsers(self):
        m = re.search(r"beside each parser of\s+outside input: (.*?); seeds", doc(), re.S)
        self.assertIsNotNone(m)
        listed = {"src/" + w for w in split_list(re.sub(r"\s*\(.*?\)", "", m.group(1), flags=re.S))}
        found = {os.path.dirname(os.path.dirname(f)) for f in tree_files()
                 if f.startswith("src/") and f.endswith("CMakeLists.txt")
                 and os.path.basename(os.path.dirname(f)) == "fuzz"}
        self.assertEqual(listed, found)
        for folder in found:
            with self.subTest(folder=folder):
                self.assertTrue(os.path.isdir(os.path.join(ROOT, folder, "fuzz", "seeds")))

    def test_test_folders_are_the_trees(self):
        text = section("Tests and benches")
        m = re.search(r"tests/sdk/<([a-z|]+)>/", text)
        self.assertIsNotNone(m)
        sdk_dirs = {d for d in os.listdir(os.path.join(ROOT, "tests/sdk"))
                    if os.path.isdir(os.path.join(ROOT, "tests/sdk", d))}
        self.assertEqual(set(m.group(1).split("|")), sdk_dirs)
        top = {d for d in os.listdir(os.path.join(ROOT, "tests"))
               if os.path.isdir(os.path.join(ROOT, "tests", d)) and d != "__pycache__"}
        named = set(re.findall(r"tests/([a-z]+)", text))
        self.assertEqual(named & top, top, "test folders the text does not name")

    def test_python_from_cpp(self):
        # The SDK's C++ imports only the modules the text names; the worker's sources that import
        # the package's modules themselves are the ones it lists; no other C++ imports any.
        m = re.search(r"\*\*Python from C\+\+\.\*\*(.*?)\n- ", doc(), re.S)
        self.assertIsNotNone(m, "no 'Python from C++' paragraph")
        sdk_part, worker_part = m.group(1).split("The worker's", 1)
        importing = re.compile(r"import\(\"(quorvancore\.\w+)\"\)|"
                               r"QStringLiteral\(\"(quorvancore\.\w+)\"\)")  # or run with -m
        sdk, worker, others = set(), set(), set()
        for f in tree_files():
            if not (f.startswith("src/") and f.endswith((".cpp", ".h"))):
                continue
            found = {a or b for a, b in importing.findall(read(f))}
            if f.startswith("src/sdk/"):
                sdk |= found
            elif f.startswith("src/worker/") and found:
                worker.add(os.path.basename(f))
            elif found:
                others.add(f)
        self.assertEqual(set(re.findall(r"`(quorvancore\.\w+)`", sdk_part)), sdk)
        listed = set(re.findall(r"worker_\w+\.cpp", worker_part))
        self.assertEqual(listed - {"worker_relational.cpp"}, worker)
        self.assertEqual(others, set())

    def test_named_code_is_in_the_tree(self):
        # Every class, function, constant or macro named in `...` outside the drawings.
        text = re.sub(r"```.*?```", "", doc(), flags=re.S)
        sources = "\n".join(read(f) for f in tree_files()
                            if f.endswith((".h", ".cpp", ".py", ".txt", ".ui", ".cmake"))
                            or f.startswith("scripts/"))
        for span in set(re.findall(r"`([^`\n]+)`", text)):
            name = re.sub(r"\(.*\)$", "", span).strip()
            if not re.fullmatch(r"[A-Za-z_][\w:]*", name):
                continue
            with self.subTest(name=span):
                self.assertIn(name.split("::")[-1], sources)

    def test_names_are_in_the_files_named_with_them(self):
        # "`KIND_FLOORS` in scripts/check_layers.py", and in the list of files a new thing
        # touches, a clause that names one file and the names to add or change there.
        text = re.sub(r"```.*?```", "", doc(), flags=re.S)
        pairs = set(re.findall(r"`([A-Za-z_][\w:]*)`(?: \([^)]*\))? in ([\w/.-]+\.(?:py|h|cpp))",
                               text))
        where = section("Where a new thing goes (the files to touch)")
        for clause in re.split(r";|\n- |\n\d\. |\n\n", re.sub(r"```.*?```", "", where, flags=re.S)):
            clause = " ".join(clause.split())
            paths = re.findall(r"(?<![\w./<>*:{}-])([\w-]+(?:/[\w.-]+)+\.(?:h|cpp|py))", clause)
            if len(paths) != 1:
                continue
            for span in re.findall(r"`([^`]+)`", clause):
                name = re.sub(r"\(.*\)$", "", span).strip()
                if re.fullmatch(r"[A-Za-z_][\w:]*", name):
                    pairs.add((name, paths[0]))
        self.assertGreater(len(pairs), 8)
        for name, path in sorted(pairs):
            with self.subTest(name=name, path=path):
                files = []
                for base in PATH_BASES:
                    full = os.path.join(ROOT, base, path)
                    if os.path.exists(full):
                        stem = os.path.splitext(full)[0]
                        files = {f for f in (full, stem + ".h", stem + ".cpp") if os.path.exists(f)}
                        break
                self.assertTrue(files, path)
                self.assertIn(name.split("::")[-1], "".join(open(f).read() for f in files))

    def test_headers_include_what_the_text_says(self):
        # "qvn_test_gui.h (...; it includes qvn_test_core.h, modal_closer.h ...: ...)"
        text = " ".join(doc().split())
        claims = re.findall(r"([\w-]+\.h) \([^;()]*; it includes ([\w., ]+?):", text)
        self.assertGreater(len(claims), 1)
        headers = {os.path.basename(f): f for f in tree_files() if f.endswith(".h")}
        for header, listed in claims:
            included = set(re.findall(r'#include "(?:[\w/]*/)?([\w.]+\.h)"', read(headers[header])))
            for name in split_list(listed):
                with self.subTest(header=header, includes=name):
                    self.assertIn(name, included)

    def test_circles_are_the_include_cycles(self):
        # Folders of src/sdk and src/quorvan whose includes run in a circle, against the text.
        m = re.search(r"the SDK's ([\w, ]+), and the system's ([\w, ]+)\.", " ".join(doc().split()))
        self.assertIsNotNone(m, "the circles are not listed")
        sources = {f: read(f) for f in tree_files()
                   if f.startswith(("src/sdk/", "src/quorvan/")) and f.endswith((".h", ".cpp"))}

        def folder(path):
            return path.split("/")[2] if path.count("/") > 2 else None

        edges = {"sdk": {}, "quorvan": {}}
        for f, text in sources.items():
            side = f.split("/")[1]
            for inc in re.findall(r'#include "([^"]+)"', text):
                target = next((os.path.normpath(os.path.join(base, inc))
                               for base in ("src", "src/quorvan", os.path.dirname(f))
                               if os.path.normpath(os.path.join(base, inc)) in sources), None)
                if target and target.split("/")[1] == side and folder(target) != folder(f):
                    edges[side].setdefault(folder(f), set()).add(folder(target))

        def circles(graph):
            # folders that reach themselves again
            found = set()
            for start in graph:
                seen, todo = set(), list(graph[start])
                while todo:
                    node = todo.pop()
                    if node == start:
                        found.add(start)
                        break
                    if node not in seen:
                        seen.add(node)
                        todo.extend(graph.get(node, ()))
            return found

        self.assertEqual(split_list(m.group(1)), circles(edges["sdk"]))
        self.assertEqual(split_list(m.group(2)), circles(edges["quorvan"]))

    def test_system_library_takes_all_but_the_named_files(self):
        # quorvan_system is src/quorvan but the files the CMake targets name for the web engine's
        # module and quorvan-add-login.
        listed, every = set(), set()
        for f in tree_files():
            if not f.startswith("src/quorvan/"):
                continue
            if f.endswith(".cpp"):
                every.add(f)
            elif f.endswith("CMakeLists.txt"):
                pattern = r"target_sources\((?:quorvan_system|\$\{QVN_FLOOR\})\s+PRIVATE([^)]*)\)"
                for body in re.findall(pattern, read(f)):
                    listed |= {os.path.normpath(os.path.join(os.path.dirname(f), name))
                               for name in body.split() if name.endswith(".cpp")}
        named = {"src/quorvan/" + p for p in
                 re.findall(r"(?<![\w/])(\w+/\w+\.cpp)", section("CMake targets"))}
        self.assertEqual(every - listed, named)

if __name__ == "__main__":
    unittest.main()
