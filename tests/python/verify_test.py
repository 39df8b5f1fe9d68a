"""velquor.verify against plant-logger verify: the same ids, counts, first packets and lines over
recordings of a generated capture with faults planted, in both formats and with a logger's own
column names; its options refused as the command line refuses them; a recording that cannot be
read raised as RecordingError with its line."""

import json
import math
import subprocess

import pytest

import velquor


def plant_logger_verify(plant_logger, sent, recorded, arguments=()):
    """What plant-logger verify found, from its --report: (sent, recorded, faults)."""
    report = recorded.with_name(recorded.name + ".report.json")
    run = subprocess.run([plant_logger, "verify", sent, recorded, "--report", report,
                          *arguments], capture_output=True, text=True, timeout=120)
    assert run.returncode in (0, 1), run.stderr
    document = json.loads(report.read_text())
    faults = [(f["id"], f["count"], f["first_packet"], f["message"]) for f in document["faults"]]
    return document["sent"], document["recorded"], faults, document["largest_difference"], \
        run.stderr


@pytest.fixture(scope="module")
def recordings(plant_logger, generated, tmp_path_factory):
    """plant-logger's own CSV and JSON Lines recordings of plant 1's capture: format -> lines."""
    folder = tmp_path_factory.mktemp("recordings")
    lines = {}
    for format in ("csv", "jsonl"):
        path = folder / f"clean.{format}"
        subprocess.run([plant_logger, "replay", generated[1], "--format", format, "--output",
                        path], check=True, timeout=120)
        lines[format] = path.read_text().splitlines(keepends=True)
    return lines


def last_digit_changed(line):
    """A CSV row's value one digit off at its end, or a JSON line's first real the same."""
    head, value = line.rstrip("\n").rsplit(",", 1)
    return f"{head},{value[:-1]}{(int(value[-1]) + 1) % 10}\n"


def mutated_csv(lines):
    rows = list(lines)
    del rows[200:230]                        # a packet and more: packet-missing, point-missing
    rows[500] = last_digit_changed(rows[500])  # value-changed
    rows.insert(900, rows[700])              # packet-duplicated or out of order
    return rows


def mutated_jsonl(lines):
    rows = list(lines)
    del rows[100]                            # packet-missing
    rows[300], rows[301] = rows[301], rows[300]  # packet-out-of-order
    rows.insert(900, rows[700])
    return rows


@pytest.mark.parametrize("format, mutate", [("csv", mutated_csv), ("jsonl", mutated_jsonl)])
def test_the_same_findings_as_plant_logger_verify(plant_logger, generated, recordings, tmp_path,
                                                  format, mutate):
    recorded = tmp_path / f"mutated.{format}"
    recorded.write_text("".join(mutate(recordings[format])))
    sent_count, recorded_count, faults, largest, stderr = plant_logger_verify(
        plant_logger, generated[1], recorded)
    assert len(faults) >= 2, stderr
    report = velquor.verify(generated[1], recorded)
    assert not report.clean
    assert (report.sent, report.recorded) == (sent_count, recorded_count)
    assert [(f.id, f.count, f.first_packet, f.message) for f in report.faults] == faults
    assert report.largest_difference == largest
    # Each first occurrence's line is one plant-logger verify wrote on standard error (there in
    # the order found, then its summary).
    assert sorted(f.line for f in report.faults) == sorted(stderr.splitlines()[:-1])


