"""Every accepted dtype and layout gives the same counts, read in place."""

import numpy as np
import pytest

import tessimeter
from conftest import box_counts, outline


@pytest.fixture
def mask(rng):
    mask = rng.random((45, 70)) < 0.3
    mask[10:30, 20:50] = True
    return mask


def as_dtype(mask, dtype):
    """The mask in dtype with non-zero values that a reader of the low byte alone would miss."""
    info = np.iinfo(dtype) if dtype != bool else None
    if info is None:
        return mask.astype(bool)
    value = 256 if info.bits > 8 else (-3 if info.min < 0 else 7)
    return np.where(mask, value, 0).astype(dtype)


DTYPES = [bool, np.uint8, np.int8, np.uint16, np.int16, np.int32, np.uint32, np.int64, np.uint64]


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_every_integer_dtype_is_a_mask_of_its_non_zero_elements(mask, dtype):
    for edge in (False, True):
        expected = box_counts(outline(mask, False) if edge else mask)
        assert tessimeter.measure(as_dtype(mask, dtype), edge=edge).counts == expected


LAYOUTS = {
    "fortran": lambda a: np.asfortranarray(a),
    "strided view": lambda a: np.repeat(np.repeat(a, 2, axis=0), 3, axis=1)[::2, ::3],
    "upside down": lambda a: a[::-1].copy()[::-1],
    "transposed twice": lambda a: np.ascontiguousarray(a.T).T,
    "read-only": lambda a: np.lib.stride_tricks.as_strided(a, writeable=False),
    "other byte order": lambda a: a.astype(">i4"),
    "memoryview": lambda a: memoryview(np.ascontiguousarray(a, dtype=np.uint8)),
}


@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
def test_every_layout_is_read_in_place(mask, layout):
    array = LAYOUTS[layout](as_dtype(mask, np.int32) if layout == "other byte order" else mask)
    for edge in (False, True):
        expected = box_counts(outline(mask, False) if edge else mask)
        assert tessimeter.measure(array, edge=edge).counts == expected


def test_a_view_is_not_copied(mask):
    # A view one element wide out of a huge array: a copy of the array would be impossible.
    big = np.lib.stride_tricks.as_strided(np.zeros(1, dtype=np.uint8), shape=(1 << 20, 1 << 20),
                                          strides=(0, 0))
    assert tessimeter.measure(big[:3000, :2]).counts[0] == 0
    picture = np.full((40, 40, 3), 255, dtype=np.uint8)
    picture[5:9, 5:9] = 0
    flipped = picture[::-1, ::-1, ::-1]  # negative strides on every axis
    assert tessimeter.measure(flipped).counts == box_counts(~(flipped == 255).all(axis=2))


def rgb_of(mask, rng, background=(255, 255, 255)):
    colours = rng.integers(0, 256, size=mask.shape + (3,), dtype=np.uint8)
    colours[(colours == background).all(axis=2)] = (1, 2, 3)
    return np.where(mask[..., None], colours, np.array(background, dtype=np.uint8))


def test_pictures_rgb_and_rgba_with_their_background(mask, rng):
    picture = rgb_of(mask, rng)
    expected = box_counts(mask)
    assert tessimeter.measure(picture).counts == expected
    # Alpha is ignored, as tessimeter ignores it, unless alpha=True.
    alpha = rng.integers(0, 2, size=mask.shape, dtype=np.uint8) * 255
    rgba = np.dstack([picture, alpha])
    assert tessimeter.measure(rgba).counts == expected
    assert tessimeter.measure(rgba, alpha=True).counts == box_counts(mask & (alpha != 0))
    assert tessimeter.measure(np.asfortranarray(rgba)).counts == expected
    # Another background, as a string or a tuple.
    blue = rgb_of(mask, rng, background=(0x12, 0x34, 0x56))
    for background in ("#123456", (0x12, 0x34, 0x56), [0x12, 0x34, 0x56]):
        assert tessimeter.measure(blue, background=background).counts == expected
    grey = rgb_of(mask, rng, background=(0x33, 0x33, 0x33))
    assert tessimeter.measure(grey, background="#333").counts == expected


def test_tolerance_counts_near_background_colours_as_background():
    picture = np.full((32, 32, 3), 255, dtype=np.uint8)
    picture[:, :8] = 250  # off-white paper
    picture[10:20, 10:20] = 0
    assert tessimeter.measure(picture).counts[0] == 32 * 8 + 100
    assert tessimeter.measure(picture, tolerance=5).counts[0] == 100
    assert tessimeter.measure(picture, tolerance=4).counts[0] == 32 * 8 + 100
