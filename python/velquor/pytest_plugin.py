"""pytest plugin: the checking module for a logger's tests.

Loaded with `pytest -p velquor.pytest_plugin`, or by plain `pytest` wherever the installed
package is on the path (its pytest11 entry point). A test takes the fixture velquor_kit and runs
its logger with kit.env, loading kit.module where it loads the emulator:

    def test_logger_keeps_the_hand_off(velquor_kit):
        subprocess.run(["my-logger", "--module", velquor_kit.module], env=velquor_kit.env,
                       check=True, timeout=60)

When the test's body has passed, the plugin reads the checking module's report and fails the
test with each broken obligation's id and line; a report still missing, or one whose run has
not ended, is waited for until the kit's teardown and fails the test there.

A test that hands over its logger's own export of what it recorded,

        velquor_kit.verify_recording("export.csv", columns={"packet": "seq"})

has it checked against what the module handed over (VELQUOR_CAPTURE's file) by velquor.verify,
with velquor.verify's options, at the same time; each recording fault fails the test with its id
and line, as plant-logger verify writes them.

Options: --velquor-speed (VELQUOR_SPEED, max unless given) and --velquor-timeout
(VELQUOR_CHECK_TIMEOUT: the seconds after which the module counts a packet as not
acknowledged; the module's 10 unless given).
"""

import os
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

import pytest

from velquor import _velquor
from velquor.report import CheckReport

_Path = Union[str, "os.PathLike[str]"]
_VERIFY_OPTIONS = ("columns", "format", "time_tolerance", "tolerance", "relative", "window")

_KIT_KEY = pytest.StashKey["VelquorKit"]()
_CHECK_MODULE = "libVelquorPlantCheck.so"


def _check_module_path() -> str:
    """The checking module beside the host library this package was built with."""
    return os.path.join(_velquor._library_folder(), _CHECK_MODULE)


