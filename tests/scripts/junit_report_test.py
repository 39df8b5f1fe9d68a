"""The JUnit writer (src/host/junit_report.*) read back by a JUnit consumer, Debian's
python3-junitparser: whatever bytes a name, message or details hold, the file is well-formed XML
whose texts are the ones given, each character XML cannot carry as U+FFFD.

Usage: junit_report_test.py JUNIT_WRITER (CTest passes it).
Needs python3-junitparser, which scripts/setup installs for /usr/bin/python3.
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree

import junitparser

JUNIT_WRITER = sys.argv.pop(1)


def written(folder, name, message, details):
    path = pathlib.Path(folder) / "junit.xml"
    subprocess.run([JUNIT_WRITER, str(path), name.hex(), message.hex(), details.hex()],
                   check=True, timeout=30)
    return path


class JUnitReportTest(unittest.TestCase):
    def test_texts_read_back_as_given_through_a_junit_consumer(self):
        rows = [
            # name, message, details (bytes), and what a reader gets of each
            (b"plain", b"it broke", b"", "plain", "it broke", None),
            (b"a<b>&\"c'", b"]]> & <![CDATA[ x ]]>", b"line 1\nline 2\r\n\ttabbed",
             "a<b>&\"c'", "]]> & <![CDATA[ x ]]>", "line 1\nline 2\r\n\ttabbed"),
            ("caf\u00e9 \u20ac \U0001F600".encode(), "\u00e9\n\u00e9".encode(), b"x",
             "caf\u00e9 \u20ac \U0001F600", "\u00e9\n\u00e9", "x"),
            (b"nul\x00 bell\x07 bad\xe9", b"\xed\xa0\x80", b"\xef\xbf\xbe",
             "nul\ufffd bell\ufffd bad\ufffd", "\ufffd\ufffd\ufffd", "\ufffd"),
        ]
        for name, message, details, got_name, got_message, got_details in rows:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as folder:
                path = written(folder, name, message, details)
                # The standard library's parser takes it as well-formed XML, too.
                xml.etree.ElementTree.parse(path)
                report = junitparser.JUnitXml.fromfile(str(path))
                suites = list(report)
                self.assertEqual(len(suites), 1)
                suite = suites[0]
                self.assertEqual(suite.name, got_name)
                self.assertEqual((suite.tests, suite.failures, suite.errors, suite.skipped),
                                 (3, 1, 0, 1))
                self.assertEqual([(p.name, p.value) for p in suite.properties()],
                                 [("given", got_message)])
                cases = list(suite)
                self.assertEqual([case.name for case in cases], ["passed", got_name, "skipped"])
                self.assertEqual({case.classname for case in cases}, {got_name})
                self.assertTrue(cases[0].is_passed)
                [failure] = cases[1].result
                self.assertIsInstance(failure, junitparser.Failure)
                self.assertEqual((failure.message, failure.text), (got_message, got_details))
                self.assertTrue(cases[2].is_skipped)
                self.assertEqual(cases[2].result[0].message, got_message)


if __name__ == "__main__":
    unittest.main()
