"""The checking module's report schema against real reports: a small logger (report_host) breaks
each obligation in turn, or none, through libVelquorPlantCheck.so, and the report it leaves must
validate, name exactly that id and carry the message standard error showed; and it must say the
truth when the logger ends its process the moment the promise holds, or hangs after its fault.
The controls a CI sets: the ids ignored (VELQUOR_CHECK_IGNORE), the abort at the first breach
(VELQUOR_CHECK_ACTION) and the JUnit report (VELQUOR_CHECK_JUNIT), read by a JUnit consumer.

Usage: check_report_test.py SOURCE_DIR REPORT_HOST CHECK_MODULE CONFIG (CTest passes them).
Needs python3-jsonschema and python3-junitparser, which scripts/setup installs for
/usr/bin/python3.
"""

import copy
import json
import os
import pathlib
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema
import junitparser

SOURCE_DIR, REPORT_HOST, CHECK_MODULE, CONFIG = (sys.argv.pop(1) for _ in range(4))
SCHEMA_PATH = pathlib.Path(SOURCE_DIR) / "schema" / "VelquorPlantCheckReport.schema.json"

FAULTS = [
    "none",
    "promise-missing",
    "block-in-use",
    "packet-not-emptied",
    "packet-not-acknowledged",
    "state-unknown",
    "unloaded-while-running",
    "promise-satisfied",
]


def strict_object(pairs):
    keys = [key for key, _ in pairs]
    duplicates = {key for key in keys if keys.count(key) > 1}
    if duplicates:
        raise ValueError(f"keys given twice: {sorted(duplicates)}")
    return dict(pairs)


def reject_constant(name):
    raise ValueError(f"{name} is not JSON")


def host_environment(report, fault, **controls):
    # A short timeout only where the fault needs one: a busy machine can hold a correct
    # consumer's acknowledgement past 50 ms.
    timeout = {"VELQUOR_CHECK_TIMEOUT": "0.05"} if fault == "packet-not-acknowledged" else {}
    return dict(os.environ, VELQUOR_SPEED="max", VELQUOR_CHECK_REPORT=str(report), **timeout,
                **controls)


def no_core():
    # An abort here is expected: no core file left in the test's folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run_host(fault, folder, then=None, **controls):
    report = folder / "report.json"
    command = [REPORT_HOST, CHECK_MODULE, CONFIG, fault] + ([then] if then else [])
    done = subprocess.run(command, env=host_environment(report, fault, **controls), capture_output=True,
                          text=True, timeout=60, check=False, preexec_fn=no_core)
    return done, report


def junit_cases(path):
    """The one suite's test cases, by name in order, as a JUnit consumer reads the file."""
    suites = list(junitparser.JUnitXml.fromfile(str(path)))
    assert len(suites) == 1, suites
    return suites[0], {case.name: case for case in suites[0]}


IDS = FAULTS[1:]


