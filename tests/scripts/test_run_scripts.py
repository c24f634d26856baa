# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/run and scripts/test, run with cmake, ctest and the installer stood in for: each build
folder is configured one way only, running installs only what running needs, and a folder that
is configured and up to date is built without configuring it again."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# Records each call; a build leaves the files the scripts look for afterwards.
CMAKE = r"""#!/bin/sh
echo "cmake $*" >> "$QVN_CALLS"
if [ "$1" = "-S" ]; then
  prev=""
  for a in "$@"; do
    [ "$prev" = "-B" ] && dir="$a"
    case "$a" in -DCMAKE_BUILD_TYPE=*) type="${a#-DCMAKE_BUILD_TYPE=}" ;; esac
    prev="$a"
  done
  mkdir -p "$dir"
  echo "CMAKE_BUILD_TYPE:STRING=$type" > "$dir/CMakeCache.txt"
  echo "build quorvan: phony bin/quorvan" > "$dir/build.ninja"
fi
if [ "$1" = "--build" ]; then
  mkdir -p "$2/bin/python/quorvancore"
  printf '#!/bin/sh\necho app "$@" >> "$QVN_CALLS"\n' > "$2/bin/quorvan"
  chmod +x "$2/bin/quorvan"
  : > "$2/bin/python/quorvancore/__init__.py"
  : > "$2/bin/python/quorvancore/_qvn_csv.py"
  : > "$2/bin/python/quorvancore/_qvn_parquet.py"
  : > "$2/bin/python/quorvancore/_qvn_sort.py"
fi
"""
RECORD = '#!/bin/sh\necho "%s $*" >> "$QVN_CALLS"\n'
# ctest -N lists one test, so the sanitized part finds something to build.
CTEST = RECORD % "ctest" + 'case " $* " in *" -N "*) echo "  Test  #1: test_worker_stub" ;; esac\n'


def executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunAndTestScripts(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tree)
        shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(self.tree, "scripts"))
        executable(os.path.join(self.tree, "scripts", "install-deps"), RECORD % "install-deps")
        executable(os.path.join(self.tree, "scripts", "check-source"), RECORD % "check-source")
        tools = os.path.join(self.tree, "tools")
        os.mkdir(tools)
        executable(os.path.join(tools, "cmake"), CMAKE)
        executable(os.path.join(tools, "ctest"), CTEST)
        self.calls = os.path.join(self.tree, "calls")
        self.env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"],
                        QVN_CALLS=self.calls, QT_QPA_PLATFORM="offscreen")
        for name in ("QVN_RUN_BUILD_DIR", "QVN_TEST_BUILD_DIR", "QVN_RELEASE_BUILD_DIR"):
            self.env.pop(name, None)

    def run_script(self, *args):
        done = subprocess.run(["bash", *args], cwd=self.tree, env=self.env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.calls) as f:
            lines = f.read().splitlines()
        os.remove(self.calls)
        return lines

    @staticmethod
    def configured(lines):
        """{build folder: its configure options} from the recorded cmake calls."""
        out = {}
        for line in lines:
            words = line.split()
            if words[:2] == ["cmake", "-S"]:
                folder = words[words.index("-B") + 1]
                out[folder] = sorted(w for w in words if w.startswith("-D"))
        return out

    def test_each_build_folder_keeps_one_configuration(self):
        seen = {}
        for args in (["scripts/run"], ["scripts/test"], ["scripts/run"],
                     ["scripts/test", "--build-type", "Release"]):
            for folder, options in self.configured(self.run_script(*args)).items():
                with self.subTest(script=" ".join(args), folder=folder):
                    self.assertEqual(seen.setdefault(folder, options), options)

    def test_running_installs_only_what_running_needs(self):
        ran = self.run_script("scripts/run", "sales.csv")
        self.assertIn("install-deps ", ran)
        self.assertNotIn("install-deps --tests", ran)
        self.assertEqual(ran[-1], "app sales.csv")
        self.assertIn("install-deps --tests", self.run_script("scripts/test"))

    @staticmethod
    def built(lines):
        return [line.split()[2] for line in lines if line.startswith("cmake --build ")]

    def write(self, rel, text):
        path = os.path.join(self.tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_configured_folder_is_configured_again_only_after_cmake_files_change(self):
        self.write("CMakeLists.txt", "project(x)\n")
        first = self.run_script("scripts/run")
        self.assertEqual(list(self.configured(first)), ["build/app"])
        again = self.run_script("scripts/run")
        self.assertEqual(self.configured(again), {})
        self.assertEqual(self.built(again), ["build/app"])
        self.assertEqual(again[-1].split(), ["app"])
        # A CMake file newer than the build's own files: configured again, the same way.
        later = os.path.getmtime(os.path.join(self.tree, "build/app/build.ninja")) + 60
        os.utime(self.write("src/CMakeLists.txt", "add_subdirectory(x)\n"), (later, later))
        changed = self.run_script("scripts/run")
        self.assertEqual(self.configured(changed), self.configured(first))

    def test_a_release_build_of_the_tests_is_reused(self):
        self.run_script("scripts/test", "--build-type", "Release")
        ran = self.run_script("scripts/run", "sales.csv")
        self.assertEqual(self.configured(ran), {})
        self.assertEqual(self.built(ran), ["build/release"])
        self.assertEqual(ran[-1], "app sales.csv")

    def test_a_release_folder_unfit_for_the_app_is_left_alone(self):
        cases = [
            ("configured for Debug", "CMAKE_BUILD_TYPE:STRING=Debug\n",
             "build quorvan: phony bin/quorvan\n"),
            ("without the application", "CMAKE_BUILD_TYPE:STRING=Release\n",
             "build quorvan-worker: phony bin/quorvan-worker\n"),
        ]
        for label, cache, ninja in cases:
            with self.subTest(label):
                shutil.rmtree(os.path.join(self.tree, "build"), ignore_errors=True)
                self.write("build/release/CMakeCache.txt", cache)
                self.write("build/release/build.ninja", ninja)
                ran = self.run_script("scripts/run")
                self.assertEqual(list(self.configured(ran)), ["build/app"])
                self.assertEqual(self.built(ran), ["build/app"])

    def test_installer_installs_exactly_what_is_missing(self):
        # dpkg-query knows every package but two, one of them only half installed.
        executable(os.path.join(self.tree, "tools", "dpkg-query"), r"""#!/bin/sh
shift 2
for p in "$@"; do
  case "$p" in
  xvfb) ;;
  cmake) echo "cmake deinstall ok config-files" ;;
  *) echo "$p install ok installed" ;;
  esac
done
""")
        for tool in ("apt-get", "sudo"):
            executable(os.path.join(self.tree, "tools", tool), RECORD % tool)
        done = subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps")],
                              env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.calls) as f:
            calls = f.read().splitlines()
        installs = [c for c in calls if " install " in " " + c + " "]
        self.assertEqual(len(installs), 1, calls)
        self.assertEqual(installs[0].split()[-2:], ["cmake", "xvfb"])

    def test_installer_refuses_an_unknown_option(self):
        done = subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps"), "--bogus"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("usage: bash scripts/install-deps [--tests]", done.stderr)


if __name__ == "__main__":
    unittest.main()
