"""The manual as a reader meets it: the README and every page of docs/.

- Every link between the pages names a file of the tree and, after '#', a heading of that file
  (as a Markdown viewer makes its anchor), so a section that moves or is renamed breaks no link.
- Every contents list names the page's headings, in order.
- Every block of shell, C++, Python or JSON carries a mark that names the test that runs it: the
  marks below run here; tour, ci-step, installed-logger (the install test), raw-logger,
  contract, host-library, regression-test, regression-capture, replay-decode (built and run by
  CTest), python-path, python-api, pytest-example (tests/python) run elsewhere, and each of
  those tests fails when its mark is gone. A block without a mark fails, so none goes untried;
  so does a plain block of `$ COMMAND` lines that is not marked as a transcript (below).
- A shell block marked <!-- run --> runs as it stands, with the build's plant-logger first on
  PATH and its velquor package on PYTHONPATH, in a folder of its own holding what the pages assume is there: a capture (run.vqc), a
  configuration of one's own (my-plants.json, the bundled example), and a capture with its
  recording as plant-logger writes it (sent.vqc, rec.csv) and as a logger of other column names
  exports it (export.csv: seq, group, tag, reading). A block fails on the first command that
  fails, a pipe's included (see PREAMBLE). `<!-- run; ctrl-c N -->` runs the block's commands
  one by one, and the N-th, which the page shows running until it is stopped, must still run
  after 5 s and, given Ctrl-C (SIGINT to its process group, as a terminal sends it), end with
  status 130 and its summary. `; dry N` names a command too costly to run here (a workflow, a
  benchmark run, a fuzzing run), checked in its dry form instead (see DRY_FORMS); `<!-- dry -->`
  marks a block of such commands only.
- A JSON block marked <!-- valid: SCHEMA --> is valid against schema/SCHEMA, and a scenario
  (VelquorScenario.schema.json) is also played through `plant-logger generate --scenario`.
- A plain block marked <!-- usage --> is the usage of `plant-logger --help` as it stands: its
  lines are the help's lines from "Usage:" to the first blank line, without the "Usage:" and the
  indentation, so a page's synopsis never drifts from the one table the help is made of.
- A transcript (a plain block of `$ COMMAND` lines, each followed by what it prints) marked
  <!-- transcript --> is run command by command in such a folder, which also holds the files
  the page's transcripts name (odd.json as the page describes it, broken.json with a trailing
  comma at line 3, column 35): each prints those lines and no others, in any order of its two
  streams, and `$ echo $?` shows the status of the command before it.

Usage: docs_test.py SOURCE_DIR BUILD_DIR PLANT_LOGGER PAGE|- [unittest arguments]
(CTest passes them; PAGE, e.g. guide.md, limits the blocks to that page's.)
"""

import concurrent.futures
import os
import pathlib
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR, BUILD_DIR, PLANT_LOGGER = (pathlib.Path(sys.argv.pop(1)) for _ in range(3))
ONLY_PAGE = sys.argv.pop(1)
PYTHON = "/usr/bin/python3"
PAGES = [SOURCE_DIR / "README.md", *sorted((SOURCE_DIR / "docs").glob("*.md"))]
FENCE = re.compile(r"^```.*?^```", re.M | re.S)
# A fenced block, with the mark on the line before it if there is one.
BLOCK = re.compile(r"(?:^<!-- ([^\n]+?) -->\n)?^```(\w*)\n(.*?)^```\n", re.M | re.S)
LINK = re.compile(r"\]\(([^)\s]+)\)")
# The marks run by other tests, each of which fails when its mark is missing.
ELSEWHERE = {"tour", "ci-step", "installed-logger", "raw-logger", "contract", "host-library",
             "regression-test", "regression-capture", "replay-decode", "python-path",
             "python-api", "pytest-example"}
HANG_GUARD = 240
# scripts/plot writes its pictures through the build's velquor package, which a build without
# the Python package (VELQUOR_BUILD_PYTHON=OFF) lacks: there a block that draws is skipped, and
# the test says so.
PACKAGE = BUILD_DIR / "python" / "velquor"
WITHOUT_PACKAGE = "skipped: it runs scripts/plot, and this build has no velquor package"
CTRL_C_AFTER = 5