def guide_anchors():
    """The anchors of the guide's headings, as a Markdown viewer makes them."""
    text = (pathlib.Path(SOURCE_DIR) / "docs" / "guide.md").read_text(encoding="utf-8")
    return {re.sub(r"[^a-z0-9 -]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"^#+ (.*)$", text, re.M)}


def read_report(report):
    return json.loads(report.read_text(encoding="utf-8"), object_pairs_hook=strict_object,
                      parse_constant=reject_constant)


class CheckReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        schema = json.loads(SCHEMA_PATH.read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)

    def errors(self, document):
        return [f"{list(error.absolute_path)}: {error.message}"
                for error in self.validator.iter_errors(document)]

    def test_every_real_report_validates_and_names_exactly_its_fault(self):
        for fault in FAULTS:
            with self.subTest(fault=fault), tempfile.TemporaryDirectory() as folder:
                done, report = run_host(fault, pathlib.Path(folder))
                self.assertEqual(done.returncode, 0, done.stderr)
                # Written whole through a temporary file, which is gone.
                self.assertEqual(os.listdir(folder), ["report.json"])
                document = read_report(report)
                self.assertEqual(self.errors(document), [])
                # Only a process that ended during the run leaves a run unended.
                self.assertEqual(document["complete"], fault != "unloaded-while-running")

                expected = [] if fault == "none" else [fault]
                self.assertEqual([entry["id"] for entry in document["broken"]], expected)
                summary = re.search(r"^VelquorPlantCheck: (\d+) packets; ", done.stderr, re.M)
                self.assertIsNotNone(summary, done.stderr)
                self.assertEqual(document["packets"], int(summary.group(1)))
                for entry in document["broken"]:
                    # The message, escaped and read back, is the line standard error showed.
                    self.assertIn(f"VelquorPlantCheck: {entry['id']}: {entry['message']} "
                                  f"(see {entry['manual']})\n", done.stderr)
                times = document["acknowledgement_ms"]
                self.assertLessEqual(times["p50"], times["p99"])
                self.assertLessEqual(times["p99"], times["max"])

    def test_a_host_that_ends_its_process_at_the_promise_leaves_its_summary_and_report(self):
        # The contract lets the process end the moment the promise holds: both are written before.
        for fault in ["none", "packet-not-emptied", "state-unknown"]:
            for attempt in range(3):
                with self.subTest(fault=fault, attempt=attempt), \
                        tempfile.TemporaryDirectory() as folder:
                    done, report = run_host(fault, pathlib.Path(folder), "exit-at-promise")
                    self.assertEqual(done.returncode, 0, done.stderr)
                    summary = re.search(r"^VelquorPlantCheck: (\d+) packets; .*\n"
                                        r"VelquorPlantCheck: acknowledgement .*; stop to end ",
                                        done.stderr, re.M)
                    self.assertIsNotNone(summary, done.stderr)
                    document = read_report(report)
                    self.assertTrue(document["complete"])
                    self.assertEqual(document["packets"], int(summary.group(1)))
                    self.assertEqual([entry["id"] for entry in document["broken"]],
                                     [] if fault == "none" else [fault])

    def test_a_host_that_hangs_after_its_fault_leaves_a_report_that_names_it(self):
        # Killed as a CI kills a hung logger: the report, written at the fault's first
        # occurrence, names it and says that the run never ended.
        for fault in ["packet-not-emptied", "packet-not-acknowledged", "block-in-use"]:
            with self.subTest(fault=fault), tempfile.TemporaryDirectory() as folder:
                report = pathlib.Path(folder) / "report.json"
                errors = pathlib.Path(folder) / "stderr.txt"
                with open(errors, "w", encoding="utf-8") as stderr:
                    host = subprocess.Popen([REPORT_HOST, CHECK_MODULE, CONFIG, fault, "hang"],
                                            env=host_environment(report, fault),
                                            stdout=subprocess.DEVNULL, stderr=stderr)
                try:
                    named = False
                    deadline = time.monotonic() + 20
                    while not named and time.monotonic() < deadline:
                        self.assertIsNone(host.poll(), errors.read_text(encoding="utf-8"))
                        time.sleep(0.02)
                        if report.exists():
                            named = fault in report.read_text(encoding="utf-8")
                finally:
                    host.kill()
                    host.wait()
                self.assertTrue(named, errors.read_text(encoding="utf-8"))
                document = read_report(report)
                self.assertEqual(self.errors(document), [])
                self.assertFalse(document["complete"])
                self.assertEqual([entry["id"] for entry in document["broken"]], [fault])
                self.assertIn(f"VelquorPlantCheck: {fault}: {document['broken'][0]['message']} "
                              f"(see docs/guide.md#{fault})\n", errors.read_text(encoding="utf-8"))

    def test_the_junit_report_has_a_case_per_id_and_fails_those_broken(self):
        anchors = guide_anchors()
        for fault in FAULTS:
            with self.subTest(fault=fault), tempfile.TemporaryDirectory() as folder:
                junit = pathlib.Path(folder) / "junit.xml"
                done, report = run_host(fault, pathlib.Path(folder), VELQUOR_CHECK_JUNIT=str(junit))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(sorted(os.listdir(folder)), ["junit.xml", "report.json"])
                document = read_report(report)
                suite, cases = junit_cases(junit)
                self.assertEqual(suite.name, "VelquorPlantCheck")
                self.assertEqual(list(cases), IDS + ["complete"])
                broken = {entry["id"]: entry for entry in document["broken"]}
                self.assertEqual(suite.failures, len(broken) + (not document["complete"]))
                self.assertEqual(suite.skipped, 0)
                for id_, case in cases.items():
                    if id_ in broken:
                        entry = broken[id_]
                        [failure] = case.result
                        self.assertIsInstance(failure, junitparser.Failure)
                        self.assertEqual(failure.message, entry["message"])
                        self.assertIn(f"broken {entry['count']} time", failure.text)
                        self.assertTrue(failure.text.endswith(f"\nsee {entry['manual']}"))
                        # The section the line and the entry name is a heading of the guide.
                        page, anchor = entry["manual"].split("#")
                        self.assertEqual(page, "docs/guide.md")
                        self.assertIn(anchor, anchors)
                    elif id_ == "complete":
                        self.assertEqual(case.is_passed, document["complete"], case.result)
                    else:
                        self.assertTrue(case.is_passed, case.result)

    def test_ignored_ids_are_counted_apart_and_skipped_in_junit(self):
        with tempfile.TemporaryDirectory() as folder:
            junit = pathlib.Path(folder) / "junit.xml"
            done, report = run_host("packet-not-emptied", pathlib.Path(folder),
                                    VELQUOR_CHECK_IGNORE="promise-missing,packet-not-emptied",
                                    VELQUOR_CHECK_JUNIT=str(junit))
            self.assertEqual(done.returncode, 0, done.stderr)
            document = read_report(report)
            self.assertEqual(self.errors(document), [])
            self.assertTrue(document["complete"])
            self.assertEqual(document["broken"], [])
            [entry] = document["ignored"]
            self.assertEqual(entry["id"], "packet-not-emptied")
            self.assertGreaterEqual(entry["count"], 1)
            # Still found and said, as ignored, and counted apart in the summary.
            self.assertIn(f"VelquorPlantCheck: packet-not-emptied: {entry['message']} (ignored: "
                          f"VELQUOR_CHECK_IGNORE names it; see docs/guide.md#packet-not-emptied)\n",
                          done.stderr)
            self.assertRegex(done.stderr, r"VelquorPlantCheck: \d+ packets; no obligation broken; "
                                          rf"ignored packet-not-emptied {entry['count']}\n")
            suite, cases = junit_cases(junit)
            self.assertEqual((suite.failures, suite.skipped), (0, 2))
            for id_, found in [("packet-not-emptied", f"broken {entry['count']} time"),
                               ("promise-missing", "not broken")]:
                [skipped] = cases[id_].result
                self.assertIsInstance(skipped, junitparser.Skipped)
                self.assertIn("VELQUOR_CHECK_IGNORE", skipped.message)
                self.assertIn(found, skipped.message)

            # An id ignored leaves the others broken as before.
            done, report = run_host("state-unknown", pathlib.Path(folder),
                                    VELQUOR_CHECK_IGNORE="packet-not-emptied")
            self.assertEqual(done.returncode, 0, done.stderr)
            document = read_report(report)
            self.assertEqual([entry["id"] for entry in document["broken"]], ["state-unknown"])
            self.assertEqual(document["ignored"], [])

    def test_abort_ends_the_process_at_the_first_breach_after_its_reports(self):
        # On the logger's thread (block-in-use), the worker's (packet-not-emptied) and the watch
        # thread's (packet-not-acknowledged).
        for fault in ["block-in-use", "packet-not-emptied", "packet-not-acknowledged"]:
            with self.subTest(fault=fault), tempfile.TemporaryDirectory() as folder:
                junit = pathlib.Path(folder) / "junit.xml"
                done, report = run_host(fault, pathlib.Path(folder), VELQUOR_CHECK_ACTION="abort",
                                        VELQUOR_CHECK_JUNIT=str(junit))
                self.assertEqual(done.returncode, -signal.SIGABRT, done.stderr)
                document = read_report(report)
                self.assertEqual(self.errors(document), [])
                self.assertFalse(document["complete"])
                self.assertEqual([entry["id"] for entry in document["broken"]], [fault])
                message = document["broken"][0]["message"]
                # The line, then the abort's, and no summary: the process ended there.
                self.assertIn(f"VelquorPlantCheck: {fault}: {message} (see docs/guide.md#{fault})\n"
                              f"VelquorPlantCheck: aborting the process at {fault}, as "
                              "VELQUOR_CHECK_ACTION=abort asks\n", done.stderr)
                self.assertNotRegex(done.stderr, r"VelquorPlantCheck: \d+ packets")
                suite, cases = junit_cases(junit)
                self.assertEqual(cases[fault].result[0].message, message)
                self.assertFalse(cases["complete"].is_passed)
                self.assertEqual(suite.failures, 2)

        # An id ignored does not abort; report, the default, never does.
        for controls in [{"VELQUOR_CHECK_ACTION": "abort",
                          "VELQUOR_CHECK_IGNORE": "packet-not-emptied"},
                         {"VELQUOR_CHECK_ACTION": "report"}]:
            with self.subTest(controls=controls), tempfile.TemporaryDirectory() as folder:
                done, report = run_host("packet-not-emptied", pathlib.Path(folder), **controls)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(read_report(report)["complete"])

    def test_the_schema_refuses_what_the_module_never_writes(self):
        good = {
            "complete": True,
            "packets": 3,
            "broken": [{"id": "state-unknown", "count": 1, "first_packet": 2,
                        "message": "the state read 'x' after packet 2; store only 'r', 'b' or 's'",
                        "manual": "docs/guide.md#state-unknown"}],
            "acknowledgement_ms": {"p50": 0.05, "p99": 0.2, "max": 0.3},
        }
        self.assertEqual(self.errors(good), [])
        self.assertEqual(self.errors(dict(good, ignored=[])), [])
        self.assertEqual(self.errors(dict(good, packets=0, broken=[], acknowledgement_ms={
            "p50": None, "p99": None, "max": None})), [])

        def changed(change):
            document = copy.deepcopy(good)
            change(document)
            return document

        broken = {
            "an id that is none": lambda d: d["broken"][0].update(id="state-wrong"),
            "a count of 0": lambda d: d["broken"][0].update(count=0),
            "no message": lambda d: d["broken"][0].pop("message"),
            "no manual section": lambda d: d["broken"][0].pop("manual"),
            "a manual without its section": lambda d: d["broken"][0].update(manual="docs/guide.md"),
            "ignored as an object": lambda d: d.update(ignored={"state-unknown": 1}),
            "an ignored entry without its id": lambda d: d.update(ignored=[{"count": 1}]),
            "a key of its own": lambda d: d.update(run=1),
            "times partly null": lambda d: d["acknowledgement_ms"].update(p99=None),
            "packets as text": lambda d: d.update(packets="3"),
            "complete as text": lambda d: d.update(complete="true"),
            "no complete": lambda d: d.pop("complete"),
        }
        for what, change in broken.items():
            with self.subTest(what):
                self.assertNotEqual(self.errors(changed(change)), [])


if __name__ == "__main__":
    unittest.main()
