"""The Python module against the numpy code users write today, side by side in one run.

Run with Debian's Python once the module is built (python3-scipy for the label loop):
    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--side 8192] [--turns 7]
        [--pairs 21]
"""

import argparse
import concurrent.futures
import os
import statistics
import time

import numpy as np
from scipy import ndimage

import tessimeter


def reshape_any_counts(mask):
    """The usual loop: for every box side, reshape into boxes and ask which hold shape."""
    side = mask.shape[0]
    counts = []
    box = 1
    while box <= side:
        n = side // box
        counts.append(int(mask.reshape(n, box, n, box).any(axis=(1, 3)).sum()))
        box *= 2
    return counts


def or_pyramid_counts(mask):
    """The fastest numpy form we know: a pyramid of 2 x 2 ORs over strided slices, on the mask
    padded to a power-of-two square."""
    height, width = mask.shape
    side = 1
    while side < height or side < width:
        side *= 2
    level = mask
    if (height, width) != (side, side):
        level = np.zeros((side, side), dtype=bool)
        level[:height, :width] = mask
    counts = [int(np.count_nonzero(level))]
    while level.shape[0] > 1:
        level = level[0::2, 0::2] | level[1::2, 0::2] | level[0::2, 1::2] | level[1::2, 1::2]
        counts.append(int(np.count_nonzero(level)))
    return counts


def labels_loop_counts(labels):
    """A user's loop today: find_objects, then an OR pyramid per object."""
    rows = []
    for label, box in enumerate(ndimage.find_objects(labels), start=1):
        if box is not None:
            rows.append(or_pyramid_counts(labels[box] == label))
    return rows


def blob_labels(side, objects, rng):
    """Some `objects` blob-shaped objects: discs of random radius, touching ones merged."""
    mask = np.zeros((side, side), dtype=bool)
    radii = rng.integers(3, 30, size=objects)
    centres = rng.integers(0, side, size=(objects, 2))
    for (y, x), r in zip(centres, radii):
        y0, y1, x0, x1 = max(0, y - r), min(side, y + r + 1), max(0, x - r), min(side, x + r + 1)
        yy, xx = np.ogrid[y0:y1, x0:x1]
        mask[y0:y1, x0:x1] |= (yy - y) ** 2 + (xx - x) ** 2 <= r * r
    labels, count = ndimage.label(mask)
    return labels.astype(np.int32), count


def idlest_cores(count, seconds=1.0):
    """The `count` usable cores that were idlest over the last `seconds`: on a shared machine
    the first cores may be another job's."""
    def snapshot():
        times = {}
        with open("/proc/stat") as stat:
            for line in stat:
                name, *values = line.split()
                if name.startswith("cpu") and name[3:].isdigit():
                    values = [int(v) for v in values]
                    times[int(name[3:])] = (sum(values), values[3] + values[4])
        return times

    before = snapshot()
    time.sleep(seconds)
    after = snapshot()
    usable = os.sched_getaffinity(0)

    def busy(cpu):
        total = after[cpu][0] - before[cpu][0]
        return 1 - (after[cpu][1] - before[cpu][1]) / max(1, total)

    return set(sorted(usable, key=busy)[:count])


