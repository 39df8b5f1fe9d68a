"""The checking module's report schema against real reports: a small logger (report_host) breaks
each obligation in turn, or none, through libVelquorPlantCheck.so, and the report it leaves must
validate, name exactly that id and carry the message standard error showed; and it must say the
truth when the logger ends its process the moment the promise holds, or hangs after its fault.

Usage: check_report_test.py SOURCE_DIR REPORT_HOST CHECK_MODULE CONFIG (CTest passes them).
Needs python3-jsonschema, which scripts/setup installs for /usr/bin/python3.
"""

import copy
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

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


def host_environment(report):
    return dict(os.environ, VELQUOR_SPEED="max", VELQUOR_CHECK_TIMEOUT="0.05",
                VELQUOR_CHECK_REPORT=str(report))


def run_host(fault, folder, then=None):
    report = folder / "report.json"
    command = [REPORT_HOST, CHECK_MODULE, CONFIG, fault] + ([then] if then else [])
    done = subprocess.run(command, env=host_environment(report), capture_output=True, text=True,
                          timeout=60, check=False)
    return done, report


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
                                            env=host_environment(report),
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
                              f"(see README.md#{fault})\n", errors.read_text(encoding="utf-8"))

    def test_the_schema_refuses_what_the_module_never_writes(self):
        good = {
            "complete": True,
            "packets": 3,
            "broken": [{"id": "state-unknown", "count": 1, "first_packet": 2,
                        "message": "the state read 'x' after packet 2; store only 'r', 'b' or 's'",
                        "manual": "README.md#state-unknown"}],
            "acknowledgement_ms": {"p50": 0.05, "p99": 0.2, "max": 0.3},
        }
        self.assertEqual(self.errors(good), [])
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
            "a manual without its section": lambda d: d["broken"][0].update(manual="README.md"),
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
