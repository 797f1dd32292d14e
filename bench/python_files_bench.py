"""measure_files on many pictures with several jobs against one job, and its table against
tessimeter-report's CSV cell for cell.

Run with Debian's Python once the module and tessimeter-report are built:
    PYTHONPATH=build/python /usr/bin/python3 bench/python_files_bench.py [--pictures 200] \\
        [--jobs 8] [--report build/tessimeter-report]
The pictures (grey PNGs of random discs, 2048 to 8192 pixels on a side) are written to a
temporary folder first and removed at the end.
"""

import argparse
import csv
import io
import math
import os
import pathlib
import statistics
import struct
import subprocess
import tempfile
import time
import zlib

import numpy as np

import tessimeter


def write_grey_png(path, grey):
    """An 8-bit grey PNG, written without the module."""
    height, width = grey.shape
    rows = np.zeros((height, width + 1), np.uint8)
    rows[:, 1:] = grey

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    data += chunk(b"IDAT", zlib.compress(rows.tobytes(), 1)) + chunk(b"IEND", b"")
    pathlib.Path(path).write_bytes(data)


def discs(side, rng):
    grey = np.full((side, side), 255, np.uint8)
    for _ in range(side // 8):
        y, x = rng.integers(0, side, size=2)
        r = int(rng.integers(2, side // 40))
        y0, y1, x0, x1 = max(0, y - r), min(side, y + r + 1), max(0, x - r), min(side, x + r + 1)
        yy, xx = np.ogrid[y0:y1, x0:x1]
        grey[y0:y1, x0:x1][(yy - y) ** 2 + (xx - x) ** 2 <= r * r] = 0
    return grey


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pictures", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--turns", type=int, default=3)
    parser.add_argument("--report", default="build/tessimeter-report")
    options = parser.parse_args()
    rng = np.random.default_rng(2026)
    cores = len(os.sched_getaffinity(0))
    print(f"load before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}   cores: {cores}")
    with tempfile.TemporaryDirectory() as folder:
        # A few drawings, each saved under many names: the files are what is measured.
        drawings = {side: discs(side, rng) for side in (2048, 3072, 4096, 6144, 8192)}
        paths = []
        for n in range(options.pictures):
            side = list(drawings)[n % len(drawings)]
            path = pathlib.Path(folder) / f"{n:03d}-{side}.png"
            if n < len(drawings):
                write_grey_png(path, drawings[side])
            else:
                os.link(pathlib.Path(folder) / f"{n % len(drawings):03d}-{side}.png", path)
            paths.append(str(path))
        pixels = sum(int(p.split("-")[1][:-4]) ** 2 for p in paths)
        print(f"{len(paths)} grey pictures of 2048 to 8192 pixels a side, "
              f"{pixels / 1e9:.2f} Gpixels")

        # The report with the same jobs, in the same turns: what the scheduler gives anyway.
        report = os.path.exists(options.report)
        runs = {}
        for jobs in (1, options.jobs):
            runs[f"measure_files jobs={jobs}"] = lambda jobs=jobs: tessimeter.measure_files(
                paths, jobs=jobs)
            if report:
                runs[f"tessimeter-report -j {jobs}"] = lambda jobs=jobs: subprocess.run(
                    [options.report, "--csv", "-j", str(jobs), *paths], check=True,
                    stdout=subprocess.DEVNULL)
        times = {name: [] for name in runs}
        for _ in range(options.turns):
            for name, run in runs.items():
                start = time.perf_counter()
                run()
                times[name].append(time.perf_counter() - start)
        median = {name: statistics.median(values) for name, values in times.items()}
        goal = 0.8 * min(options.jobs, cores)
        for face in ("measure_files jobs=", "tessimeter-report -j ") if report else (
                "measure_files jobs=",):
            one, several = median[f"{face}1"], median[f"{face}{options.jobs}"]
            print(f"  {face}1 {one:6.2f} s   {face}{options.jobs} {several:6.2f} s   "
                  f"{one / several:.2f}x faster (goal {goal:.1f}x)")
        table = tessimeter.measure_files(paths, jobs=options.jobs)

        if report:
            done = subprocess.run([options.report, "--csv", *paths], capture_output=True,
                                  text=True, check=True)
            rows = list(csv.DictReader(io.StringIO(done.stdout)))
            differ = 0
            for name, column in table.items():
                for i, row in enumerate(rows):
                    value = column[i]
                    if isinstance(value, (float, np.floating)):
                        same = math.isnan(value) if row[name] == "" else value == float(row[name])
                    elif isinstance(value, list):
                        same = ";".join(map(str, value)) == row[name]
                    else:
                        same = value == row[name]
                    differ += not same
            print(f"  against {options.report} --csv: {differ} of "
                  f"{len(rows) * len(table)} cells differ")
    print(f"load after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