def test_the_options_are_the_command_line_s(plant_logger, generated, recordings, tmp_path):
    # A logger's own names and no packet number, so packets are matched by time: packet 10
    # stored 30 ms late (within a tolerance of 0.05 s, past one of 0.02 s), and one real of
    # packet 50 one step of the double grid off (within --relative 1e-12 and --tolerance 1000).
    header, *rows = recordings["csv"]
    columns = header.rstrip("\n").split(",")
    renamed = {"time_ns": "stamp", "channel": "group", "point": "tag", "value": "reading"}
    keep = [i for i, name in enumerate(columns) if name not in ("packet", "time")]
    packet, stamp, value, kind = (columns.index(name)
                                  for name in ("packet", "time_ns", "value", "type"))
    out = [",".join(renamed.get(columns[i], columns[i]) for i in keep) + "\n"]
    changed = False
    for row in rows:
        fields = row.rstrip("\n").split(",")
        if fields[packet] == "10":
            fields[stamp] = str(int(fields[stamp]) + 30_000_000)
        if fields[packet] == "50" and not changed and "." in fields[value]:
            fields[value] = repr(math.nextafter(float(fields[value]), math.inf))
            changed = True
        out.append(",".join(fields[i] for i in keep) + "\n")
    assert changed
    recorded = tmp_path / "theirs.csv"
    recorded.write_text("".join(out))
    mapping = [arg for ours, theirs in renamed.items() for arg in ("--column", f"{ours}={theirs}")]
    seen = set()
    for arguments, options in [
            ([], {}),
            (["--time-tolerance", "0.02", "--relative", "1e-12", "--window", "64"],
             {"time_tolerance": 0.02, "relative": 1e-12, "window": 64}),
            (["--tolerance", "1000", "--format", "csv"], {"tolerance": 1000, "format": "csv"})]:
        _, recorded_count, faults, largest, stderr = plant_logger_verify(
            plant_logger, generated[1], recorded, mapping + arguments)
        report = velquor.verify(generated[1], recorded, columns=renamed, **options)
        assert report.match == "time"
        assert report.recorded == recorded_count
        assert [(f.id, f.count, f.first_packet, f.message) for f in report.faults] == faults, \
            arguments
        assert report.largest_difference == largest
        seen.add(tuple(f.id for f in report.faults))
    # Each set of options found something else: the options reached the check.
    assert seen == {("value-changed",), ("packet-missing", "point-not-sent"), ()}, seen


@pytest.mark.parametrize("options, text", [
    ({"time_tolerance": 0}, "time_tolerance 0.0: must be a finite number of seconds above 0"),
    ({"time_tolerance": float("nan")},
     "time_tolerance nan: must be a finite number of seconds above 0"),
    ({"time_tolerance": 9.1e9},
     "time_tolerance 9100000000.0: more seconds than the clock can count (at most 9e9)"),
    ({"tolerance": 0}, "tolerance 0: must be a whole number of 1 or more"),
    ({"relative": float("inf")}, "relative inf: must be a finite number above 0, such as 1e-6"),
    ({"tolerance": 4, "relative": 1e-9}, "tolerance and relative: give one of them"),
    ({"window": 0}, "window 0: must be a whole number of 1 or more"),
    ({"format": "hex"}, "format 'hex': the recording is jsonl or csv"),
])
def test_options_out_of_range_are_refused(generated, tmp_path, options, text):
    recorded = tmp_path / "rec.csv"
    recorded.write_text("packet,channel,point,value\n")
    with pytest.raises(ValueError) as refused:
        velquor.verify(generated[1], recorded, **options)
    assert str(refused.value) == text


def test_a_recording_that_cannot_be_read_is_named_with_its_line(generated, tmp_path):
    recorded = tmp_path / "rec.csv"
    recorded.write_text("packet,channel,point,value\n1,Boiler 1,TI-101 Water outlet,high\n")
    with pytest.raises(velquor.RecordingError) as unreadable:
        velquor.verify(generated[1], recorded)
    assert str(unreadable.value) == f'{recorded}:2: the value "high" of "value" is no number'
    assert unreadable.value.line == 2
    assert isinstance(unreadable.value, velquor.Error)
    with pytest.raises(velquor.CaptureError):
        velquor.verify(tmp_path / "none.vqc", recorded)


def test_a_malformed_packet_sent_is_expected_in_no_recording(plant_logger, tmp_path):
    scenario = tmp_path / "s.json"
    scenario.write_text('{"faults": [{"kind": "malformed", "form": "cut", "at": 3}]}')
    sent, recorded = tmp_path / "sent.vqc", tmp_path / "recorded.jsonl"
    subprocess.run([plant_logger, "generate", "--count", "6", "--start", "1734000000",
                    "--record", sent, "--scenario", scenario, "--quiet"], check=True,
                   capture_output=True, timeout=120)
    # The replay fails its status for the packet it cannot decode and records the other five.
    subprocess.run([plant_logger, "replay", sent, "--format", "jsonl", "--output", recorded],
                   capture_output=True, timeout=120)
    report = velquor.verify(sent, recorded)
    assert report.clean, report
    assert (report.sent, report.undecodable, report.recorded) == (6, 1, 5)