def time_turns(candidates, turns):
    """Median seconds of each candidate, the candidates taking turns so load hits all alike."""
    times = {name: [] for name in candidates}
    for _ in range(turns):
        for name, run in candidates.items():
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=8192)
    parser.add_argument("--turns", type=int, default=7)
    parser.add_argument("--objects", type=int, default=20000, help="discs drawn for the labels")
    parser.add_argument("--cores", type=int, default=5,
                        help="cores for measure_labels against one core (default 5)")
    parser.add_argument("--pairs", type=int, default=21,
                        help="paired runs of measure_labels on one core and on --cores")
    options = parser.parse_args()
    rng = np.random.default_rng(2026)
    side = options.side
    print(f"load before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}   "
          f"cores: {len(os.sched_getaffinity(0))}   turns: {options.turns}")

    labels, objects = blob_labels(side, options.objects, rng)
    mask = labels > 0
    print(f"\nmask {side} x {side} bool, {mask.mean():.1%} shape")
    expected = or_pyramid_counts(mask)
    assert reshape_any_counts(mask) == expected
    assert tessimeter.measure(mask).counts == expected
    default = tessimeter.measure(mask)
    assert default.counts == expected and len(default.min_counts) == len(expected)
    times = time_turns({
        "numpy reshape-and-any": lambda: reshape_any_counts(mask),
        "numpy OR pyramid": lambda: or_pyramid_counts(mask),
        "tessimeter.measure": lambda: tessimeter.measure(mask),
        "tessimeter.measure grids=1": lambda: tessimeter.measure(mask, grids=1),
        "tessimeter.measure edge": lambda: tessimeter.measure(mask, edge=True),
    }, options.turns)
    fastest_numpy = times["numpy OR pyramid"]
    for name, seconds in times.items():
        print(f"  {name:28s} {seconds * 1000:9.1f} ms   {seconds / fastest_numpy:6.3f}x OR pyramid")
    print(f"measure with its default grid positions: "
          f"{times['tessimeter.measure'] / fastest_numpy:.2f}x the OR pyramid (goal 0.5x), "
          f"{times['tessimeter.measure grids=1'] / fastest_numpy:.2f}x with one")

    print(f"\nlabels {side} x {side} int32, {objects} objects")
    table = tessimeter.measure_labels(labels)
    assert table["counts"] == labels_loop_counts(labels)
    times = time_turns({
        "find_objects + OR pyramid": lambda: labels_loop_counts(labels),
        "tessimeter.measure_labels": lambda: tessimeter.measure_labels(labels),
        "tessimeter.measure_labels edge": lambda: tessimeter.measure_labels(labels, edge=True),
        "tessimeter.measure whole mask": lambda: tessimeter.measure(mask),
    }, max(3, options.turns // 2))
    loop = times["find_objects + OR pyramid"]
    whole = times["tessimeter.measure whole mask"]
    for name, seconds in times.items():
        print(f"  {name:32s} {seconds * 1000:9.1f} ms   {loop / seconds:6.1f}x faster than the loop"
              f"   {seconds / whole:6.2f}x measure")

    # measure_labels takes as many threads as the process may use cores.
    everywhere = os.sched_getaffinity(0)
    few = idlest_cores(options.cores)
    one = idlest_cores(1) & few or set(sorted(few)[:1])

    def on_cores(cores):
        def run():
            os.sched_setaffinity(0, cores)
            try:
                tessimeter.measure_labels(labels)
            finally:
                os.sched_setaffinity(0, everywhere)
        return run

    times = time_turns({
        "find_objects loop, 1 core": lambda: (os.sched_setaffinity(0, one),
                                             labels_loop_counts(labels),
                                             os.sched_setaffinity(0, everywhere)),
        f"measure_labels, {len(few)} cores": on_cores(few),
    }, max(3, options.turns // 2))
    loop = times["find_objects loop, 1 core"]
    several = times[f"measure_labels, {len(few)} cores"]
    # One core against several, run by run in pairs: the machine's speed drifts by more than
    # the difference measured, so the median of the pairs' ratios is quoted with its quartiles.
    scaling = []
    for _ in range(max(2, options.pairs)):
        start = time.perf_counter()
        on_cores(one)()
        single = time.perf_counter() - start
        start = time.perf_counter()
        on_cores(few)()
        scaling.append(single / (time.perf_counter() - start) / len(few))
    low, middle, high = statistics.quantiles(scaling, n=4)
    print(f"\nlabels on {len(few)} cores: {loop / several:.1f}x faster than the loop "
          f"(goal 15x), {middle * len(few):.2f}x one core = {middle:.2f} x cores (goal 0.7; "
          f"quartiles {low:.2f} to {high:.2f} over {len(scaling)} pairs)")

    # The GIL is released: pictures measured from threads run side by side.
    workers = min(8, len(os.sched_getaffinity(0)))
    pictures = [np.ascontiguousarray(np.roll(mask, 97 * i, axis=1)[: side // 2, : side // 2])
                for i in range(2 * workers)]
    times = time_turns({
        "one by one": lambda: [tessimeter.measure(p, edge=True) for p in pictures],
        f"{workers} threads": lambda: list(concurrent.futures.ThreadPoolExecutor(workers).map(
            lambda p: tessimeter.measure(p, edge=True), pictures)),
    }, max(3, options.turns // 2))
    print(f"\n{len(pictures)} masks of {side // 2} x {side // 2}, edge=True: "
          f"{times['one by one'] / times[f'{workers} threads']:.1f}x faster from {workers} threads")
    print(f"\nload after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
