"""Volumes and lacunarity against the numpy code users write today, and their peak memory.

Run with Debian's Python once the module is built:
    PYTHONPATH=build/python /usr/bin/python3 bench/volume_bench.py [--side 1024] [--turns 5]

Prints, for a random bool volume of side**3 voxels (density 0.1, and a filled ball), the median
time of measure_volume (one grid position, and the default 16) over numpy's fastest pyramid of
2 x 2 x 2 ORs on the same array (timed in turns, the median of the turns' ratios), and the peak
memory each call adds beyond the array, as a fraction of array.nbytes; then lacunarity of a
8192 x 8192 mask at every box side. Each peak is measured in a fresh process (VmHWM of
/proc/self/status, reset before the call).
"""

import argparse
import multiprocessing
import statistics
import time

import numpy as np

import tessimeter


def or_pyramid_counts(volume):
    """The fastest numpy form we found: ORs of halves along one axis at a time, on the volume
    padded to a power-of-two cube (a view when it is one)."""
    side = 1
    while side < max(volume.shape):
        side *= 2
    level = volume
    if volume.shape != (side,) * 3:
        level = np.zeros((side,) * 3, bool)
        level[: volume.shape[0], : volume.shape[1], : volume.shape[2]] = volume
    counts = [int(np.count_nonzero(level))]
    while level.shape[0] > 1:
        level = level[0::2] | level[1::2]
        level = level[:, 0::2] | level[:, 1::2]
        level = level[:, :, 0::2] | level[:, :, 1::2]
        counts.append(int(np.count_nonzero(level)))
    return counts


def or_pyramid_eight(volume):
    """The other common form: eight strided views ORed at once."""
    level = volume
    counts = [int(np.count_nonzero(level))]
    while level.shape[0] > 1:
        level = (level[0::2, 0::2, 0::2] | level[1::2, 0::2, 0::2] | level[0::2, 1::2, 0::2]
                 | level[1::2, 1::2, 0::2] | level[0::2, 0::2, 1::2] | level[1::2, 0::2, 1::2]
                 | level[0::2, 1::2, 1::2] | level[1::2, 1::2, 1::2])
        counts.append(int(np.count_nonzero(level)))
    return counts


def high_water_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def reset_high_water():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def make_volume(side, kind):
    if kind == "ball":
        z, y, x = np.ogrid[:side, :side, :side]
        c = side / 2
        return (z - c) ** 2 + (y - c) ** 2 + (x - c) ** 2 < (0.45 * side) ** 2
    rng = np.random.default_rng(3)
    volume = np.empty((side,) * 3, bool)
    for z in range(side):  # a plane at a time, so that no float volume is ever held
        volume[z] = rng.random((side, side), np.float32) < 0.1
    return volume


def peak_child(side, kind, what, queue):
    volume = make_volume(side, kind)
    reset_high_water()
    before = high_water_kb()
    if what == "numpy":
        or_pyramid_counts(volume)
    elif what == "lacunarity":
        tessimeter.lacunarity(volume)
    else:
        tessimeter.measure_volume(volume, grids=int(what))
    queue.put((high_water_kb() - before) * 1024 / volume.nbytes)


def peak_fraction(side, kind, what):
    # A fresh process: a forked one would reuse the parent's freed memory without growing.
    spawn = multiprocessing.get_context("spawn")
    queue = spawn.Queue()
    child = spawn.Process(target=peak_child, args=(side, kind, what, queue))
    child.start()
    value = queue.get()
    child.join()
    return value


GRIDS = (1, 16)  # one grid position, and the default


def median_time(call, turns):
    times = []
    for _ in range(turns):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=1024)
    parser.add_argument("--turns", type=int, default=5)
    parser.add_argument("--picture", type=int, default=8192)
    args = parser.parse_args()
    for kind in ("random", "ball"):
        volume = make_volume(args.side, kind)
        assert tessimeter.measure_volume(volume, grids=1).counts == or_pyramid_counts(volume)
        numpy_eight = median_time(lambda: or_pyramid_eight(volume), max(1, args.turns // 2))
        # Paired turns: numpy's axis-by-axis pyramid, then each call, ratios taken turn by turn.
        numpy_axes, times = [], {grids: [] for grids in GRIDS}
        for _ in range(args.turns):
            numpy_axes.append(median_time(lambda: or_pyramid_counts(volume), 1))
            for grids in GRIDS:
                times[grids].append(
                    median_time(lambda: tessimeter.measure_volume(volume, grids=grids), 1))
        floor = statistics.median(numpy_axes)
        print(f"{kind} {args.side}^3: numpy pyramid {floor:.3f} s (axis by axis), "
              f"{numpy_eight:.3f} s (eight views); peak {peak_fraction(args.side, kind, 'numpy'):.2f}"
              " x nbytes")
        for grids in GRIDS:
            t = statistics.median(times[grids])
            ratio = statistics.median(
                [b / min(a, numpy_eight) for a, b in zip(numpy_axes, times[grids])])
            peak = peak_fraction(args.side, kind, str(grids))
            print(f"  measure_volume grids={grids}: {t:.3f} s = {ratio:.2f}x numpy's fastest; "
                  f"peak {peak:.3f} x nbytes")
        del volume
    mask = np.random.default_rng(5).random((args.picture, args.picture), np.float32) < 0.1
    t = median_time(lambda: tessimeter.lacunarity(mask), max(1, args.turns // 2))
    print(f"lacunarity of a {args.picture}^2 mask (density 0.1), every box side: {t:.3f} s")


if __name__ == "__main__":
    main()
