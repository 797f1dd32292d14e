"""Grey pictures by their luminance: known areas through measure and measure_file alike."""

import pickle

import numpy as np
import pytest

import tessimeter
from conftest import write_png


def grey_picture(ground, ink, noise=0, seed=3):
    """64 x 64 of `ground` with a 16 x 10 rectangle (160 pixels) of `ink`, each pixel moved by
    up to `noise` either way."""
    rng = np.random.default_rng(seed)
    grey = np.full((64, 64), ground, dtype=np.int32)
    grey[40:50, 5:21] = ink
    grey += rng.integers(-noise, noise + 1, grey.shape)
    return np.clip(grey, 0, 255).astype(np.uint8)


@pytest.mark.parametrize(
    "ground, ink, noise, background, threshold, area",
    [
        (200, 60, 0, None, 128, 160),
        (190, 70, 25, None, "otsu", 160),
        (30, 220, 10, "#000", "otsu", 160),
        (200, 60, 0, "#000", 128, 64 * 64 - 160),
        (200, 60, 0, None, 20, 0),
    ],
)
def test_known_areas(tmp_path, ground, ink, noise, background, threshold, area):
    grey = grey_picture(ground, ink, noise)
    path = write_png(tmp_path / "grey.png", grey)
    rgb = np.repeat(grey[:, :, None], 3, axis=2)
    results = [
        tessimeter.measure(grey, threshold=threshold, background=background),
        tessimeter.measure(np.asfortranarray(grey), threshold=threshold, background=background),
        tessimeter.measure(rgb, threshold=threshold, background=background),
        tessimeter.measure_file(path, threshold=threshold, background=background),
    ]
    for r in results:
        assert r.counts[0] == area
        assert r.counts == results[0].counts
        assert r.threshold == results[0].threshold
    assert pickle.loads(pickle.dumps(results[0])).threshold == results[0].threshold
    if threshold != "otsu":
        assert results[0].threshold == threshold
    else:
        assert min(ground, ink) + noise <= results[0].threshold < max(ground, ink) - noise


def test_without_a_threshold_a_2d_array_stays_a_mask():
    r = tessimeter.measure(grey_picture(200, 60))
    assert r.counts[0] == 64 * 64  # every non-zero element is shape
    assert r.threshold is None


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"threshold": 256}, ValueError, "threshold 256 is not 0 to 255"),
        ({"threshold": "Otsu"}, ValueError, "0 to 255 or 'otsu'"),
        ({"threshold": 1.5}, TypeError, "threshold must be None, an int or 'otsu'"),
        ({"threshold": True}, TypeError, "threshold must be None, an int or 'otsu'"),
        ({"threshold": 100, "tolerance": 3}, ValueError, "give one of them"),
    ],
)
def test_bad_thresholds(kwargs, error, text):
    with pytest.raises(error, match=text):
        tessimeter.measure(grey_picture(200, 60), **kwargs)


def test_a_2d_threshold_needs_uint8():
    with pytest.raises(TypeError, match="uint8"):
        tessimeter.measure(grey_picture(200, 60).astype(np.uint16), threshold=100)
