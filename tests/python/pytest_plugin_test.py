"""velquor.pytest_plugin as a logger's test suite meets it: the guide's example run as it
stands, with plant-logger as the logger and then with one that breaks an obligation; the
entry point; the kit's environment and options; a report that never comes or never ends.
Each run is a pytest of its own in a subprocess (pytester), as a CI would start it."""

import json
import os
import re
import stat

import pytest


@pytest.fixture
def readme_example(source_dir):
    readme = (source_dir / "docs" / "guide.md").read_text(encoding="utf-8")
    found = re.search(r"<!-- pytest-example -->\n```python\n(.*?)```", readme, re.S)
    assert found, "docs/guide.md holds no Python block after <!-- pytest-example -->"
    return found.group(1)


@pytest.fixture
def logger_path(monkeypatch):
    """PATH with folder first, where the test's plant-logger is."""
    def path_with(folder):
        monkeypatch.setenv("PATH", f"{folder}{os.pathsep}{os.environ['PATH']}")
    return path_with


def test_readme_example_passes_with_a_logger_that_keeps_the_contract(
        pytester, readme_example, plant_logger, logger_path):
    pytester.makepyfile(test_logger=readme_example)
    logger_path(plant_logger.parent)
    result = pytester.runpytest_subprocess("-p", "velquor.pytest_plugin")
    result.assert_outcomes(passed=1)


def test_readme_example_fails_with_the_id_of_a_planted_fault(
        pytester, readme_example, report_host, example_config, logger_path):
    # A "plant-logger" that is a small logger breaking packet-not-emptied over the module it is
    # given with --library.
    folder = pytester.mkdir("faulty-bin")
    stand_in = folder / "plant-logger"
    stand_in.write_text(f'#!/bin/sh\nexec "{report_host}" "$2" "{example_config}" '
                        f'packet-not-emptied\n')
    stand_in.chmod(stand_in.stat().st_mode | stat.S_IXUSR)
    pytester.makepyfile(test_logger=readme_example)
    logger_path(folder)
    result = pytester.runpytest_subprocess("-p", "velquor.pytest_plugin", "-rf")
    result.assert_outcomes(failed=1)
    # pytest's own failure text: the short summary line and the failure's section.
    result.stdout.re_match_lines([
        r"_+ test_logger_keeps_its_side_of_the_hand_off _+",
        r"velquor: the logger broke 1 obligation \(report .*velquor-check-report.json\):",
        r"  VelquorPlantCheck: packet-not-emptied: the worker was woken .* \[\d+ times?, "
        r"first at packet \d+\]",
        r"FAILED test_logger.py::test_logger_keeps_its_side_of_the_hand_off",
    ])


def test_a_recording_fault_in_the_logger_s_export_fails_the_test_with_its_id(
        pytester, plant_logger, logger_path):
    # plant-logger as the logger, its CSV records as its export: handed over whole it passes;
    # with packet 7's rows left out, as a logger that drops a packet stores it, the test fails
    # with the recording check's id and line in pytest's own failure text.
    pytester.makepyfile(test_logger="""
        import subprocess

        import pytest

        @pytest.mark.parametrize("dropped", [None, "7"])
        def test_logger_records_what_was_sent(velquor_kit, tmp_path, dropped):
            export = tmp_path / "export.csv"
            subprocess.run(["plant-logger", "--library", velquor_kit.module, "--count", "20",
                            "--quiet", "--format", "csv", "--output", export],
                           env=velquor_kit.env, check=True, timeout=120)
            header, *rows = export.read_text().splitlines(keepends=True)
            packet = header.split(",").index("packet")
            kept = [row for row in rows if row.split(",")[packet] != dropped]
            assert len(kept) < len(rows) or dropped is None
            export.write_text(header + "".join(kept))
            velquor_kit.verify_recording(export)
    """)
    logger_path(plant_logger.parent)
    result = pytester.runpytest_subprocess("-p", "velquor.pytest_plugin", "-rf")
    result.assert_outcomes(passed=1, failed=1)
    result.stdout.re_match_lines([
        r"_+ test_logger_records_what_was_sent\[7\] _+",
        r"velquor: the logger's recording .*export.csv is not what was sent "
        r"\(.*velquor-sent-1-1.vqc\): 20 packets sent, 19 recorded:",
        r"  plant-logger verify: packet-missing: packet 7 \(sent at time_ns \d+, plant 1\) is "
        r"not in the recording \[1 time, first at packet 7\]",
        r"FAILED test_logger.py::test_logger_records_what_was_sent\[7\]",
    ])


def test_verify_recording_takes_velquor_verify_s_options_and_names_the_capture(pytester):
    pytester.makepyfile(test_kit="""
        import pytest

        def test_unknown_option(velquor_kit):
            velquor_kit.require_report = False
            with pytest.raises(TypeError, match="no option tolerances"):
                velquor_kit.verify_recording("export.csv", tolerances=3)

        def test_no_capture(velquor_kit, tmp_path):
            velquor_kit.require_report = False
            velquor_kit.verify_recording(tmp_path / "export.csv", window=4)

        def test_two_runs(velquor_kit, tmp_path):
            velquor_kit.require_report = False
            for run in (1, 2):
                velquor_kit.capture_for(1, run).write_bytes(b"")
            assert velquor_kit.capture_for(1, 2).name == "velquor-sent-1-2.vqc"
            velquor_kit.verify_recording(tmp_path / "export.csv")

        def test_not_readable(velquor_kit, tmp_path):
            velquor_kit.require_report = False
            velquor_kit.verify_recording(tmp_path / "export.csv", sent=tmp_path / "sent.vqc")
    """)
    result = pytester.runpytest_subprocess("-p", "velquor.pytest_plugin", "-rE")
    result.assert_outcomes(passed=4, errors=3)
    result.stdout.re_match_lines([
        r"velquor: nothing to verify the recording .*export.csv against: no capture in .*, so "
        r"the logger never ran .*libVelquorPlantCheck.so with velquor_kit.env",
        r"velquor: 2 captures in .* to verify the recording .*export.csv against: name its run, "
        r"verify_recording\(path, sent=velquor_kit.capture_for\(plant, run\)\)",
        r"velquor: cannot verify the recording .*export.csv: .*sent.vqc: cannot open: No such "
        r"file or directory",
    ])


