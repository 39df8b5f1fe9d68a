"""plant-logger verify's report schema against real reports: a capture that plant-logger
generate writes, its CSV recording clean and with faults planted, and the reports and JUnit XML
that verify writes of them, read as a CI reads them.

Usage: verify_report_test.py SOURCE_DIR PLANT_LOGGER (CTest passes them).
Needs python3-jsonschema, which scripts/setup installs for /usr/bin/python3.
"""

import copy
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import jsonschema

SOURCE_DIR, PLANT_LOGGER = (sys.argv.pop(1) for _ in range(2))
SCHEMA_PATH = pathlib.Path(SOURCE_DIR) / "schema" / "VelquorRecordingCheckReport.schema.json"
IDS = ["packet-missing", "packet-duplicated", "packet-out-of-order", "value-changed",
       "point-missing", "point-not-sent", "point-misplaced", "time-skew", "plant-wrong"]


def strict_object(pairs):
    keys = [key for key, _ in pairs]
    duplicates = {key for key in keys if keys.count(key) > 1}
    if duplicates:
        raise ValueError(f"keys given twice: {sorted(duplicates)}")
    return dict(pairs)


def reject_constant(name):
    raise ValueError(f"{name} is not JSON")


def logger(*arguments):
    return subprocess.run([PLANT_LOGGER, *arguments], capture_output=True, text=True,
                          timeout=60, check=False)


class VerifyReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        schema = json.loads(SCHEMA_PATH.read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)
        cls.folder = tempfile.TemporaryDirectory()
        folder = pathlib.Path(cls.folder.name)
        cls.sent = folder / "sent.vqc"
        done = logger("generate", "--count", "300", "--start", "1734000000", "--record",
                      str(cls.sent), "--quiet")
        assert done.returncode == 0, done.stderr
        done = logger("replay", str(cls.sent), "--format", "csv")
        assert done.returncode == 0, done.stderr
        cls.rows = done.stdout.splitlines()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def errors(self, document):
        return [f"{list(error.absolute_path)}: {error.message}"
                for error in self.validator.iter_errors(document)]

    def verify(self, rows):
        with tempfile.TemporaryDirectory() as folder:
            recorded = pathlib.Path(folder) / "rec.csv"
            recorded.write_text("\n".join(rows) + "\n", encoding="utf-8")
            junit = pathlib.Path(folder) / "verify.xml"
            done = logger("verify", str(self.sent), str(recorded), "--report", "-", "--junit",
                          str(junit))
            # Written whole through a temporary file, which is gone.
            self.assertEqual(sorted(os.listdir(folder)), ["rec.csv", "verify.xml"])
            return done, ElementTree.fromstring(junit.read_text(encoding="utf-8"))

    def test_every_report_validates_and_junit_has_a_case_per_id(self):
        header, rows = self.rows[0], self.rows[1:]
        packet = lambda row: int(row.split(",")[1])
        # The first value of packet 7 recorded under a channel the plant does not have.
        changed = list(rows)
        first = next(i for i, r in enumerate(rows) if packet(r) == 7)
        fields = changed[first].split(",")
        fields[2] = "Renamed channel"
        changed[first] = ",".join(fields)
        plans = {
            "clean": (rows, []),
            "packets 10 and 20 dropped": ([r for r in rows if packet(r) not in (10, 20)],
                                          ["packet-missing"]),
            "a channel renamed, a packet dropped": (
                [r for r in changed if packet(r) != 30], ["packet-missing", "point-misplaced"]),
        }
        for what, (recorded, ids) in plans.items():
            with self.subTest(what):
                done, junit = self.verify([header] + recorded)
                self.assertEqual(done.returncode, 1 if ids else 0, done.stderr)
                document = json.loads(done.stdout, object_pairs_hook=strict_object,
                                      parse_constant=reject_constant)
                self.assertEqual(self.errors(document), [])
                self.assertEqual([fault["id"] for fault in document["faults"]], ids)
                self.assertEqual(document["sent"], 300)
                for fault in document["faults"]:
                    # The message, escaped and read back, is the line standard error showed.
                    self.assertIn(f"plant-logger verify: {fault['id']}: {fault['message']}\n",
                                  done.stderr)
                cases = junit.findall("./testsuite/testcase")
                self.assertEqual([case.get("name") for case in cases], IDS)
                failed = [case.get("name") for case in cases if case.find("failure") is not None]
                self.assertEqual(failed, ids)
                self.assertEqual(junit.find("testsuite").get("failures"), str(len(ids)))

    def test_the_schema_refuses_what_verify_never_writes(self):
        good = {
            "sent": 3,
            "undecodable": 0,
            "recorded": 2,
            "faults": [{"id": "packet-missing", "count": 1, "first_packet": 2,
                        "message": "packet 2 (sent at time_ns 1, plant 1) is not in the recording"}],
            "largest_difference": 0,
        }
        self.assertEqual(self.errors(good), [])
        self.assertEqual(self.errors(dict(good, faults=[], largest_difference=None)), [])

        def changed(change):
            document = copy.deepcopy(good)
            change(document)
            return document

        broken = {
            "an id that is none": lambda d: d["faults"][0].update(id="packet-lost"),
            "a count of 0": lambda d: d["faults"][0].update(count=0),
            "no message": lambda d: d["faults"][0].pop("message"),
            "a key of its own": lambda d: d.update(match="number"),
            "a difference below 0": lambda d: d.update(largest_difference=-1),
            "sent as text": lambda d: d.update(sent="3"),
        }
        for what, change in broken.items():
            with self.subTest(what):
                self.assertNotEqual(self.errors(changed(change)), [])


if __name__ == "__main__":
    unittest.main()
