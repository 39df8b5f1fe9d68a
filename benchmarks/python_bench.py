#!/usr/bin/python3
"""The velquor Python package against plant-logger over one capture, side by side.

Measures, over a capture of --packets packets of the bundled plant 1 (made with plant-logger
generate unless --capture names one):
  replay   plant-logger replay CAPTURE --format jsonl --speed max > /dev/null, a whole process
  iterate  a whole python3 process that iterates every packet of velquor.Capture(CAPTURE) and
           reads every point's name, type and value
  values   capture.values(point) for one point, timed inside one process
replay and iterate run in turn, pair by pair, so that a drift of the machine's speed moves both;
each figure is the median of --runs, and the ratio the median of the pairs' ratios.

Usage: python_bench.py BUILD_DIR [--packets N] [--runs R] [--capture FILE]
BUILD_DIR is a build with the package (build/default); run it with the interpreter the package
was built for (/usr/bin/python3).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ITERATE = """
import sys, velquor
values = 0
for packet in velquor.Capture(sys.argv[1]):
    for channel in packet.channels:
        for point in channel.points:
            point.name, point.type, point.value
            values += 1
print(values)
"""


def timed(command, **options):
    start = time.perf_counter()
    subprocess.run(command, check=True, **options)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--packets", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--capture", help="a capture to read instead of a generated one")
    arguments = parser.parse_args()

    plant_logger = os.path.join(arguments.build_dir, "tools", "plant-logger", "plant-logger")
    package_dir = os.path.join(arguments.build_dir, "python")
    sys.path.insert(0, package_dir)
    import velquor  # pylint: disable=import-outside-toplevel

    with tempfile.TemporaryDirectory() as folder:
        capture = arguments.capture
        if capture is None:
            capture = os.path.join(folder, "bench.vqc")
            subprocess.run([plant_logger, "generate", "--count", str(arguments.packets),
                            "--start", "2024-12-12T10:40:00Z", "--record", capture, "--quiet"],
                           check=True)
        environment = dict(os.environ, PYTHONPATH=package_dir)
        replay, iterate = [], []
        with open(os.devnull, "wb") as nowhere:
            for _ in range(arguments.runs):
                replay.append(timed([plant_logger, "replay", capture, "--format", "jsonl",
                                     "--speed", "max"], stdout=nowhere, stderr=nowhere))
                iterate.append(timed([sys.executable, "-c", ITERATE, capture], stdout=nowhere,
                                     env=environment))
        opened = velquor.Capture(capture)
        point = opened.description.channels[0].points[0]
        values = []
        for _ in range(arguments.runs):
            start = time.perf_counter()
            times, _ = opened.values(point)
            values.append(time.perf_counter() - start)
        packets = sum(1 for _ in velquor.Capture(capture)) if arguments.capture else \
            arguments.packets

    def spread(figures):
        return (f"median {statistics.median(figures):.3f} s "
                f"(min {min(figures):.3f}, max {max(figures):.3f})")

    print(f"capture: {packets} packets, {os.path.basename(capture)}")
    print(f"replay --format jsonl --speed max > /dev/null  {spread(replay)}")
    print(f"python: iterate every value                     {spread(iterate)}")
    ratios = [python / logger for python, logger in zip(iterate, replay)]
    print(f"iterate / replay                                median {statistics.median(ratios):.2f}"
          f" (min {min(ratios):.2f}, max {max(ratios):.2f})")
    print(f"python: capture.values({point.name!r}), {len(times)} values  {spread(values)}")


if __name__ == "__main__":
    main()
