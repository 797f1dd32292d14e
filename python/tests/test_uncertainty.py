"""The suggested range's interval and the common range, as tessimeter-report's columns give them."""

import math
import pickle

import numpy as np
import pytest

import tessimeter


def carpet(cells):
    """A Sierpinski carpet of 3**cells pixels on a wider background, moved off the box grid."""
    side = 3**cells
    y, x = np.mgrid[0:side, 0:side]
    hole = np.zeros((side, side), dtype=bool)
    while side > 1:
        hole |= (x % 3 == 1) & (y % 3 == 1)
        x, y, side = x // 3, y // 3, side // 3
    mask = np.zeros((3**cells + 40, 3**cells + 40), dtype=bool)
    mask[13 : 13 + 3**cells, 21 : 21 + 3**cells] = ~hole
    return mask


def test_interval_and_reason_attributes_match_the_suggestion():
    result = tessimeter.measure(carpet(6), grids=16)
    assert result.suggested_start is not None and result.suggested_reason == ""
    assert result.suggested_ci_low < result.suggested_dimension < result.suggested_ci_high
    half = 1.96 * result.suggested_stderr
    assert result.suggested_ci_high - result.suggested_dimension == pytest.approx(half)
    assert 0.99 < result.suggested_r2 <= 1
    assert result.suggested_ci_low <= math.log(8, 3) <= result.suggested_ci_high
    # A picture too small for any range says why, and its interval cells are NaN.
    small = tessimeter.measure(np.ones((6, 6), dtype=bool))
    assert small.suggested_reason == "too-few-levels" and math.isnan(small.suggested_stderr)
    assert small.common_start is None and math.isnan(small.common_dimension)
    # Pickled and back, as a process pool returns it, the new values stay.
    back = pickle.loads(pickle.dumps(result))
    assert (back.suggested_stderr, back.suggested_reason) == (
        result.suggested_stderr, result.suggested_reason)
    assert tessimeter.common_range([back], (2, 5))[0].common_dimension == (
        tessimeter.common_range([result], (2, 5))[0].common_dimension)


def test_common_range_for_pictures_and_for_label_objects():
    results = [tessimeter.measure(carpet(cells), grids=16) for cells in (5, 6)]
    chosen = tessimeter.common_range(results)
    assert len(chosen) == 2
    start, end = chosen[0].common_start, chosen[0].common_end
    assert end - start >= 3 and all((m.common_start, m.common_end) == (start, end) for m in chosen)
    for m in chosen:
        assert m.common_ci_low <= m.common_dimension <= m.common_ci_high
    # A range the small one cannot take: NaN and the warning, the other measured.
    wide = tessimeter.common_range(results, (3, 9))
    assert math.isnan(wide[0].common_dimension)
    assert "common-range-outside" in wide[0].warnings
    assert not math.isnan(wide[1].common_dimension)
    with pytest.raises(ValueError):
        tessimeter.common_range(results, (3, 3))

    labels = np.zeros((300, 600), dtype=np.int32)
    labels[:243, :243][carpet(5)[13 : 13 + 243, 21 : 21 + 243]] = 1
    labels[:243, 300:543][carpet(5)[13 : 13 + 243, 21 : 21 + 243]] = 2
    table = tessimeter.common_range(tessimeter.measure_labels(labels), (1, 5))
    assert table["common_start"] == 1 and table["common_end"] == 5
    assert table["common_dimension"][0] == table["common_dimension"][1]
    assert abs(table["common_dimension"][0] - math.log(8, 3)) < 0.1