def test_plain_pytest_finds_the_plugin_by_its_entry_point(pytester, monkeypatch):
    pytester.makepyfile(test_kit="""
        def test_kit(velquor_kit):
            velquor_kit.require_report = False
            assert velquor_kit.module.endswith("/libVelquorPlantCheck.so")
    """)
    # Without -p, and with -p too: the entry point and the option register it once.
    pytester.runpytest_subprocess().assert_outcomes(passed=1)
    pytester.runpytest_subprocess("-p", "velquor.pytest_plugin").assert_outcomes(passed=1)
    # Not found where autoloading is off and no -p asks for it.
    monkeypatch.setenv("PYTEST_DISABLE_PLUGIN_AUTOLOAD", "1")
    pytester.runpytest_subprocess().assert_outcomes(errors=1)


def test_the_kit_gives_the_environment_and_the_options(pytester, monkeypatch, build_dir):
    monkeypatch.setenv("VELQUOR_KIT_TEST_MARK", "kept")
    pytester.makepyfile(test_kit="""
        import json, os, pathlib

        def test_kit(velquor_kit):
            velquor_kit.require_report = False
            pathlib.Path(os.environ["OUT"]).write_text(json.dumps(
                {"module": velquor_kit.module, "env": velquor_kit.env,
                 "report": velquor_kit.report}))
    """)
    out = pytester.path / "out.json"
    monkeypatch.setenv("OUT", str(out))
    pytester.runpytest_subprocess("-p", "velquor.pytest_plugin").assert_outcomes(passed=1)
    seen = json.loads(out.read_text())
    assert os.path.samefile(seen["module"], build_dir / "src" / "libVelquorPlantCheck.so")
    env = seen["env"]
    assert env["VELQUOR_KIT_TEST_MARK"] == "kept"
    assert env["VELQUOR_SPEED"] == "max"
    assert "VELQUOR_CHECK_TIMEOUT" not in env
    assert env["VELQUOR_CHECK_REPORT"].endswith("/velquor-check-report.json")
    assert env["VELQUOR_CAPTURE"].endswith("/velquor-sent-{plant}-{run}.vqc")
    assert os.path.dirname(env["VELQUOR_CHECK_REPORT"]) == os.path.dirname(env["VELQUOR_CAPTURE"])
    assert seen["report"] is None

    pytester.runpytest_subprocess("-p", "velquor.pytest_plugin", "--velquor-speed", "2.5",
                                  "--velquor-timeout=0.5").assert_outcomes(passed=1)
    env = json.loads(out.read_text())["env"]
    assert (env["VELQUOR_SPEED"], env["VELQUOR_CHECK_TIMEOUT"]) == ("2.5", "0.5")

    result = pytester.runpytest_subprocess("-p", "velquor.pytest_plugin", "--help")
    result.stdout.fnmatch_lines(["*--velquor-speed=SPEED*", "*--velquor-timeout=SECONDS*"])


def test_a_report_that_never_comes_or_never_ends_fails_at_teardown(pytester):
    pytester.makepyfile(test_kit="""
        import json

        def test_no_logger_ran(velquor_kit):
            pass

        def test_run_not_ended(velquor_kit):
            velquor_kit.report_path.write_text(json.dumps(
                {"packets": 3, "broken": [], "complete": False}))

        def test_run_ended(velquor_kit):
            velquor_kit.report_path.write_text(json.dumps(
                {"packets": 3, "broken": [], "complete": True}))
    """)
    result = pytester.runpytest_subprocess("-p", "velquor.pytest_plugin", "-rE")
    result.assert_outcomes(passed=3, errors=2)
    result.stdout.re_match_lines([
        r"_+ ERROR at teardown of test_no_logger_ran _+",
        r"velquor: no checking module report at .*velquor-check-report.json: the logger never "
        r"prepared .*libVelquorPlantCheck.so with velquor_kit.env",
        r"_+ ERROR at teardown of test_run_not_ended _+",
        r"velquor: the checking module's report .* says a run has not ended",
        r"ERROR test_kit.py::test_no_logger_ran",
        r"ERROR test_kit.py::test_run_not_ended",
    ])


def test_a_test_that_fails_by_itself_shows_the_findings_beside_its_own_failure(pytester):
    pytester.makepyfile(test_kit="""
        import json

        def test_both(velquor_kit):
            velquor_kit.report_path.write_text(json.dumps({"packets": 9, "broken": [
                {"id": "state-unknown", "count": 2, "first_packet": 4, "message": "odd"}]}))
            assert 1 == 2
    """)
    result = pytester.runpytest_subprocess("-p", "velquor.pytest_plugin")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*assert 1 == 2*", "*velquor*",
                                 "*VelquorPlantCheck: state-unknown: odd [[]2 times, first at "
                                 "packet 4[]]"])
