"""velquor.CheckReport over the reports the checking module really writes (a small logger that
breaks one obligation, or none), and over what another version of it may write."""

import json
import os
import subprocess

import pytest

import velquor


def run_host(report_host, config, folder, fault, **controls):
    report = folder / "report.json"
    module = os.path.join(velquor._velquor._library_folder(), "libVelquorPlantCheck.so")
    # The module's own timeout: none of these faults needs a short one, and a busy machine can
    # hold a correct consumer's acknowledgement past a short one.
    environment = dict(os.environ, VELQUOR_SPEED="max", VELQUOR_CHECK_REPORT=str(report),
                       **controls)
    done = subprocess.run([report_host, module, config, fault], env=environment,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return report, done.stderr


@pytest.mark.parametrize("fault", ["packet-not-emptied", "state-unknown"])
def test_a_broken_obligation_reads_with_its_id_and_line(report_host, example_config, tmp_path,
                                                        fault):
    path, stderr = run_host(report_host, example_config, tmp_path, fault)
    report = velquor.CheckReport(path)
    assert [breach.id for breach in report.broken] == [fault]
    breach = report.broken[0]
    assert breach.count >= 1 and breach.first_packet >= 1
    # The report's line is the one the module wrote on standard error.
    assert breach.line in stderr.splitlines()
    assert report.packets >= 8
    assert not report.ok


def test_a_clean_run_reads_as_ok(report_host, example_config, tmp_path):
    report = velquor.CheckReport(run_host(report_host, example_config, tmp_path, "none")[0])
    assert report.broken == []
    assert report.ok
    assert set(report.acknowledgement_ms) >= {"p50", "p99", "max"}


def test_an_ignored_obligation_reads_apart_and_leaves_the_report_ok(report_host, example_config,
                                                                    tmp_path):
    path, stderr = run_host(report_host, example_config, tmp_path, "state-unknown",
                            VELQUOR_CHECK_IGNORE="state-unknown")
    report = velquor.CheckReport(path)
    assert report.broken == [] and report.ok
    [breach] = report.ignored
    assert (breach.id, breach.manual, breach.ignored) == (
        "state-unknown", "docs/guide.md#state-unknown", True)
    assert breach.line in stderr.splitlines()


def test_keys_are_read_leniently(tmp_path):
    path = tmp_path / "report.json"
    path.write_text(json.dumps({"packets": 3, "complete": False, "from_a_newer_module": [1],
                                "broken": [{"id": "block-in-use", "message": "twice"}]}))
    report = velquor.CheckReport(path)
    assert (report.packets, report.complete, report.acknowledgement_ms) == (3, False, None)
    assert report.broken == [velquor.Breach("block-in-use", 0, 0, "twice")]
    assert report.ignored == [] and report.broken[0].line == "VelquorPlantCheck: block-in-use: twice"
    assert report.document["from_a_newer_module"] == [1]
    assert not report.ok
    path.write_text('{"packets": 0, "broken": []}')
    report = velquor.CheckReport(path)
    assert report.complete is None and report.ok
    path.write_text('{"packets": 0, "broken": [], "complete": false}')
    assert not velquor.CheckReport(path).ok


@pytest.mark.parametrize("content, message", [
    (None, "cannot read check report {path}: No such file or directory"),
    ("{", "{path}: not JSON: Expecting property name enclosed in double quotes: line 1 column 2 "
          "(char 1)"),
    ("[]", "{path}: not a report of the checking module"),
    ('{"broken": [{"count": 1}]}', "{path}: a broken entry without an id: {{'count': 1}}"),
    ('{"broken": [], "ignored": [{"count": 1}]}',
     "{path}: an ignored entry without an id: {{'count': 1}}"),
    ('{"broken": [], "ignored": {}}', "{path}: not a report of the checking module"),
])
def test_what_is_no_report_is_one_line_naming_the_file(tmp_path, content, message):
    path = tmp_path / "report.json"
    if content is not None:
        path.write_text(content)
    with pytest.raises(velquor.ReportError) as error:
        velquor.CheckReport(path)
    assert str(error.value) == message.format(path=path)
