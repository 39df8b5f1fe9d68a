"""What the tests of the velquor package run: CTest (CMakeLists.txt beside this file) names the
built programs in the environment and puts the build tree's package first on PYTHONPATH."""

import os
import pathlib
import subprocess

import pytest

pytest_plugins = ["pytester"]


def _named(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.exit(f"{variable} is not set: run these tests through ctest", returncode=2)
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def plant_logger():
    return _named("VELQUOR_TEST_PLANT_LOGGER")


@pytest.fixture(scope="session")
def report_host():
    return _named("VELQUOR_TEST_REPORT_HOST")


@pytest.fixture(scope="session")
def example_config():
    return _named("VELQUOR_TEST_SOURCE_DIR") / "examples" / "VelquorPlants.txt"


@pytest.fixture(scope="session")
def source_dir():
    return _named("VELQUOR_TEST_SOURCE_DIR")


@pytest.fixture(scope="session")
def build_dir():
    return _named("VELQUOR_TEST_BUILD_DIR")


@pytest.fixture(scope="session")
def generated(plant_logger, example_config, tmp_path_factory):
    """Captures of the bundled plants made by plant-logger generate: plant -> path."""
    folder = tmp_path_factory.mktemp("generated")
    captures = {}
    for plant, count in ((1, 3000), (2, 500), (3, 500)):
        path = folder / f"plant-{plant}.vqc"
        subprocess.run([plant_logger, "generate", example_config, "--plant", str(plant),
                        "--count", str(count), "--start", "2024-12-12T10:40:00Z",
                        "--record", path, "--quiet"], check=True, timeout=120)
        captures[plant] = path
    return captures