def anchor(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def headings(text):
    return re.findall(r"^(#{2,6}) (.+)$", FENCE.sub("", text), re.M)


def blocks(page):
    """(mark, language, text) of every fenced block, language "" for a plain one."""
    return BLOCK.findall(page.read_text(encoding="utf-8"))


def commands(block):
    """The block's commands: its lines, a line ending in a backslash joined with the next; blank
    lines and comments left out."""
    joined = re.sub(r"\\\n", " ", block)
    return [line for line in joined.splitlines()
            if line.strip() and not line.lstrip().startswith("#")]


def run_options(mark):
    """'run; ctrl-c 2; dry 3' -> ({2}, {3}); 'dry' -> (set(), None), None meaning every command."""
    parts = [part.strip() for part in mark.split(";")]
    if parts[0] == "dry":
        return set(), None
    ctrl_c, dry = set(), set()
    for part in parts[1:]:
        word, _, numbers = part.partition(" ")
        {"ctrl-c": ctrl_c, "dry": dry}[word].update(int(n) for n in numbers.split(","))
    return ctrl_c, dry


def prepare(folder):
    for tree in ("examples", "schema", "scripts", "benchmarks", "fuzz"):
        (folder / tree).symlink_to(SOURCE_DIR / tree)
    (folder / "my-plants.json").write_bytes((SOURCE_DIR / "examples" / "VelquorPlants.txt")
                                            .read_bytes())
    for capture, count in (("run.vqc", 20), ("sent.vqc", 200)):
        subprocess.run([PLANT_LOGGER, "generate", "--count", str(count), "--start",
                        "2024-12-12T10:40:00Z", "--record", capture, "--quiet"],
                       cwd=folder, check=True, capture_output=True)
    subprocess.run([PLANT_LOGGER, "replay", "sent.vqc", "--format", "csv", "--output", "rec.csv"],
                   cwd=folder, check=True, capture_output=True)
    (folder / "odd.json").write_text(
        '{"Plants": {"Number of plants": 1, "Descriptions": [{"Name": "P", "Channels": [\n'
        '  {"Name": "Tank", "Points": [\n'
        '    {"Name": "level", "Type": "Level", "Min": 90, "Max": 10},\n'
        '    {"Name": "temp", "Type": "Temperature", "min": 5, "Max": "80"}]}]}]}}\n')
    (folder / "broken.json").write_text('{\n  "Plants": {\n    "Number of plants": 1, "X": 1,}\n'
                                        '}\n')
    header, rest = (folder / "rec.csv").read_text().split("\n", 1)
    renamed = {"packet": "seq", "channel": "group", "point": "tag", "value": "reading"}
    (folder / "export.csv").write_text(
        ",".join(renamed.get(column, column) for column in header.split(",")) + "\n" + rest)


def environment():
    # scripts/plot writes its pictures through the build's velquor package.
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=str(PACKAGE.parent),
               PATH=f"{PLANT_LOGGER.parent}{os.pathsep}{os.environ['PATH']}")
    for key in [key for key in env if key.startswith("VELQUOR_")]:
        del env[key]
    return env


# A block fails on the first command that fails, a pipe's included. A writer that head cuts off
# ends with the broken-pipe status, 141, as the pages say, which pipefail would take for a
# failure: head here prints what head prints, then reads the rest (the blocks pipe only finite
# output into it).
PREAMBLE = "set -eo pipefail\nhead() { command head \"$@\" && cat > /dev/null; }\n"


def shell(command, folder, **options):
    return subprocess.run(["bash", "-c", PREAMBLE + command], cwd=folder,
                          env=environment(), capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=HANG_GUARD, **options)


def stopped_by_ctrl_c(command, folder):
    """Runs COMMAND, which must still run after CTRL_C_AFTER seconds, then sends it Ctrl-C."""
    process = subprocess.Popen(["bash", "-c", PREAMBLE + command], cwd=folder,
                               env=environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        process.wait(timeout=CTRL_C_AFTER)
        out, err = process.communicate()
        return f"ended by itself (status {process.returncode}) before Ctrl-C:\n{out}{err}"
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGINT)
    try:
        out, err = process.communicate(timeout=HANG_GUARD)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        return f"did not end after Ctrl-C:\n{out}{err}"
    if process.returncode != 130 or "Summary:" not in err:
        return f"status {process.returncode} after Ctrl-C, not 130 with its summary:\n{out}{err}"
    return None


def _script_and_arguments(words):
    while words and re.match(r"^[A-Z_]+=", words[0]):
        words = words[1:]
    return words


# A command too costly for the tests (a workflow builds and tests a configuration, a benchmark
# or fuzzing run takes minutes), checked in a dry form: what it names exists, and what it runs
# answers. Each returns None when the command is sound, else what is wrong.
def dry_workflow(words, _folder):
    preset = words[words.index("--preset") + 1]
    listed = subprocess.run(["cmake", "--workflow", "--list-presets"], cwd=SOURCE_DIR,
                            capture_output=True, text=True, check=True).stdout
    return None if re.search(rf'^\s+"{re.escape(preset)}"', listed, re.M) else \
        f"no workflow preset {preset}:\n{listed}"


