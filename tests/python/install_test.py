"""The installed package as a logger's CI meets it: `cmake --install` into a fresh prefix, the
package found through the pkg-config variable pythondir alone (no build tree on the path, no
LD_LIBRARY_PATH), reading with the prefix's own host library, and plain `pytest` running the
guide's example with the plugin found by its entry point, and the guide's other Python lines as
they stand."""

import csv
import os
import re
import subprocess
import sys

import pytest

INTEGER_TYPES = {"Concentration", "Level", "Quantity", "Volume"}


@pytest.fixture(scope="module")
def prefix(build_dir, tmp_path_factory):
    prefix = tmp_path_factory.mktemp("install") / "prefix"
    subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True,
                   capture_output=True, timeout=240)
    return prefix


@pytest.fixture(scope="module")
def installed_env(prefix):
    libdir = os.environ["VELQUOR_TEST_LIBDIR"]
    env = {name: value for name, value in os.environ.items()
           if name not in ("PYTHONPATH", "LD_LIBRARY_PATH") and not name.startswith("VELQUOR_")}
    env["PKG_CONFIG_PATH"] = str(prefix / libdir / "pkgconfig")
    pythondir = subprocess.run(["pkg-config", "--variable=pythondir", "VelquorPlantEmulator"],
                               env=env, check=True, capture_output=True, text=True).stdout.strip()
    assert pythondir, "the pkg-config file has no pythondir"
    env["PYTHONPATH"] = pythondir
    env["PATH"] = f"{prefix / 'bin'}{os.pathsep}{env['PATH']}"
    return env


def test_the_package_imports_from_pythondir_with_the_prefix_s_library(prefix, installed_env):
    done = subprocess.run(
        [sys.executable, "-c",
         "import velquor, os; print(velquor.__file__); "
         "print(os.path.realpath(velquor._velquor._library_folder())); "
         "print(velquor.PlantDescription(os.environ['CONFIG'], 1))"],
        env=dict(installed_env, CONFIG=subprocess.run(
            ["pkg-config", "--variable=exampleconfig", "VelquorPlantEmulator"], env=installed_env,
            check=True, capture_output=True, text=True).stdout.strip()),
        check=True, capture_output=True, text=True)
    package, library_folder, description = done.stdout.splitlines()
    assert os.path.realpath(package) == os.path.realpath(
        prefix / os.environ["VELQUOR_TEST_LIBDIR"]
        / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages" / "velquor"
        / "__init__.py")
    assert library_folder == os.path.realpath(prefix / os.environ["VELQUOR_TEST_LIBDIR"])
    assert description == "PlantDescription('Boiler house', 6 channels, 21 points)"
    for stub in ("_velquor.pyi", "py.typed"):
        assert os.path.exists(os.path.join(installed_env["PYTHONPATH"], "velquor", stub))


def test_plain_pytest_runs_the_readme_example_with_the_installed_plugin(
        source_dir, installed_env, tmp_path):
    readme = (source_dir / "docs" / "guide.md").read_text(encoding="utf-8")
    example = re.search(r"<!-- pytest-example -->\n```python\n(.*?)```", readme, re.S).group(1)
    (tmp_path / "test_logger.py").write_text(example)
    done = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider"],
                          cwd=tmp_path, env=installed_env, capture_output=True, text=True,
                          timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
    assert re.search(r"^plugins: .*velquor-0\.1\.0", done.stdout, re.M), done.stdout
    assert re.search(r"^=+ 1 passed in ", done.stdout, re.M), done.stdout


def guide_block(source_dir, mark, language):
    guide = (source_dir / "docs" / "guide.md").read_text(encoding="utf-8")
    found = re.search(rf"<!-- {mark} -->\n```{language}\n(.*?)```", guide, re.S)
    assert found, f"docs/guide.md holds no {language} block after <!-- {mark} -->"
    return found.group(1)


def test_the_guide_s_python_lines_run_as_they_stand_with_the_installed_package(
        source_dir, installed_env, tmp_path):
    # What the lines read: a capture, the configuration, a report of the checking module over
    # the capture, each made by the prefix's plant-logger.
    def run(*arguments, **environment):
        subprocess.run(["plant-logger", *arguments], cwd=tmp_path, check=True,
                       capture_output=True, env=dict(installed_env, **environment), timeout=120)
    config = subprocess.run(["pkg-config", "--variable=exampleconfig", "VelquorPlantEmulator"],
                            env=installed_env, check=True, capture_output=True,
                            text=True).stdout.strip()
    (tmp_path / "VelquorPlants.txt").write_bytes(open(config, "rb").read())
    run("generate", "--count", "20", "--start", "2024-12-12T10:40:00Z", "--record", "run.vqc")
    checkmodule = subprocess.run(["pkg-config", "--variable=checkmodule", "VelquorPlantEmulator"],
                                 env=installed_env, check=True, capture_output=True,
                                 text=True).stdout.strip()
    run("--library", checkmodule, "--count", "5", "--quiet", "--output", "/dev/null",
        VELQUOR_SPEED="max", VELQUOR_CHECK_REPORT=str(tmp_path / "check-report.json"))

    # The lines that find the package: PYTHONPATH is what they export, nothing before them.
    without_path = {name: value for name, value in installed_env.items() if name != "PYTHONPATH"}
    done = subprocess.run(["bash", "-e", "-c", guide_block(source_dir, "python-path", "sh")],
                          cwd=tmp_path, env=without_path, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout == "PlantDescription('Boiler house', 6 channels, 21 points)\n"

    # The walkthrough prints a line per value; the capture's own values, counted by replay.
    (tmp_path / "walkthrough.py").write_text(guide_block(source_dir, "python-api", "python"))
    done = subprocess.run([sys.executable, "walkthrough.py"], cwd=tmp_path, env=installed_env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    records = subprocess.run(["plant-logger", "replay", "run.vqc", "--format", "csv"],
                             cwd=tmp_path, env=installed_env, check=True, capture_output=True,
                             text=True).stdout.splitlines()[1:]
    expected = []
    for record in csv.DictReader(["time,packet,channel,point,type,value,plant_number,time_ns",
                                  *records]):
        value = record["value"]
        expected.append(f"{record['packet']} {record['channel']} {record['point']} "
                        f"{int(value) if record['type'] in INTEGER_TYPES else float(value)}")
    assert done.stdout.splitlines() == expected
