"""scripts/check-layers against planted references that break its rules, and its rule table against
the one ARCHITECTURE.md shows.

Usage: check_layers_test.py SOURCE_DIR BOUNDARY_ARCHIVE EMULATION_ARCHIVE CONFIG_ARCHIVES
           MODES_OBJECTS PLANTED_OBJECTS [unittest arguments]
CONFIG_ARCHIVES is velquor_json's and velquor_config's, joined by a comma; MODES_OBJECTS the
objects of plant-logger's modes room in plant_logger_core, joined by a comma; PLANTED_OBJECTS the
';'-separated list of the objects of tests/scripts/planted_layers/ and planted_rooms/, each of
which goes to the folder or room its source lies in.
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR, BOUNDARY, EMULATION, CONFIG, MODES, PLANTED = (sys.argv.pop(1) for _ in range(6))
SOURCE_DIR = pathlib.Path(SOURCE_DIR)
CHECK_LAYERS = SOURCE_DIR / "scripts" / "check-layers"
PLANTED_TREE = SOURCE_DIR / "tests" / "scripts" / "planted_layers"
PLANTED_ROOMS = SOURCE_DIR / "tests" / "scripts" / "planted_rooms"


def run(*arguments):
    return subprocess.run([sys.executable, str(CHECK_LAYERS), *arguments], capture_output=True,
                          text=True, check=False)


class CheckLayersTest(unittest.TestCase):
    def test_names_every_planted_reference(self):
        layers = {"boundary": [BOUNDARY], "emulation": [EMULATION], "modes": MODES.split(",")}
        for path in PLANTED.split(";"):
            folder = pathlib.Path(path).parent.name
            layers.setdefault(folder, []).append(path)
        self.assertEqual(sorted(layers), ["boundary", "config", "emulation", "host", "modes",
                                          "output", "replay", "statistics"])
        result = run(str(PLANTED_TREE), "--rooms", str(PLANTED_ROOMS),
                     *(f"{name}={','.join(paths)}" for name, paths in layers.items()))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        expected = [
            'config config/upward.cpp:4 includes "emulation/worker.h", which config may not use',
            'host host/upward.cpp:3 includes "boundary/library_state.h", which host may not use',
            'output output/upward.cpp:5 includes "modes/configuration.h", which output may not '
            "use",
            'statistics statistics/upward.cpp:4 includes "emulation/worker.h", which statistics '
            "may not use",
            "config upward.cpp.o refers to velquor::Plant::buildPacket(bool), defined in "
            "emulation, which config may not use",
            "host upward.cpp.o refers to velquor::libraryState(), defined in boundary, which "
            "host may not use",
            "replay upward.cpp.o refers to velquor::libraryState(), defined in boundary, which "
            "replay may not use",
            "output upward.cpp.o refers to velquor::logger::defaultConfiguration[abi:cxx11](), "
            "defined in modes, which output may not use",
            "statistics upward.cpp.o refers to velquor::Plant::buildPacket(bool), defined in "
            "emulation, which statistics may not use",
            "check-layers: 9 references the rule table does not allow",
        ]
        self.assertEqual(result.stderr.splitlines(), expected)

    def test_swapped_module_layers_name_the_entry_points_reference_to_controller(self):
        # The real archives, boundary's given as config's and config's as boundary's: the
        # archives' members must be read, not only planted objects.
        with tempfile.TemporaryDirectory() as empty:
            result = run(empty, f"config={BOUNDARY}", f"boundary={CONFIG}")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("config libvelquor_boundary.a(entry_points.cpp.o) refers to "
                      "velquor::Controller::prepare(), defined in boundary, which config may not "
                      "use", result.stderr.splitlines())

    def test_a_folder_without_a_rule_or_its_built_files_fails(self):
        # A room given only empty file names ("modes=,") is as uncovered as one not given; the
        # files directly in the rooms' folder (main.cpp) belong to no room.
        with tempfile.TemporaryDirectory() as tree, tempfile.TemporaryDirectory() as rooms:
            for root, folder, source in [(tree, "newfolder", None), (tree, "host", "text.cpp"),
                                         (rooms, "newroom", None), (rooms, "log", "packet_log.cpp"),
                                         (rooms, "modes", "run.cpp")]:
                (pathlib.Path(root) / folder).mkdir()
                if source:
                    (pathlib.Path(root) / folder / source).write_text("")
            (pathlib.Path(rooms) / "main.cpp").write_text("")
            result = run(tree, "--rooms", rooms, "modes=,")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines(), [
            f"check-layers: {tree}/host has sources, but none of its built files were given",
            f"check-layers: {tree}/newfolder has no line in the rule table",
            f"check-layers: {rooms}/log has sources, but none of its built files were given",
            f"check-layers: {rooms}/modes has sources, but none of its built files were given",
            f"check-layers: {rooms}/newroom has no line in the rule table",
        ])

    def test_architecture_shows_the_rule_table(self):
        # The folders' table and the rooms' each stand whole in ARCHITECTURE.md, each where it
        # is explained.
        result = run("--rules")
        self.assertEqual(result.returncode, 0, result.stderr)
        tables = result.stdout.strip("\n").split("\n\n")
        self.assertEqual(len(tables), 2, result.stdout)
        architecture = (SOURCE_DIR / "ARCHITECTURE.md").read_text(encoding="utf-8")
        for table in tables:
            self.assertTrue(f"```\n{table}\n```" in architecture,
                            f"ARCHITECTURE.md does not show the rule table:\n{table}")

if __name__ == "__main__":
    unittest.main()
