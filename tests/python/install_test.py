"""The installed package as a logger's CI meets it: `cmake --install` into a fresh prefix, the
package found through the pkg-config variable pythondir alone (no build tree on the path, no
LD_LIBRARY_PATH), reading with the prefix's own host library, and plain `pytest` running the
guide's example with the plugin found by its entry point."""

import os
import re
import subprocess
import sys

import pytest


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
