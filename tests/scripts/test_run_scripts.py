# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/run and scripts/test, run with cmake, ctest and the installer stood in for: each build
folder is configured one way only, and running installs only what running needs."""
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

    def test_installer_refuses_an_unknown_option(self):
        done = subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps"), "--bogus"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("usage: bash scripts/install-deps [--tests]", done.stderr)


if __name__ == "__main__":
    unittest.main()
