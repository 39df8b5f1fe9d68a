"""The checking module's report schema against real reports: a small logger (report_host) breaks
each obligation in turn, or none, through libVelquorPlantCheck.so, and the report it leaves must
validate, name exactly that id and carry the message standard error showed.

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


def run_host(fault, folder):
    report = folder / "report.json"
    environment = dict(os.environ, VELQUOR_SPEED="max", VELQUOR_CHECK_REPORT=str(report))
    # A short timeout only where the fault is the packet held past it: elsewhere a host slowed by
    # a sanitizer on a busy machine would break it too, and the default (10 s) is a hang guard.
    environment.pop("VELQUOR_CHECK_TIMEOUT", None)
    if fault == "packet-not-acknowledged":
        environment["VELQUOR_CHECK_TIMEOUT"] = "0.05"
    done = subprocess.run([REPORT_HOST, CHECK_MODULE, CONFIG, fault], env=environment,
                          capture_output=True, text=True, timeout=60, check=False)
    return done, report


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
                document = json.loads(report.read_text(encoding="utf-8"),
                                      object_pairs_hook=strict_object,
                                      parse_constant=reject_constant)
                self.assertEqual(self.errors(document), [])

                expected = [] if fault == "none" else [fault]
                self.assertEqual([entry["id"] for entry in document["broken"]], expected)
                summary = re.search(r"^VelquorPlantCheck: (\d+) packets; ", done.stderr, re.M)
                self.assertIsNotNone(summary, done.stderr)
                self.assertEqual(document["packets"], int(summary.group(1)))
                for entry in document["broken"]:
                    # The message, escaped and read back, is the line standard error showed.
                    self.assertIn(f"VelquorPlantCheck: {entry['id']}: {entry['message']}\n",
                                  done.stderr)
                times = document["acknowledgement_ms"]
                self.assertLessEqual(times["p50"], times["p99"])
                self.assertLessEqual(times["p99"], times["max"])

    def test_the_schema_refuses_what_the_module_never_writes(self):
        good = {
            "packets": 3,
            "broken": [{"id": "state-unknown", "count": 1, "first_packet": 2,
                        "message": "the state read 'x' after packet 2; store only 'r', 'b' or 's'"}],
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
            "a key of its own": lambda d: d.update(run=1),
            "times partly null": lambda d: d["acknowledgement_ms"].update(p99=None),
            "packets as text": lambda d: d.update(packets="3"),
        }
        for what, change in broken.items():
            with self.subTest(what):
                self.assertNotEqual(self.errors(changed(change)), [])


if __name__ == "__main__":
    unittest.main()