def dry_ctest(words, _folder):
    preset = words[words.index("--preset") + 1]
    listed = subprocess.run(["ctest", "--list-presets"], cwd=SOURCE_DIR, capture_output=True,
                            text=True, check=True).stdout
    if not re.search(rf'^\s+"{re.escape(preset)}"', listed, re.M):
        return f"no test preset {preset}:\n{listed}"
    name = words[words.index("-R") + 1]
    registered = "".join(path.read_text() for path in BUILD_DIR.rglob("CTestTestfile.cmake"))
    if not re.search(rf"add_test\((\[=\[)?{name}", registered):
        return f"no test matches {name} in {BUILD_DIR}"
    return None


def dry_script(words, folder):
    script, *arguments = _script_and_arguments(words)
    path = folder / script
    if not os.access(path, os.X_OK):
        return f"{script} is no executable"
    done = subprocess.run([path, "--help"], cwd=folder, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)
    if done.returncode != 0 or "Usage:" not in done.stdout:
        return f"{script} --help: status {done.returncode}\n{done.stdout}{done.stderr}"
    if path.name == "fuzz" and arguments:
        if not (SOURCE_DIR / "fuzz" / f"{arguments[0]}_fuzz.cpp").exists():
            return f"no fuzz target {arguments[0]}"
        if len(arguments) > 1 and not arguments[1].isdigit():
            return f"{arguments[1]} is no number of seconds"
    if path.name == "bench" and arguments:
        # The options go to every benchmark program: one of them takes them and lists what it
        # would run.
        done = subprocess.run([BUILD_DIR / "benchmarks" / "packet_bench",
                               "--benchmark_list_tests=true", *arguments],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0 or not done.stdout.strip():
            return f"packet_bench {' '.join(arguments)}: status {done.returncode}\n{done.stderr}"
    return None


def dry_python_bench(words, folder):
    # The whole measurement, over 2,000 packets and one run instead of 1,000,000 and five.
    if not (BUILD_DIR / "python" / "velquor").exists():
        return None
    script = _script_and_arguments(words)[1]
    done = subprocess.run([PYTHON, folder / script, BUILD_DIR, "--packets", "2000", "--runs", "1"],
                          capture_output=True, text=True, timeout=HANG_GUARD)
    if done.returncode != 0 or "iterate / replay" not in done.stdout:
        return f"{script}: status {done.returncode}\n{done.stdout}{done.stderr}"
    return None


DRY_FORMS = [
    (r"cmake --workflow ", dry_workflow),
    (r"ctest ", dry_ctest),
    (r"(/usr/bin/)?python3 benchmarks/python_bench\.py ", dry_python_bench),
    (r"\.?/?scripts/", dry_script),
]


def dry(command, folder):
    bare = " ".join(_script_and_arguments(shlex.split(command, comments=True)))
    for pattern, check in DRY_FORMS:
        if re.match(pattern, bare):
            return check(shlex.split(bare), folder)
    return f"no dry form for: {command}"


def run_block(mark, text):
    """Runs one marked shell block in a folder of its own; None when it did as the page says."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        prepare(folder)
        if mark == "run":
            done = shell(text, folder)
            return None if done.returncode == 0 else \
                f"status {done.returncode}\n{done.stdout}{done.stderr}"
        ctrl_c, dry_ones = run_options(mark)
        for number, command in enumerate(commands(text), start=1):
            if dry_ones is None or number in dry_ones:
                failure = dry(command, folder)
            elif number in ctrl_c:
                failure = stopped_by_ctrl_c(command, folder)
            else:
                done = shell(command, folder)
                failure = None if done.returncode == 0 else \
                    f"status {done.returncode}\n{done.stdout}{done.stderr}"
            if failure:
                return f"command {number}, {command}: {failure}"
    return None


def run_transcript(text):
    """Runs a transcript's commands; None when each printed what the transcript shows."""
    steps = re.findall(r"^\$ (.*)\n((?:(?!\$ ).*\n)*)", text, re.M)
    if not steps:
        return "no '$ COMMAND' line"
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        prepare(folder)
        status = None
        for command, shown in steps:
            if command == "echo $?":
                printed = f"{status}\n"
            else:
                done = subprocess.run(["bash", "-c", command], cwd=folder, env=environment(),
                                      capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                      timeout=HANG_GUARD)
                status, printed = done.returncode, done.stdout + done.stderr
            if sorted(printed.splitlines()) != sorted(shown.splitlines()):
                return f"$ {command}\nprinted:\n{printed}\nnot:\n{shown}"
    return None


def valid_json(schema, text):
    with tempfile.TemporaryDirectory() as folder:
        instance = pathlib.Path(folder) / "instance.json"
        instance.write_text(text)
        done = subprocess.run([PYTHON, "-m", "jsonschema", "-i", instance,
                               SOURCE_DIR / "schema" / schema], capture_output=True, text=True)
        if done.returncode != 0:
            return f"not valid against {schema}:\n{done.stdout}{done.stderr}"
        if schema == "VelquorScenario.schema.json":
            done = subprocess.run([PLANT_LOGGER, "generate", "--scenario", instance, "--count",
                                   "100", "--start", "2024-12-12T10:40:00Z", "--record",
                                   pathlib.Path(folder) / "faults.vqc", "--quiet"],
                                  capture_output=True, text=True, timeout=HANG_GUARD)
            if done.returncode != 0:
                return f"generate --scenario refused it:\n{done.stderr}"
    return None


def usage_matches(text):
    """None when text's lines are plant-logger --help's usage lines, else what differs."""
    done = subprocess.run([PLANT_LOGGER, "--help"], capture_output=True, text=True,
                          timeout=HANG_GUARD)
    if done.returncode != 0:
        return f"plant-logger --help ended with status {done.returncode}: {done.stderr}"
    lines = done.stdout.splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("Usage: ")]
    if not starts:
        return "plant-logger --help prints no Usage: line"
    usage = []
    for line in lines[starts[0]:]:
        if not line.strip():
            break
        usage.append(line.removeprefix("Usage: ").strip())
    shown = [line.strip() for line in text.splitlines() if line.strip()]
    if shown != usage:
        return "the page shows\n  " + "\n  ".join(shown) + "\nplant-logger --help says\n  " + \
            "\n  ".join(usage)
    return None


