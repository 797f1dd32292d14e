"""Volumes and lacunarity against independent numpy counts and known values."""

import pickle

import numpy as np
import pytest

import tessimeter
from conftest import fitted_dimension


def cube_count(volume, k, offset=(0, 0, 0)):
    """Occupied cubes of side 2^k from the corner, the volume padded at its far faces; with an
    offset, the volume moved that many voxels (plane, row, column) into the grid."""
    shape = np.pad(np.asarray(volume) != 0, [(o, 0) for o in offset])
    s = 1 << k
    padded = np.zeros([-(-n // s) * s for n in shape.shape], bool)
    padded[: shape.shape[0], : shape.shape[1], : shape.shape[2]] = shape
    z, y, x = (n // s for n in padded.shape)
    return int(padded.reshape(z, s, y, s, x, s).any(axis=(1, 3, 5)).sum())


def cube_counts(volume):
    """cube_count at every side up to the padded cube's."""
    levels = int(np.ceil(np.log2(max(volume.shape)))) if max(volume.shape) > 1 else 0
    return [cube_count(volume, k) for k in range(levels + 1)]


def outline3(volume, background_around=False):
    """Shape voxels with a background face neighbour; outside, shape unless background_around."""
    shape = np.asarray(volume) != 0
    padded = np.pad(shape, 1, constant_values=not background_around)
    inner = padded[1:-1, 1:-1, 1:-1]
    all_shape = np.ones_like(inner)
    for axis in range(3):
        for step in (1, -1):
            all_shape &= np.roll(padded, step, axis=axis)[1:-1, 1:-1, 1:-1]
    return inner & ~all_shape


@pytest.mark.parametrize("size", [(1, 1, 1), (5, 7, 3), (13, 9, 17), (1, 31, 6), (21, 2, 11)])
@pytest.mark.parametrize("edge", [False, True])
def test_counts_equal_numpy_on_odd_sizes(rng, size, edge):
    volume = rng.random(size) < 0.35
    result = tessimeter.measure_volume(volume, edge=edge, start=0, end=1)
    assert result.counts == cube_counts(outline3(volume) if edge else volume)
    assert (result.depth, result.height, result.width) == size
    if len(result.counts) > 2:
        assert result.dimension == pytest.approx(fitted_dimension(result.counts, 0, 1))


def test_any_dtype_and_layout_is_read_in_place(rng):
    volume = (rng.random((9, 10, 11)) < 0.3).astype(np.uint8) * rng.integers(1, 200, (9, 10, 11))
    want = cube_counts(volume)
    views = [
        volume.astype(np.int64),
        volume.astype(np.uint16).astype(">u2"),
        np.asfortranarray(volume),
        np.ascontiguousarray(volume[::-1])[::-1],  # negative plane stride
        np.repeat(volume, 2, axis=2)[:, :, ::2],  # columns two elements apart
    ]
    for view in views:
        assert tessimeter.measure_volume(view).counts == want


def test_grid_positions_and_warnings_as_for_pictures(rng):
    volume = rng.random((40, 33, 35)) < 0.2
    one = tessimeter.measure_volume(volume, grids=1)
    several = tessimeter.measure_volume(volume, grids=8)
    assert several.counts == one.counts
    assert len(several.min_counts) == len(one.counts)
    assert all(low <= count for low, count in zip(several.min_counts, several.counts))
    assert several.grid_spread >= 0
    assert one.min_counts == [] and np.isnan(one.grid_spread)
    # A filled ball has no warning of its voxels (range-differs compares the default radii with
    # the suggested range); cut by a face, its outline has edge-border.
    z, y, x = np.ogrid[:64, :64, :64]
    ball = (z - 32) ** 2 + (y - 32) ** 2 + (x - 32) ** 2 < 30**2
    assert [w for w in tessimeter.measure_volume(ball).warnings if w != "range-differs"] == []
    assert "edge-border" in tessimeter.measure_volume(ball[:40], edge=True).warnings
    assert "blank" in tessimeter.measure_volume(np.zeros((3, 3, 3), bool)).warnings
    assert "too-small" in tessimeter.measure_volume(np.ones((2, 2, 2), bool)).warnings


def test_grid_positions_equal_numpy_counts(rng):
    # 8 positions are the half-cube shifts and 64 the quarter shifts (every shift of one voxel
    # at side 2): min_counts is the least of those counts, as bytes read in place or as 16-bit
    # elements read plane by plane.
    volume = rng.random((29, 70, 37)) < 0.08
    top = int(np.ceil(np.log2(70)))
    for grids, steps in ((8, 2), (64, 4)):
        least = [None] * (top + 1)
        for k in range(1, top + 1):
            s = 1 << k
            m = min(steps, s)
            shifts = [(a * s // m, b * s // m, c * s // m)
                      for a in range(m) for b in range(m) for c in range(m)]
            least[k] = min(cube_count(volume, k, shift) for shift in shifts)
        for view in (volume, volume.astype(np.uint16)):
            result = tessimeter.measure_volume(view, grids=grids)
            assert result.min_counts[1:] == least[1:]
            assert result.min_counts[0] == result.counts[0]


def test_menger_sponge_has_its_dimension():
    sponge = np.ones((1, 1, 1), bool)
    for _ in range(5):
        grown = np.zeros([3 * n for n in sponge.shape], bool)
        for a in range(3):
            for b in range(3):
                for c in range(3):
                    if (a == 1) + (b == 1) + (c == 1) < 2:
                        n = sponge.shape[0]
                        grown[a * n : (a + 1) * n, b * n : (b + 1) * n, c * n : (c + 1) * n] = sponge
        sponge = grown
    # 243³ voxels: boxes of side 2^k do not fit the sponge's cells of side 3^k, so the local
    # slopes wander around log 20 / log 3 and the fit lies near it, not on it.
    result = tessimeter.measure_volume(sponge, start=1, end=6)
    assert result.counts == cube_counts(sponge)
    assert result.dimension == pytest.approx(np.log(20) / np.log(3), abs=0.1)


def test_refusals_come_before_any_work():
    with pytest.raises(ValueError, match="too large"):
        tessimeter.measure_volume(np.zeros((1, 1, 4097), bool))
    with pytest.raises(ValueError, match="empty"):
        tessimeter.measure_volume(np.zeros((0, 3, 3), bool))
    with pytest.raises(TypeError, match="float64"):
        tessimeter.measure_volume(np.zeros((3, 3, 3)))
    with pytest.raises(TypeError, match="3-D"):
        tessimeter.measure_volume(np.zeros((3, 3), bool))
    with pytest.raises(ValueError, match="start"):
        tessimeter.measure_volume(np.zeros((3, 3, 3), bool), start=3, end=2)
    # An H x W x 3 uint8 array stays a picture for measure.
    picture = np.full((8, 8, 3), 255, np.uint8)
    picture[2:5, 2:5] = 0
    assert tessimeter.measure(picture).counts == [9, 4, 4, 1]
    assert tessimeter.measure(picture).depth == 0


def test_depth_survives_pickling(rng):
    result = tessimeter.measure_volume(rng.random((5, 6, 7)) < 0.5)
    again = pickle.loads(pickle.dumps(result))
    assert (again.depth, again.counts) == (5, result.counts)


def test_label_volumes_measure_each_object_alone(rng):
    labels = np.zeros((12, 10, 14), np.int32)
    labels[1:7, 2:9, 3:5] = 3
    labels[8:12, 0:4, 6:14] = 1
    labels[0, 0, 0] = 7
    labels[labels == 3] *= rng.random(labels.shape)[labels == 3] < 0.8
    table = tessimeter.measure_labels(labels, edge=True, start=0, end=1)
    assert list(table)[:7] == ["label"] + [f"bbox-{k}" for k in range(6)]
    assert [int(v) for v in table["label"]] == [1, 3, 7]
    for row, label in enumerate([1, 3, 7]):
        where = np.nonzero(labels == label)
        low = [int(w.min()) for w in where]
        high = [int(w.max()) + 1 for w in where]
        assert [int(table[f"bbox-{k}"][row]) for k in range(6)] == low + high
        box = labels[low[0] : high[0], low[1] : high[1], low[2] : high[2]] == label
        assert table["counts"][row] == cube_counts(outline3(box, background_around=True))
    with pytest.raises(ValueError, match="negative label -1 at plane 0, row 1, column 2"):
        bad = np.zeros((2, 3, 4), np.int8)
        bad[0, 1, 2] = -1
        tessimeter.measure_labels(bad)


def brute_lacunarity(shape, side):
    """(ΣM²/N) / (ΣM/N)² over every box of that side lying inside, summed with numpy."""
    windows = np.lib.stride_tricks.sliding_window_view(shape.astype(np.int64), (side,) * shape.ndim)
    masses = windows.sum(axis=tuple(range(shape.ndim, 2 * shape.ndim))).ravel().astype(float)
    return np.mean(masses**2) / np.mean(masses) ** 2


@pytest.mark.parametrize("size", [(23, 17), (8, 8), (9, 6, 11)])
def test_lacunarity_equals_brute_force(rng, size):
    shape = rng.random(size) < 0.3
    table = tessimeter.lacunarity(shape)
    shortest = min(size)
    assert table["box_side"] == [1 << k for k in range(int(np.log2(shortest)) + 1)]
    assert len(table["lacunarity"]) == len(table["box_side"])
    for side, value in zip(table["box_side"], table["lacunarity"]):
        assert value == pytest.approx(brute_lacunarity(shape, side), rel=1e-12)


def test_lacunarity_known_values():
    assert tessimeter.lacunarity(np.ones((20, 33), np.uint8))["lacunarity"] == [1.0] * 5
    assert tessimeter.lacunarity(np.ones((4, 5, 6), bool))["lacunarity"] == [1.0] * 3
    assert all(np.isnan(tessimeter.lacunarity(np.zeros((4, 4), bool))["lacunarity"]))
    with pytest.raises(TypeError, match="2-D mask or a 3-D volume"):
        tessimeter.lacunarity(np.zeros(5, bool))
