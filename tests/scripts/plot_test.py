"""scripts/plot drawn headless from small recordings that the test writes.

Usage: plot_test.py PLOT_SCRIPT (CTest passes scripts/plot and sets MPLBACKEND=Agg).
Needs python3-matplotlib, which scripts/setup installs for /usr/bin/python3.
"""

import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

PLOT = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/plot").resolve()
SVG = "{http://www.w3.org/2000/svg}"


def record(time, packet, channels):
    line = {"time": time, "packet": packet, "bytes": 0, "plant": "Boiler house"}
    line["channels"] = [
        {"name": name, "points": [{"name": p, "type": t, "value": v} for p, t, v in points]}
        for name, points in channels]
    return line


# Three packets over two channels: names that matplotlib would otherwise read as mathematics or
# leave out of a legend, a NUL and a non-ASCII name, one point missing from the second packet,
# a real the logger wrote as null, and the extra key a record may carry.
RECORDS = [
    record("2026-12-22T10:08:34.595Z", 1, [
        ("Boiler 1", [("TI-101 Water outlet", "Temperature", 95.5),
                      ("LI-103 Drum level", "Level", 45),
                      ("_spare", "Volume", 100)]),
        ("Cost $5 & <tag> $9", [("W\u0000eight", "Quantity", 3),
                             ("pH \u00b0 \u0394\u00fc", "pH", 7.25)])]),
    record("2026-12-22T10:08:36.100Z", 2, [
        ("Boiler 1", [("TI-101 Water outlet", "Temperature", 101.25),
                      ("LI-103 Drum level", "Level", 52)]),
        ("Cost $5 & <tag> $9", [("W\u0000eight", "Quantity", 7),
                             ("pH \u00b0 \u0394\u00fc", "pH", None)])]),
    record("2026-12-22T10:08:40.100Z", 3, [
        ("Boiler 1", [("TI-101 Water outlet", "Temperature", 97.0),
                      ("LI-103 Drum level", "Level", 48),
                      ("_spare", "Volume", 250)])]),
]
RECORDS[0]["channels"][0]["points"][0]["name_bytes"] = "54492d313031"

# The legend label of every point as the figure shows it, per channel.
EXPECTED_PANELS = {
    "Boiler 1": ["TI-101 Water outlet (Temperature)", "LI-103 Drum level (Level)",
                 "_spare (Volume)"],
    "Cost $5 & <tag> $9": ["W\\x00eight (Quantity)", "pH \u00b0 \u0394\u00fc (pH)"],
}


def write_recording(path, records, tail=""):
    with open(path, "w", encoding="utf-8") as file:
        for line in records:
            file.write(json.dumps(line) + "\n")
        file.write(tail)


def run_plot(*arguments):
    environment = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([str(PLOT), *map(str, arguments)], capture_output=True, text=True,
                          env=environment, timeout=120)


def texts(element):
    return ["".join(text.itertext()) for text in element.iter(SVG + "text")]


def vertex_count(path_data):
    return len(re.findall(r"[ML]", path_data))


class PlotTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.folder.name)
        self.recording = self.dir / "run.jsonl"
        write_recording(self.recording, RECORDS)

    def tearDown(self):
        self.folder.cleanup()

    def assertDrawn(self, result, output):
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, "")
        self.assertTrue(output.is_file())

    def test_svg_shows_every_point_as_a_labelled_series_in_its_channel_panel(self):
        output = self.dir / "run.svg"
        self.assertDrawn(run_plot(self.recording, "-o", output), output)
        root = ElementTree.parse(output).getroot()

        self.assertIn("Boiler house: 2026-12-22 10:08:34.595 to 10:08:40.100 UTC, 3 packets",
                      texts(root))
        panels = {}
        for group in root.iter(SVG + "g"):
            if group.get("id", "").startswith("panel-"):
                titles = [texts(g) for g in group.iter(SVG + "g")
                          if g.get("id", "").startswith("title-")]
                self.assertEqual(len(titles), 1)
                panels[" ".join(titles[0])] = group
        self.assertEqual(sorted(panels), sorted(EXPECTED_PANELS))

        for channel, labels in EXPECTED_PANELS.items():
            with self.subTest(channel=channel):
                panel = panels[channel]
                for label in labels:
                    self.assertIn(label, texts(panel))
                series = [g for g in panel.iter(SVG + "g")
                          if g.get("id", "").startswith("series-")]
                self.assertEqual(len(series), len(labels))
                for group in series:
                    self.assertTrue(group.find(SVG + "path").get("d"))

    def test_integers_step_and_reals_line(self):
        output = self.dir / "run.svg"
        self.assertDrawn(run_plot(self.recording, "-o", output), output)
        root = ElementTree.parse(output).getroot()
        lines = {g.get("id"): g.find(SVG + "path").get("d") for g in root.iter(SVG + "g")
                 if g.get("id", "").startswith("series-")}
        # Panel 0 series 0 is a real over three samples: three vertices. Series 1 is an integer
        # over three samples, held until the next one: a riser and a tread between samples.
        self.assertEqual(vertex_count(lines["series-0-0"]), 3)
        self.assertEqual(vertex_count(lines["series-0-1"]), 5)

    def test_png_is_written(self):
        output = self.dir / "run.png"
        self.assertDrawn(run_plot(self.recording, "-o", output), output)
        header = output.read_bytes()[:24]
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        width = int.from_bytes(header[16:20], "big")
        height = int.from_bytes(header[20:24], "big")
        self.assertGreater(width, 400)
        self.assertGreater(height, 400)

    def test_without_a_plant_name_the_title_names_the_recording(self):
        without = [{k: v for k, v in line.items() if k != "plant"} for line in RECORDS[:2]]
        write_recording(self.recording, without)
        output = self.dir / "run.svg"
        self.assertDrawn(run_plot(self.recording, "-o", output), output)
        self.assertIn("run.jsonl: 2026-12-22 10:08:34.595 to 10:08:36.100 UTC, 2 packets",
                      texts(ElementTree.parse(output).getroot()))

    def test_failures_say_why_and_leave_files_alone(self):
        output = self.dir / "old.svg"
        bad_line = self.dir / "bad.jsonl"
        write_recording(bad_line, RECORDS[:1], tail='{"time": "2026-12-22T10:08:35.000Z", "chan\n')
        no_channels = self.dir / "shape.jsonl"
        write_recording(no_channels, RECORDS[:1] + [{"time": "2026-12-22T10:08:35.000Z"}])
        empty = self.dir / "empty.jsonl"
        empty.write_text("\n")
        as_svg = self.dir / "recording.svg"
        write_recording(as_svg, RECORDS)
        missing = self.dir / "missing.jsonl"
        cases = [
            ("missing recording", (missing, "-o", output), 1,
             f"plot: {missing}: No such file or directory"),
            ("a line that is not JSON", (bad_line, "-o", output), 1,
             f"plot: {bad_line}: line 2 is not JSON"),
            ("a record without channels", (no_channels, "-o", output), 1,
             f'plot: {no_channels}: line 2: the record has no "channels" list'),
            ("no records", (empty, "-o", output), 1, f"plot: {empty}: no records"),
            ("output folder missing", (self.recording, "-o", self.dir / "no" / "x.svg"), 1,
             f"plot: {self.dir / 'no' / 'x.svg'}: No such file or directory"),
            ("unknown output suffix", (self.recording, "-o", self.dir / "run.pdf"), 2,
             "the output must end in .svg or .png"),
            ("no output", (self.recording,), 2, "the following arguments are required: -o"),
            ("output is the recording", (as_svg, "-o", as_svg), 2,
             "the output would overwrite the recording"),
        ]
        output.write_text("kept")
        recording_text = as_svg.read_text()
        for what, arguments, status, message in cases:
            with self.subTest(case=what):
                result = run_plot(*arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
        self.assertEqual(output.read_text(), "kept")
        self.assertEqual(as_svg.read_text(), recording_text)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         sorted(["old.svg", "bad.jsonl", "shape.jsonl", "empty.jsonl",
                                 "recording.svg", "run.jsonl"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
