"""Every script in scripts/ answers --help and -h without building or installing anything, and
scripts/demo keeps standard output for plant-logger's records.

Usage: help_test.py SCRIPTS_DIR (CTest passes the tree's scripts/).
The scripts run with a PATH whose first folder holds stand-ins for the tools that build, install
or check (cmake, apt-get, clang-tidy ...): each notes its call, and says on standard output what
the real one might have said, so that a call or a stray line on standard output shows.
"""

import os
import pathlib
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else "scripts").resolve()

BUILD_TOOLS = ("cmake", "ctest", "ninja", "apt-get", "sudo", "clang-tidy", "clang-format",
               "dpkg-query", "xargs")


def write_executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


class Sandbox:
    """A folder with stand-ins for the build tools and the log of their calls."""

    def __init__(self, folder, installed=False):
        self.bin = pathlib.Path(folder) / "bin"
        self.bin.mkdir()
        self.log = pathlib.Path(folder) / "calls"
        self.log.write_text("")
        for tool in BUILD_TOOLS:
            # dpkg-query may say that every package is installed, so that scripts/setup ends.
            answer = "install ok installed" if installed and tool == "dpkg-query" else "done"
            status = 0 if installed else 1
            write_executable(self.bin / tool,
                             f'#!/bin/sh\necho "{tool} $*" >> "{self.log}"\n'
                             f'echo "{tool}: {answer}"\nexit {status}\n')
        self.env = dict(os.environ, PATH=f"{self.bin}:{os.environ.get('PATH', '/usr/bin:/bin')}")

    def calls(self):
        return self.log.read_text()


class HelpTest(unittest.TestCase):
    def test_every_script_answers_help_with_its_usage(self):
        scripts = sorted(p for p in SCRIPTS.iterdir()
                         if p.is_file() and os.access(p, os.X_OK))
        self.assertIn(SCRIPTS / "demo", scripts)
        for script in scripts:
            for option in ("--help", "-h"):
                with self.subTest(script=script.name, option=option), \
                        tempfile.TemporaryDirectory() as folder:
                    sandbox = Sandbox(folder)
                    run = subprocess.run([str(script), option], cwd=folder, env=sandbox.env,
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stderr, "")
                    self.assertTrue(run.stdout.lower().startswith("usage: "), run.stdout)
                    self.assertIn(script.name, run.stdout.splitlines()[0])
                    self.assertEqual(sandbox.calls(), "")

    def test_demo_leaves_standard_output_to_the_records(self):
        with tempfile.TemporaryDirectory() as folder:
            sandbox = Sandbox(folder, installed=True)
            # The build the stand-in cmake pretends to make: a plant-logger that prints its
            # arguments as its one record.
            build = pathlib.Path(folder) / "build"
            program = build / "tools" / "plant-logger" / "plant-logger"
            program.parent.mkdir(parents=True)
            write_executable(program, '#!/bin/sh\necho "records of: $*"\n')
            env = dict(sandbox.env, VELQUOR_BUILD_DIR=str(build))
            cases = [
                (["1", "--format", "jsonl", "--quiet"], "--count 1 --format jsonl --quiet"),
                (["--plant", "2"], "--count 5 --plant 2"),
                ([], "--count 5"),
            ]
            for arguments, passed in cases:
                with self.subTest(arguments=arguments):
                    run = subprocess.run([str(SCRIPTS / "demo")] + arguments, cwd=folder,
                                         env=env, capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stdout,
                                     f"records of: examples/VelquorPlants.txt {passed}\n")
                    # The set-up and the build said what they said on standard error.
                    self.assertIn("cmake: done", run.stderr)
            self.assertIn("cmake --build", sandbox.calls())


if __name__ == "__main__":
    unittest.main()
