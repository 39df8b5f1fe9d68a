"""scripts/plot drawn headless from small recordings that the test writes.

Usage: plot_test.py PLOT_SCRIPT (CTest passes scripts/plot, sets MPLBACKEND=Agg and puts the
build's velquor package on PYTHONPATH). Needs python3-matplotlib, which scripts/setup installs for
/usr/bin/python3.
"""

import json
import os
import pathlib
import pty
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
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

# Every panel as the figure shows it, in order: its channel's heading, and the point's label.
EXPECTED_PANELS = [
    ("Boiler 1", ["TI-101 Water outlet", "Temperature, in 3 of 3 packets"]),
    ("Boiler 1", ["LI-103 Drum level", "Level, in 3 of 3 packets"]),
    ("Boiler 1", ["_spare", "Volume, in 2 of 3 packets"]),
    ("Cost $5 & <tag> $9", ["W\\x00eight", "Quantity, in 2 of 3 packets"]),
    ("Cost $5 & <tag> $9", ["pH \u00b0 \u0394\u00fc", "pH, in 2 of 3 packets"]),
]


def write_recording(path, records, tail=""):
    with open(path, "w", encoding="utf-8") as file:
        for line in records:
            file.write(json.dumps(line) + "\n")
        file.write(tail)


def run_plot(*arguments, **options):
    environment = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([str(PLOT), *map(str, arguments)], capture_output=True,
                          env=environment, timeout=120, **options)


def texts(element):
    return ["".join(text.itertext()) for text in element.iter(SVG + "text")]


def groups(root, prefix):
    """The SVG groups whose ids are prefix-N, by N."""
    found = {}
    for group in root.iter(SVG + "g"):
        name = group.get("id", "")
        if name.startswith(prefix + "-") and name[len(prefix) + 1:].isdigit():
            found[int(name[len(prefix) + 1:])] = group
    return found


def drawn_runs(line):
    """The vertex count of every stretch of a line that draws something; a lone move draws
    nothing."""
    if line is None:
        return []
    path = line.find(SVG + "path")
    runs = [len(re.findall(r"[ML]", part)) for part in re.split(r"(?=M)", path.get("d", ""))]
    return [count for count in runs if count > 1]


def marks(group):
    return 0 if group is None else len(list(group.iter(SVG + "use")))


def panel_summary(root):
    """Per panel, in order: the label's lines, the drawn runs of its line, and how many marks show
    samples, packets without the point, and reals without a number."""
    labels, lines = groups(root, "label"), groups(root, "line")
    samples, absent, nulls = groups(root, "samples"), groups(root, "absent"), groups(root, "null")
    return [(texts(labels[i]), drawn_runs(lines.get(i)), marks(samples.get(i)),
             marks(absent.get(i)), marks(nulls.get(i))) for i in sorted(groups(root, "panel"))]


class PlotTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.folder.name)
        self.recording = self.dir / "run.jsonl"
        write_recording(self.recording, RECORDS)

    def tearDown(self):
        self.folder.cleanup()

    def assertDrawn(self, result, output):
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, b"")
        self.assertTrue(output.is_file())

    def plot_svg(self, records):
        write_recording(self.recording, records)
        output = self.dir / "run.svg"
        self.assertDrawn(run_plot(self.recording, "-o", output), output)
        return ElementTree.parse(output).getroot()

    def test_svg_shows_every_point_in_a_panel_of_its_own_under_its_channel(self):
        root = self.plot_svg(RECORDS)
        self.assertIn("Boiler house: 2026-12-22 10:08:34.595 to 10:08:40.100 UTC, 3 packets",
                      texts(root))
        headings = [texts(group) for _, group in sorted(groups(root, "channel").items())]
        self.assertEqual(headings, [["Boiler 1"], ["Cost $5 & <tag> $9"]])

        panels = groups(root, "panel")
        self.assertEqual(len(panels), len(EXPECTED_PANELS))
        labels = groups(root, "label")
        for index, (channel, label) in enumerate(EXPECTED_PANELS):
            with self.subTest(panel=index, channel=channel):
                # The label belongs to the panel's own axes, and the panel draws samples.
                self.assertIn(labels[index], list(panels[index].iter(SVG + "g")))
                self.assertEqual(texts(labels[index]), label)
                self.assertIn(f"samples-{index}",
                              [g.get("id") for g in panels[index].iter(SVG + "g")])

    def test_marks_show_the_packets_that_carried_a_point_and_lines_join_only_neighbours(self):
        def packets(*values):
            # One packet per value; None leaves the point out, "null" carries it without a number.
            return [record(f"2026-12-22T10:00:0{number}.000Z", number, [
                ("C", [(name, kind, None if value == "null" else value)
                       for name, kind, value in point if value is not None])])
                for number, point in enumerate(zip(*values), start=1)]

        def point(name, kind, *values):
            return [(name, kind, value) for value in values]

        root = self.plot_svg(packets(
            point("every", "Temperature", 1.5, 2.5, 3.5, 4.5, 5.5),
            point("gap", "Pressure", 1.5, 2.5, None, 4.5, 5.5),
            point("count", "Level", 1, 2, None, 4, 5),
            point("alone", "Volume", 1, None, 3, None, 5),
            point("null", "pH", 7.0, "null", 7.5, 7.25, None)))
        # A real joins neighbouring samples straight; an integer holds each value until the next
        # packet, so a run of n samples has 2n - 1 vertices.
        self.assertEqual(panel_summary(root), [
            (["every", "Temperature, in 5 of 5 packets"], [5], 5, 0, 0),
            (["gap", "Pressure, in 4 of 5 packets"], [2, 2], 4, 1, 0),
            (["count", "Level, in 4 of 5 packets"], [3, 3], 4, 1, 0),
            (["alone", "Volume, in 3 of 5 packets"], [], 3, 2, 0),
            (["null", "pH, in 4 of 5 packets"], [2], 3, 1, 1),
        ])

    def test_nan_and_the_infinities_as_plant_logger_spells_them_are_marked_apart(self):
        # plant-logger writes the reals JSON has no number for as the strings "nan", "inf" and
        # "-inf"; another logger's null is NaN too. None of them joins the line.
        values = [1.5, "nan", 2.5, "inf", "-inf", "null", 3.5]
        root = self.plot_svg([
            record(f"2026-12-22T10:00:0{number}.000Z", number,
                   [("C", [("T", "Temperature", None if value == "null" else value)])])
            for number, value in enumerate(values, start=1)])
        self.assertEqual(panel_summary(root),
                         [(["T", "Temperature, in 7 of 7 packets"], [], 3, 0, 2)])
        ids = [g.get("id") for g in root.iter(SVG + "g")]
        self.assertEqual(marks(groups(root, "inf").get(0)), 1, ids)
        self.assertEqual(marks(groups(root, "minus-inf").get(0)), 1, ids)

    def test_points_and_channels_of_one_name_stay_apart_by_their_place_in_the_packet(self):
        # Tank holds T, P, T and a T of another type; a second channel Tank holds X.
        t1, p, t2, level = (("T", "Temperature", 20.5), ("P", "Pressure", 1.5),
                            ("T", "Temperature", 700.5), ("T", "Level", 4))
        x = ("X", "Temperature", -45.5)
        full = [("Tank", [t1, p, t2, level]), ("Tank", [x])]
        later = [
            [("Tank", [p, t2]), ("Tank", [x])],  # a T after P is the second
            [("Tank", [level])],                 # told apart by its type
            [("Tank", [x])],                     # the only Tank that holds X
            [("Tank", [t1, t2])],
        ]
        cases = [
            ("from the first packet", [full] + later,
             [("T #1", 2), ("P", 2), ("T #2", 3), ("T #3", 2), ("X", 3)]),
            # A recording that begins after the full packets learns the order from the fullest.
            ("from a later packet", later + [full],
             [("T #1", 2), ("P", 2), ("T #2", 3), ("T #3", 2), ("X", 3)]),
            ("from packets that each lack a point",
             [[("Tank", [p, t2, level]), ("Tank", [x])], [("Tank", [t1, t2, level])], full],
             [("T #1", 2), ("P", 2), ("T #2", 3), ("T #3", 3), ("X", 2)]),
        ]
        for what, channels, expected in cases:
            with self.subTest(case=what):
                records = [record(f"2026-12-22T10:00:0{number}.000Z", number, packet)
                           for number, packet in enumerate(channels, start=1)]
                root = self.plot_svg(records)
                headings = [texts(group) for _, group in sorted(groups(root, "channel").items())]
                self.assertEqual(headings, [["Tank"], ["Tank"]])
                shown = [(label[0], samples) for label, _, samples, _, _ in panel_summary(root)]
                self.assertEqual(shown, expected)

    def test_a_recording_of_a_site_draws_each_plant_over_its_own_packets(self):
        records = [record(f"2026-12-22T10:00:0{number}.000Z", number, channels)
                   for number, channels in enumerate([
                       [("Boiler 1", [("T", "Temperature", 90.5)])],
                       [("Tank", [("L", "Level", 40)])],
                       [("Boiler 1", [("T", "Temperature", 91.5)])],
                       [("Tank", [("L", "Level", 45)])],
                       [("Boiler 1", [("T", "Temperature", 92.5)])]], start=1)]
        for number, line in enumerate(records):
            line["plant_number"] = 1 + number % 2 * 2
            line["plant"] = "Mixing tank" if number % 2 else "Boiler house"
        root = self.plot_svg(records)
        self.assertIn("Boiler house, Mixing tank: 2026-12-22 10:00:01.000 to 10:00:05.000 UTC, "
                      "5 packets", texts(root))
        headings = [texts(group) for _, group in sorted(groups(root, "channel").items())]
        self.assertEqual(headings, [["Boiler house: Boiler 1"], ["Mixing tank: Tank"]])
        # Packets of the other plant neither break a point's line nor count as lacking it.
        self.assertEqual(panel_summary(root), [
            (["T", "Temperature, in 3 of 3 packets"], [3], 3, 0, 0),
            (["L", "Level, in 2 of 2 packets"], [3], 2, 0, 0),
        ])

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
        root = self.plot_svg(without)
        self.assertIn("run.jsonl: 2026-12-22 10:08:34.595 to 10:08:36.100 UTC, 2 packets",
                      texts(root))

    def test_standard_input_and_output_carry_the_same_picture_as_files(self):
        output = self.dir / "run.svg"
        self.assertDrawn(run_plot(self.recording, "-o", output), output)
        picture = output.read_bytes()
        with open(self.recording, "rb") as recording:
            piped = run_plot("-", "-o", "-", "--format", "svg", stdin=recording)
        self.assertEqual((piped.returncode, piped.stderr), (0, b""))
        self.assertEqual(piped.stdout, picture)
        with open(self.recording, "rb") as recording:
            self.assertDrawn(run_plot("-", "-o", output, stdin=recording), output)
        self.assertEqual(output.read_bytes(), picture)
        png = run_plot(self.recording, "-o", "-")
        self.assertEqual((png.returncode, png.stderr, png.stdout[:4]), (0, b"", b"\x89PNG"))

    def test_the_stats_records_among_the_packets_are_left_out(self):
        output = self.dir / "run.svg"
        self.assertDrawn(run_plot(self.recording, "-o", output), output)
        picture = output.read_bytes()
        stats = {"record": "stats", "plant": "Boiler house", "plant_number": 1,
                 "channel": "Boiler 1", "point": "LI-103 Drum level", "type": "Level",
                 "count": 3, "min": 45, "mean": 48.333333333333336, "max": 52, "last": 48}
        write_recording(self.recording, RECORDS + [stats])
        self.assertDrawn(run_plot(self.recording, "-o", output), output)
        self.assertEqual(output.read_bytes(), picture)

    def test_help_answers_with_the_usage(self):
        result = run_plot("--help")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(result.stdout.startswith(b"usage: plot "), result.stdout)
        self.assertIn(b"Exit status:", result.stdout)

    def test_a_picture_is_replaced_whole_through_its_link_and_keeps_its_mode(self):
        image = self.dir / "image.svg"
        image.write_text("old")
        image.chmod(0o640)
        link = self.dir / "latest.svg"
        link.symlink_to(image.name)
        self.assertEqual(run_plot(self.recording, "-o", link).returncode, 0)
        self.assertTrue(link.is_symlink())
        self.assertTrue(image.read_text().startswith("<?xml"))
        self.assertEqual(stat.S_IMODE(image.stat().st_mode), 0o640)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         ["image.svg", "latest.svg", "run.jsonl"])

    def test_a_signal_while_reading_leaves_the_old_picture_and_no_temporary(self):
        output = self.dir / "old.png"
        output.write_text("kept")
        for signum, status in [(signal.SIGTERM, 143), (signal.SIGINT, 130),
                               (signal.SIGHUP, 129)]:
            with self.subTest(signal=signum):
                process = subprocess.Popen([str(PLOT), "-", "-o", str(output)],
                                           stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                           env=dict(os.environ, MPLBACKEND="Agg"))
                process.stdin.write(json.dumps(RECORDS[0]).encode() + b"\n")
                process.stdin.flush()
                # The temporary beside the output appears once the plot waits for the rest.
                deadline = time.monotonic() + 60
                while len(list(self.dir.iterdir())) < 3 and time.monotonic() < deadline:
                    time.sleep(0.05)
                process.send_signal(signum)
                _, error = process.communicate(timeout=60)
                self.assertEqual((process.returncode, error), (status, b""))
                self.assertEqual(output.read_text(), "kept")
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                                 ["old.png", "run.jsonl"])

    def test_failures_say_why_and_leave_files_alone(self):
        output = self.dir / "old.svg"
        bad_line = self.dir / "bad.jsonl"
        write_recording(bad_line, RECORDS[:1], tail='{"time": "2026-12-22T10:08:35.000Z", "chan\n')
        no_channels = self.dir / "shape.jsonl"
        write_recording(no_channels, RECORDS[:1] + [{"time": "2026-12-22T10:08:35.000Z"}])
        empty = self.dir / "empty.jsonl"
        empty.write_text("\n")
        no_points = self.dir / "nothing.jsonl"
        write_recording(no_points, [record("2026-12-22T10:08:35.000Z", 1, [])])
        as_svg = self.dir / "recording.svg"
        write_recording(as_svg, RECORDS)
        missing = self.dir / "missing.jsonl"
        bad_text = (json.dumps(RECORDS[0]) + "\nnot json\n").encode()
        cases = [
            ("missing recording", (missing, "-o", output), None, 1,
             f"plot: {missing}: No such file or directory"),
            ("a line that is not JSON", (bad_line, "-o", output), None, 1,
             f"plot: {bad_line}: line 2 is not JSON"),
            ("standard input that is not JSON", ("-", "-o", output), bad_text, 1,
             "plot: standard input: line 2 is not JSON"),
            ("a record without channels", (no_channels, "-o", output), None, 1,
             f'plot: {no_channels}: line 2: the record has no "channels" list'),
            ("no records", (empty, "-o", output), None, 1, f"plot: {empty}: no records"),
            ("no point", (no_points, "-o", output), None, 1,
             f"plot: {no_points}: no record carries a point"),
            ("output folder missing", (self.recording, "-o", self.dir / "no" / "x.svg"), None,
             1, f"plot: {self.dir / 'no' / 'x.svg'}: cannot create a temporary file in "
             f"'{self.dir / 'no'}': No such file or directory"),
            ("output is a folder", (self.recording, "-o", self.dir, "--format", "svg"), None, 1,
             f"plot: {self.dir}: Is a directory"),
            ("unknown output suffix", (self.recording, "-o", self.dir / "run.pdf"), None, 2,
             "the output must end in .svg or .png"),
            ("suffix and format disagree", (self.recording, "-o", output, "--format", "png"),
             None, 2, "the suffix says svg, --format says png"),
            ("no output", (self.recording,), None, 2,
             "the following arguments are required: -o"),
            ("output is the recording", (as_svg, "-o", as_svg), None, 2,
             "the output would overwrite the recording"),
        ]
        output.write_text("kept")
        recording_text = as_svg.read_text()
        for what, arguments, given, status, message in cases:
            with self.subTest(case=what):
                result = run_plot(*arguments, input=given if given is not None else b"")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr.decode())
                self.assertEqual(result.stdout, b"")
        # Standard input, or standard output, that is the recording.
        for what, arguments, streams in [
                ("input", ("-", "-o", as_svg), {"stdin": as_svg.open("rb")}),
                ("output", (as_svg, "-o", "-"), {"stdout": as_svg.open("ab")})]:
            with self.subTest(case=f"standard {what} is the recording"):
                with streams.get("stdin") or streams["stdout"]:
                    result = subprocess.run([str(PLOT), *map(str, arguments)], **streams,
                                            stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"the output would overwrite the recording", result.stderr)
        self.assertEqual(output.read_text(), "kept")
        self.assertEqual(as_svg.read_text(), recording_text)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         sorted(["old.svg", "bad.jsonl", "shape.jsonl", "empty.jsonl",
                                 "nothing.jsonl", "recording.svg", "run.jsonl"]))

    def test_without_the_velquor_package_it_says_what_to_build(self):
        # A copy outside the source tree, with no package on the path, finds none.
        alone = self.dir / "plot"
        alone.write_bytes(PLOT.read_bytes())
        alone.chmod(0o755)
        output = self.dir / "run.svg"
        environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
        result = subprocess.run([str(alone), str(self.recording), "-o", str(output)],
                                capture_output=True, env=dict(environment, MPLBACKEND="Agg"),
                                timeout=120)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "plot: cannot draw without the velquor Python package: build it (cmake --workflow "
            "--preset default builds build/default/python) or put the folder that holds it on "
            "PYTHONPATH"])
        self.assertFalse(output.exists())

    def test_a_picture_is_not_written_to_a_terminal(self):
        primary, secondary = pty.openpty()
        try:
            result = subprocess.run([str(PLOT), str(self.recording), "-o", "-"],
                                    stdout=secondary, stderr=subprocess.PIPE, timeout=120)
        finally:
            os.close(secondary)
        os.set_blocking(primary, False)
        try:
            written = os.read(primary, 4096)
        except (BlockingIOError, OSError):
            written = b""
        os.close(primary)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"refusing to write a picture to a terminal", result.stderr)
        self.assertEqual(written, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