class DocsTest(unittest.TestCase):
    def test_every_link_names_a_file_and_a_heading_of_it(self):
        checked = 0
        for page in PAGES:
            for target in LINK.findall(FENCE.sub("", page.read_text(encoding="utf-8"))):
                if re.match(r"^[a-z]+:", target):
                    continue
                path, _, section = target.partition("#")
                linked = (page.parent / path).resolve() if path else page
                with self.subTest(page=page.name, link=target):
                    self.assertTrue(linked.exists(), f"{linked} does not exist")
                    if section:
                        anchors = {anchor(h) for _, h in headings(linked.read_text("utf-8"))}
                        self.assertIn(section, anchors)
                checked += 1
        self.assertGreater(checked, 20)

    def test_every_contents_list_names_the_headings_in_order(self):
        for page in PAGES[1:]:
            text = page.read_text(encoding="utf-8")
            with self.subTest(page=page.name):
                found = re.search(r"^Contents:\n\n((?:\s*- \[.*\n)+)", text, re.M)
                self.assertIsNotNone(found, "no contents list")
                listed = re.findall(r"\]\(#([^)]+)\)", found.group(1))
                body = text[found.end():]
                self.assertEqual(listed, [anchor(h) for level, h in headings(body)
                                          if len(level) <= 3])

    def test_every_block_of_code_carries_a_mark_of_a_test(self):
        marked = 0
        for page in PAGES:
            for mark, language, text in blocks(page):
                with self.subTest(page=page.name, block=text[:60]):
                    if not language:  # output, or a transcript of commands and their output
                        if re.search(r"^\$ ", text, re.M):
                            self.assertEqual(mark, "transcript", "commands without a mark")
                        continue
                    self.assertTrue(mark, f"a {language} block without a mark")
                    known = (mark in ELSEWHERE or mark == "dry" or mark.startswith("valid: ")
                             or re.fullmatch(r"run(; (ctrl-c|dry) \d+(,\d+)*)*", mark))
                    self.assertTrue(known, f"an unknown mark: {mark}")
                    marked += 1
        self.assertGreater(marked, 20)

    def test_marked_blocks_run_as_they_stand(self):
        pages = [page for page in PAGES if ONLY_PAGE in ("-", page.name)]
        self.assertTrue(pages, f"no page {ONLY_PAGE}")
        jobs = [(page, mark, language, text) for page in pages
                for mark, language, text in blocks(page)
                if mark.startswith(("run", "dry", "valid: ", "transcript", "usage"))]
        self.assertTrue(jobs, f"{ONLY_PAGE}: no block marked to run here")

        def job(mark, language, text):
            if mark == "transcript":
                return run_transcript(text)
            if mark == "usage":
                return usage_matches(text)
            if language == "json":
                return valid_json(mark.removeprefix("valid: "), text)
            self.assertEqual(language, "sh", f"a {language} block marked {mark}")
            if "scripts/plot" in text and not PACKAGE.is_dir():
                return WITHOUT_PACKAGE
            return run_block(mark, text)

        # Live runs mostly wait for the module's packets: the blocks run side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
            futures = [pool.submit(job, mark, language, text)
                       for _, mark, language, text in jobs]
            for (page, mark, _, text), future in zip(jobs, futures):
                with self.subTest(page=page.name, mark=mark, block=text):
                    failure = future.result()
                    if failure == WITHOUT_PACKAGE:
                        self.skipTest(failure)
                    self.assertIsNone(failure)


if __name__ == "__main__":
    unittest.main()
