"""Every object of a label image against an independent count of that object alone."""

import numpy as np
import pytest

import tessimeter
from conftest import box_counts, fitted_dimension, outline

FIT_COLUMNS = ["dimension", "intercept", "r2", "stderr", "ci_low", "ci_high",
               "suggested_dimension"]


def alone(labels, label, edge):
    """The object's box, and the object alone in it: its outline found as if background
    surrounded the box."""
    rows, columns = np.nonzero(labels == label)
    box = (rows.min(), columns.min(), rows.max() + 1, columns.max() + 1)
    mask = labels[box[0] : box[2], box[1] : box[3]] == label
    return box, outline(mask, background_around=True) if edge else mask


def check_table(labels, edge, start=1, end=3):
    table = tessimeter.measure_labels(labels, edge=edge, start=start, end=end)
    present = sorted(int(v) for v in np.unique(labels) if v != 0)
    assert [int(v) for v in table["label"]] == present
    assert list(table)[:5] == ["label", "bbox-0", "bbox-1", "bbox-2", "bbox-3"]
    assert all(len(column) == len(present) for column in table.values())
    for row, label in enumerate(present):
        box, mask = alone(labels, label, edge)
        assert tuple(int(table[f"bbox-{k}"][row]) for k in range(4)) == box
        counts = box_counts(mask)
        assert table["counts"][row] == counts, label
        assert table["levels"][row] == len(counts)
        assert (table["start"][row], table["end"][row]) == (start, end)
        # The fit is the core's on those counts: what measure gives for the mask alone.
        same = tessimeter.measure(mask, start=start, end=end)
        for name in FIT_COLUMNS:
            np.testing.assert_equal(table[name][row], getattr(same, name))
        if len(counts) > end + 1:
            assert table["dimension"][row] == pytest.approx(fitted_dimension(counts, start, end))
            assert "too-small" not in table["warnings"][row]
        else:
            assert np.isnan(table["dimension"][row]) and "too-small" in table["warnings"][row]
    return table


def random_labels(rng, height, width, objects, dtype):
    """Rectangles and discs, later ones painted over earlier ones, so objects touch, overlap
    and break into pieces; the labels have gaps."""
    labels = np.zeros((height, width), dtype=dtype)
    rows, columns = np.mgrid[:height, :width]
    values = rng.choice(np.arange(1, 4 * objects), size=objects, replace=False)
    for value in values:
        r, c = rng.integers(0, height), rng.integers(0, width)
        size = rng.integers(1, max(2, min(height, width) // 3))
        if rng.random() < 0.5:
            labels[r : r + size, c : c + rng.integers(1, size + 1)] = value
        else:
            labels[(rows - r) ** 2 + (columns - c) ** 2 <= size**2] = value
    return labels


@pytest.mark.parametrize("edge", [False, True], ids=["area", "edge"])
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.int32, np.int64, np.uint64],
                         ids=lambda d: np.dtype(d).name)
def test_random_label_images(rng, dtype, edge):
    for height, width, objects in ((97, 130, 25), (33, 17, 6), (1, 40, 5)):
        check_table(random_labels(rng, height, width, objects, dtype), edge)


@pytest.mark.parametrize("edge", [False, True], ids=["area", "edge"])
def test_touching_holes_gaps_single_pixels_and_the_border(edge):
    labels = np.zeros((120, 150), dtype=np.uint16)
    labels[10:50, 10:40] = 3  # two rectangles that touch along a side
    labels[10:50, 40:70] = 17
    rows, columns = np.mgrid[:120, :150]
    ring = (rows - 80) ** 2 + (columns - 60) ** 2
    labels[(ring <= 30**2) & (ring > 12**2)] = 1000  # a ring: an object with a hole
    labels[100, 140] = 65535  # single pixels, too small for any range
    labels[5, 100] = 2
    labels[0:30, 130:150] = 9  # along the top and right border
    labels[110:120, 0:5] = 40  # along the bottom and left border
    table = check_table(labels, edge)
    check_table(np.asfortranarray(labels.astype(np.int32)), edge, start=0, end=2)
    check_table(labels[::-1, ::2], edge)  # a strided view, read in place
    assert int(table["label"][0]) == 2 and table["counts"][0] == [1]


def test_a_filled_square_outline_measures_about_one():
    labels = np.zeros((300, 300), dtype=np.int32)
    labels[20:148, 40:168] = 1
    labels[160:300, 160:300] = 2  # to the corner of the array
    table = tessimeter.measure_labels(labels, edge=True)
    assert np.all(np.abs(table["dimension"] - 1) < 0.05)
    area = tessimeter.measure_labels(labels)
    assert np.all(np.abs(area["dimension"] - 2) < 0.05)


def test_an_image_without_objects_gives_empty_columns():
    table = tessimeter.measure_labels(np.zeros((10, 10), dtype=np.int32))
    assert all(len(column) == 0 for column in table.values())
    assert "counts" in table and "suggested_start" in table


@pytest.mark.parametrize("edge", [False, True])
def test_sparse_huge_labels_and_noise(rng, edge):
    # Labels far apart (looked up by hash, not by table) and labels as noise (more runs than
    # the first pass keeps, so the masks are filled by reading the labels again).
    sparse = np.zeros((90, 70), dtype=np.uint64)
    for k, value in enumerate((2**40 + 7, 2**63 + 1, 5, 2**33)):
        sparse[10 * k : 10 * k + 30, 5 * k : 5 * k + 40 - 3 * k] = value
    check_table(sparse, edge)
    noise = rng.integers(0, 6, size=(150, 131)).astype(np.int16)
    check_table(noise, edge)
    # An object through rows of few runs and rows of noise: read from the labels as a whole.
    mixed = np.zeros((140, 120), dtype=np.int32)
    mixed[70:] = rng.integers(0, 6, size=(70, 120))
    mixed[10:100, 50:60] = 9
    check_table(mixed, edge)


def test_the_cycle_collector_is_left_as_it_was():
    import gc

    labels = np.arange(12, dtype=np.int32).reshape(3, 4)
    try:
        for enabled in (True, False):
            (gc.enable if enabled else gc.disable)()
            tessimeter.measure_labels(labels)
            assert gc.isenabled() == enabled
    finally:
        gc.enable()
