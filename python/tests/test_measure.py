"""The module's counts and dimensions against the command-line program's, for every range."""

import concurrent.futures

import numpy as np
import pytest

import tessimeter
from conftest import EXAMPLES, program_counts, program_dimension, radius_pairs, write_png

EXAMPLE_FILES = sorted(EXAMPLES.glob("*.png"))


def check_against_program(path, edge, arrays):
    """measure_file and measure on each array give the program's counts and the dimension it
    prints, the same double for all: measure_file and the first array for every valid
    start..end of the area, every array for the default range."""
    expected = program_counts(path, edge)
    assert tessimeter.measure_file(path, edge=edge).counts == expected
    for array in arrays:
        assert tessimeter.measure(array, edge=edge).counts == expected
    ranges = [] if edge else radius_pairs(len(expected))
    if len(expected) > 4:
        ranges.append((1, 3))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        printed_all = list(pool.map(lambda r: program_dimension(path, *r, edge), ranges))
    for (start, end), printed in zip(ranges, printed_all):
        measured = arrays if (start, end) == (1, 3) else arrays[:1]
        results = [tessimeter.measure_file(path, edge=edge, start=start, end=end)]
        results += [tessimeter.measure(a, edge=edge, start=start, end=end) for a in measured]
        for result in results:
            assert f"{result.dimension:g}" == printed, (start, end)
            assert result.dimension == results[0].dimension
            assert (result.start, result.end, result.fitted) == (start, end, True)


def test_there_are_examples():
    assert len(EXAMPLE_FILES) >= 5


@pytest.mark.parametrize("edge", [False, True], ids=["area", "edge"])
@pytest.mark.parametrize("path", EXAMPLE_FILES, ids=lambda p: p.stem)
def test_examples_equal_the_program(path, edge):
    picture = tessimeter.read_png(path)
    mask = (picture != 255).any(axis=2)
    check_against_program(path, edge, [picture, mask])


@pytest.mark.parametrize("edge", [False, True], ids=["area", "edge"])
@pytest.mark.parametrize("height, width", [(1, 1), (1, 13), (7, 37), (40, 23), (64, 64),
                                           (65, 33), (9, 100)])
def test_random_masks_equal_the_program(tmp_path, rng, height, width, edge):
    mask = rng.random((height, width)) < rng.uniform(0.05, 0.95)
    # Shape in random dark colours on white: the file is RGB.
    colours = rng.integers(0, 200, size=(height, width, 3), dtype=np.uint8)
    picture = np.where(mask[..., None], colours, np.uint8(255))
    path = write_png(tmp_path / "random.png", picture)
    check_against_program(path, edge, [tessimeter.read_png(path), mask, picture])


def test_the_result_holds_the_fit_and_the_range(tmp_path):
    result = tessimeter.measure_file(EXAMPLES / "sierpinski.png")
    levels = len(result.counts)
    assert result.levels == levels
    assert result.box_sides == [2**k for k in range(levels)]
    assert (result.width, result.height) == tessimeter.read_png(EXAMPLES / "sierpinski.png").shape[
        1::-1
    ]
    # Pascal's triangle modulo 2: an exact power law, so every statistic is known.
    assert result.dimension == pytest.approx(np.log2(3), abs=1e-12)
    assert result.r2 == pytest.approx(1)
    assert result.stderr == pytest.approx(0, abs=1e-12)
    assert result.ci_low == pytest.approx(result.dimension)
    assert result.ci_high == pytest.approx(result.dimension)
    assert result.suggested_start is not None and result.suggested_end is not None
    assert result.suggested_dimension == pytest.approx(np.log2(3))
    assert result.warnings == []
    # Sixteen grid positions by default, as tessimeter-report counts.
    assert len(result.min_counts) == levels and result.grid_spread >= 0
    assert "dimension=1.58496" in repr(result)


def test_a_picture_too_small_for_the_range_gives_no_fit_and_a_warning():
    result = tessimeter.measure(np.ones((4, 4), dtype=bool))
    assert result.counts == [16, 4, 1]
    assert not result.fitted and np.isnan(result.dimension) and np.isnan(result.r2)
    assert result.warnings == ["too-small", "full"]  # the shape fills the array
    blank = tessimeter.measure(np.zeros((32, 32), dtype=bool))
    assert "blank" in blank.warnings and np.isnan(blank.dimension)


def test_grid_positions_crop_and_pickling(rng):
    import pickle

    mask = np.zeros((64, 64), dtype=bool)
    mask[6:10, 6:10] = True  # a small square across box borders: shifts change its count
    result = tessimeter.measure(mask, grids=4)
    assert result.counts == tessimeter.measure(mask).counts
    assert len(result.min_counts) == len(result.counts)
    assert all(m <= c for m, c in zip(result.min_counts, result.counts))
    assert result.min_counts[2] < result.counts[2]
    # The same settings on the same mask as a picture give the same grid results.
    picture = np.where(mask[..., None], np.uint8(0), np.uint8(255)).repeat(3, axis=2)
    same = tessimeter.measure(picture, grids=4)
    assert same.min_counts == result.min_counts and same.grid_spread == result.grid_spread

    # A crop's corner is the grid's origin: the square moved to the top left corner.
    cropped = tessimeter.measure(mask, crop=(6, 6, 20, 12))
    assert (cropped.width, cropped.height) == (20, 12)
    assert cropped.counts == [16, 4, 1, 1, 1, 1]

    back = pickle.loads(pickle.dumps(result))
    for name in ("counts", "min_counts", "warnings", "start", "end", "width", "height"):
        assert getattr(back, name) == getattr(result, name)
    assert back.dimension == result.dimension and back.grid_spread == result.grid_spread
    # Its table row too, with the settings, the file's name and an error.
    for row in (result, *tessimeter.iter_measure_files([EXAMPLES / "koch.png", "missing.png"],
                                                       grids=3, background="#123")):
        assert repr(pickle.loads(pickle.dumps(row)).as_dict()) == repr(row.as_dict())


def test_the_module_changes_nothing_process_wide(tmp_path):
    import ctypes
    import locale
    import signal

    handlers = {s: signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGSEGV)}
    before = locale.setlocale(locale.LC_ALL)
    tessimeter.measure_file(EXAMPLES / "koch.png", edge=True)
    tessimeter.measure_labels(np.eye(300, dtype=np.int32))
    assert {s: signal.getsignal(s) for s in handlers} == handlers
    assert locale.setlocale(locale.LC_ALL) == before

    # glibc's allocator still gives a large block pages of its own (tessimeter's own main
    # tells it not to, which a library must never do).
    class mallinfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
            "fordblks", "keepcost")]

    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = mallinfo2
    libc.malloc.restype = ctypes.c_void_p
    libc.free.argtypes = [ctypes.c_void_p]
    size = 256 << 20
    mapped = libc.mallinfo2().hblkhd
    block = libc.malloc(size)
    assert block and libc.mallinfo2().hblkhd >= mapped + size
    libc.free(block)