class VelquorKit:
    """What a test's logger runs with, and what the checking module found.

    module   the checking module's path, for the logger to load instead of the emulator
    env      os.environ with VELQUOR_SPEED, VELQUOR_CHECK_REPORT, VELQUOR_CAPTURE and, when
             --velquor-timeout is given, VELQUOR_CHECK_TIMEOUT
    report   the report so far (a velquor.CheckReport), or None while there is none
    require_report  True: a test that ends without a report fails, since its logger then never
             prepared the checking module; set it False in a test that runs no logger
    capture  VELQUOR_CAPTURE's pattern; capture_for(plant, run) is one run's file
    """

    def __init__(self, folder: Path, speed: str, timeout: Optional[str]) -> None:
        self.module: str = _check_module_path()
        self.report_path: Path = folder / "velquor-check-report.json"
        # What the replay and checking modules hand over, one capture per plant and run.
        self.capture: Path = folder / "velquor-sent-{plant}-{run}.vqc"
        self.env: Dict[str, str] = dict(os.environ)
        self.env["VELQUOR_SPEED"] = speed
        self.env["VELQUOR_CHECK_REPORT"] = str(self.report_path)
        self.env["VELQUOR_CAPTURE"] = str(self.capture)
        if timeout is not None:
            self.env["VELQUOR_CHECK_TIMEOUT"] = timeout
        self.require_report: bool = True
        self.checked = False
        # (export, sent or None for the one capture there is, velquor.verify's options)
        self.recordings: List[Tuple[Path, Optional[Path], Dict[str, Any]]] = []

    @property
    def report(self) -> Optional[CheckReport]:
        return CheckReport(self.report_path) if self.report_path.exists() else None

    def capture_for(self, plant: int, run: int = 1) -> Path:
        """The capture of what the module handed over in run (from 1) of plant."""
        return Path(str(self.capture).replace("{plant}", str(plant)).replace("{run}", str(run)))

    def verify_recording(self, path: _Path, sent: Optional[_Path] = None,
                         **options: Any) -> None:
        """Hands over the logger's export at path, to be checked once the run has ended
        against sent, by default the one capture the module wrote. options are
        velquor.verify's: columns, format, time_tolerance, tolerance, relative, window."""
        unknown = sorted(set(options) - set(_VERIFY_OPTIONS))
        if unknown:
            raise TypeError(f"verify_recording: no option {', '.join(unknown)} (velquor.verify "
                            f"takes {', '.join(_VERIFY_OPTIONS)})")
        self.recordings.append((Path(path), None if sent is None else Path(sent), options))

    def _sent_for(self, recording: Path, sent: Optional[Path]) -> Tuple[Optional[Path], str]:
        if sent is not None:
            return sent, ""
        folder = self.capture.parent
        captures = sorted(folder.glob("velquor-sent-*.vqc"))
        if len(captures) == 1:
            return captures[0], ""
        if not captures:
            return None, (f"velquor: nothing to verify the recording {recording} against: no "
                          f"capture in {folder}, so the logger never ran {self.module} with "
                          f"velquor_kit.env")
        return None, (f"velquor: {len(captures)} captures in {folder} to verify the recording "
                      f"{recording} against: name its run, verify_recording(path, "
                      f"sent=velquor_kit.capture_for(plant, run))")

    def recording_findings(self) -> List[str]:
        """The lines of every handed-over recording's faults, or of why it could not be
        checked."""
        lines: List[str] = []
        for recording, given, options in self.recordings:
            sent, why = self._sent_for(recording, given)
            if sent is None:
                lines.append(why)
                continue
            try:
                result = _velquor.verify(sent, recording, **options)
            except (_velquor.Error, ValueError) as error:
                lines.append(f"velquor: cannot verify the recording {recording}: {error}")
                continue
            if result.clean:
                continue
            lines.append(f"velquor: the logger's recording {recording} is not what was sent "
                         f"({sent}): {result.sent} packets sent, {result.recorded} recorded:")
            for fault in result.faults:
                lines.append(f"  {fault.line} [{fault.count} "
                             f"time{'s' if fault.count != 1 else ''}, first at packet "
                             f"{fault.first_packet}]")
        return lines

    def findings(self, final: bool) -> Optional[str]:
        """The text the test fails with, or None. Before the end (final False) a missing
        report or a run not ended yet is no finding: it may still come, and the recordings
        handed over wait for it, since their capture is whole only once the run has ended."""
        lines: List[str] = []
        report = self.report
        if report is None:
            if not final:
                return None
            if self.require_report:
                return (f"velquor: no checking module report at {self.report_path}: the logger "
                        f"never prepared {self.module} with velquor_kit.env")
        elif report.complete is False:
            if not final:
                return None
            return (f"velquor: the checking module's report {self.report_path} says a run "
                    f"has not ended (the logger ended before its worker, or is still running)")
        elif report.broken:
            lines.append(f"velquor: the logger broke {len(report.broken)} "
                         f"obligation{'s' if len(report.broken) != 1 else ''} "
                         f"(report {self.report_path}):")
            for breach in report.broken:
                lines.append(f"  {breach.line} [{breach.count} "
                             f"time{'s' if breach.count != 1 else ''}, first at packet "
                             f"{breach.first_packet}]")
        self.checked = True
        lines.extend(self.recording_findings())
        return "\n".join(lines) if lines else None


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("velquor", "the checking module (velquor_kit)")
    group.addoption("--velquor-speed", default="max", metavar="SPEED",
                    help="VELQUOR_SPEED for the logger: recorded, max or a factor above 0 "
                         "(default: max)")
    group.addoption("--velquor-timeout", default=None, metavar="SECONDS",
                    help="VELQUOR_CHECK_TIMEOUT for the logger: seconds after which a packet "
                         "counts as not acknowledged (default: the module's, 10)")


@pytest.fixture
def velquor_kit(request: pytest.FixtureRequest, tmp_path: Path) -> Iterator[VelquorKit]:
    kit = VelquorKit(tmp_path, request.config.getoption("velquor_speed"),
                     request.config.getoption("velquor_timeout"))
    request.node.stash[_KIT_KEY] = kit
    yield kit
    if not kit.checked:
        failure = kit.findings(final=True)
        if failure is not None:
            pytest.fail(failure, pytrace=False)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]):
    outcome = yield
    report = outcome.get_result()
    kit = item.stash.get(_KIT_KEY, None)
    if kit is None or call.when != "call" or kit.checked:
        return
    failure = kit.findings(final=False)
    if failure is None:
        return
    if report.passed:
        # The test's own failure, its text what pytest shows of a pytest.fail(pytrace=False):
        # the failure's section, and a JUnit report's failure message.
        report.outcome = "failed"
        report.longrepr = failure
    else:
        report.sections.append(("velquor", failure))
