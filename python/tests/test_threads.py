"""Many measurements at once from a thread pool, each with other settings, equal one by one."""

import concurrent.futures

import numpy as np

import tessimeter
from conftest import write_png


def summary(result):
    """Everything a measurement holds, comparable with NaN in it."""
    if isinstance(result, dict):
        return repr({name: list(column) for name, column in result.items()})
    names = ("counts", "start", "end", "dimension", "intercept", "r2", "stderr", "ci_low",
             "ci_high", "suggested_start", "suggested_end", "suggested_dimension", "warnings",
             "min_counts", "grid_spread")
    return repr([getattr(result, name) for name in names])


def test_a_thread_pool_gives_the_results_of_one_by_one(tmp_path, rng):
    jobs = []
    backgrounds = [(255, 255, 255), (0, 0, 0), (200, 10, 30)]
    for n in range(6):
        side = int(rng.integers(40, 300))
        background = backgrounds[n % 3]
        mask = rng.random((side, side + n)) < rng.uniform(0.02, 0.6)
        picture = np.where(mask[..., None], np.uint8(n * 20 + 1), np.array(background, np.uint8))
        path = write_png(tmp_path / f"{n}.png", picture)
        labels = (mask * rng.integers(1, 50, size=mask.shape)).astype(np.int32)
        for start, end in ((0, 2), (1, 3), (2, 5)):
            for edge in (False, True):
                options = dict(start=start, end=end, edge=edge)
                jobs.append((tessimeter.measure, picture, dict(options, background=background)))
                jobs.append((tessimeter.measure, mask, dict(options, grids=1 + n % 3)))
                jobs.append((tessimeter.measure_file, path, dict(options, background=background)))
                jobs.append((tessimeter.measure_labels, labels, options))
    expected = [summary(call(data, **options)) for call, data, options in jobs]
    order = rng.permutation(len(jobs))
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        futures = {i: pool.submit(jobs[i][0], jobs[i][1], **jobs[i][2]) for i in order}
        got = [summary(futures[i].result()) for i in range(len(jobs))]
    assert got == expected
