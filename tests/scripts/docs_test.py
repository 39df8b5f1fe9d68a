"""The manual as a reader meets it: the README and every page of docs/.

- Every link between the pages names a file of the tree and, after '#', a heading of that file
  (as a Markdown viewer makes its anchor), so a section that moves or is renamed breaks no link.
- Every contents list names the page's headings, in order.
- Every shell block marked <!-- run --> runs as it stands, in page order, in one folder per page
  with the build's plant-logger first on PATH: a capture (run.vqc) and a configuration of one's
  own (my-plants.json, the bundled example) are there before the first block, as the pages
  assume. A block fails on the first command that fails, a pipe's included.

Usage: docs_test.py SOURCE_DIR PLANT_LOGGER (CTest passes them).
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR, PLANT_LOGGER = (pathlib.Path(sys.argv.pop(1)) for _ in range(2))
PAGES = [SOURCE_DIR / "README.md", *sorted((SOURCE_DIR / "docs").glob("*.md"))]
FENCE = re.compile(r"^```.*?^```", re.M | re.S)
RUN_BLOCK = re.compile(r"^<!-- run -->\n```sh\n(.*?)^```", re.M | re.S)
LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchor(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def headings(text):
    return re.findall(r"^(#{2,6}) (.+)$", FENCE.sub("", text), re.M)


class DocsTest(unittest.TestCase):
    def test_every_link_names_a_file_and_a_heading_of_it(self):
        checked = 0
        for page in PAGES:
            for target in LINK.findall(FENCE.sub("", page.read_text(encoding="utf-8"))):
                if re.match(r"^[a-z]+:", target):
                    continue
                path, _, section = target.partition("#")
                linked = (page.parent / path).resolve() if path else page
                with self.subTest(page=page.name, link=target):
                    self.assertTrue(linked.exists(), f"{linked} does not exist")
                    if section:
                        anchors = {anchor(h) for _, h in headings(linked.read_text("utf-8"))}
                        self.assertIn(section, anchors)
                checked += 1
        self.assertGreater(checked, 20)

    def test_every_contents_list_names_the_headings_in_order(self):
        for page in PAGES[1:]:
            text = page.read_text(encoding="utf-8")
            with self.subTest(page=page.name):
                found = re.search(r"^Contents:\n\n((?:\s*- \[.*\n)+)", text, re.M)
                self.assertIsNotNone(found, "no contents list")
                listed = re.findall(r"\]\(#([^)]+)\)", found.group(1))
                body = text[found.end():]
                self.assertEqual(listed, [anchor(h) for level, h in headings(body)
                                          if len(level) <= 3])

    def test_marked_shell_blocks_run_as_they_stand(self):
        ran = 0
        for page in PAGES:
            blocks = RUN_BLOCK.findall(page.read_text(encoding="utf-8"))
            if not blocks:
                continue
            with tempfile.TemporaryDirectory() as folder:
                folder = pathlib.Path(folder)
                for tree in ("examples", "schema", "scripts"):
                    (folder / tree).symlink_to(SOURCE_DIR / tree)
                shutil.copyfile(SOURCE_DIR / "examples" / "VelquorPlants.txt",
                                folder / "my-plants.json")
                subprocess.run([PLANT_LOGGER, "generate", "--count", "20", "--start",
                                "2024-12-12T10:40:00Z", "--record", "run.vqc", "--quiet"],
                               cwd=folder, check=True, capture_output=True)
                env = dict(os.environ, MPLBACKEND="Agg",
                           PATH=f"{PLANT_LOGGER.parent}{os.pathsep}{os.environ['PATH']}")
                for key in [key for key in env if key.startswith("VELQUOR_")]:
                    del env[key]
                for block in blocks:
                    with self.subTest(page=page.name, block=block):
                        done = subprocess.run(["bash", "-c", "set -eo pipefail\n" + block],
                                              cwd=folder, env=env, capture_output=True,
                                              text=True, stdin=subprocess.DEVNULL, timeout=240)
                        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    ran += 1
        self.assertGreaterEqual(ran, 6)


if __name__ == "__main__":
    unittest.main()
