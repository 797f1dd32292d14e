"""Each kind of bad input raises the exception a user expects, with a message naming it."""

import pathlib

import numpy as np
import pytest

import tessimeter
from conftest import ROOT, write_png

MASK = np.zeros((32, 32), dtype=bool)
PICTURE = np.full((32, 32, 3), 255, dtype=np.uint8)


def big_endian_labels():
    return np.ones((4, 4), dtype=">i4")


CASES = [
    # what, call, exception, words of the message
    ("a list", lambda: tessimeter.measure([[0, 1], [1, 0]]), TypeError, "must be an array"),
    ("floats", lambda: tessimeter.measure(np.zeros((8, 8))), TypeError, "float64"),
    ("1-D", lambda: tessimeter.measure(np.zeros(8, dtype=bool)), TypeError, "1-D"),
    ("2 channels", lambda: tessimeter.measure(np.zeros((8, 8, 2), np.uint8)), TypeError,
     "3 (RGB) or 4"),
    ("int32 picture", lambda: tessimeter.measure(np.zeros((8, 8, 3), np.int32)), TypeError,
     "uint8"),
    ("background of a mask", lambda: tessimeter.measure(MASK, background="#fff"), TypeError,
     "mask"),
    ("tolerance of a mask", lambda: tessimeter.measure(MASK, tolerance=3), TypeError, "mask"),
    ("background type", lambda: tessimeter.measure(PICTURE, background=5), TypeError,
     "background"),
    ("crop type", lambda: tessimeter.measure(MASK, crop="0,0,4,4"), TypeError, "crop"),
    ("empty", lambda: tessimeter.measure(np.zeros((0, 5), bool)), ValueError, "empty (0 x 5)"),
    ("end not above start", lambda: tessimeter.measure(MASK, start=3, end=3), ValueError,
     "less than"),
    ("negative start", lambda: tessimeter.measure(MASK, start=-1), ValueError, "negative"),
    ("bad colour", lambda: tessimeter.measure(PICTURE, background="#ggg"), ValueError, "#ggg"),
    ("two channels", lambda: tessimeter.measure(PICTURE, background=(1, 2)), ValueError,
     "3 channels"),
    ("channel beyond 255", lambda: tessimeter.measure(PICTURE, background=(1, 2, 256)),
     ValueError, "256"),
    ("tolerance", lambda: tessimeter.measure(PICTURE, tolerance=256), ValueError, "tolerance"),
    ("grids", lambda: tessimeter.measure(MASK, grids=0), ValueError, "grid"),
    ("crop outside", lambda: tessimeter.measure(MASK, crop=(20, 0, 16, 8)), ValueError,
     "outside"),
    ("empty crop", lambda: tessimeter.measure(PICTURE, crop=(0, 0, 0, 8)), ValueError, "empty"),
    ("float labels", lambda: tessimeter.measure_labels(np.zeros((4, 4))), TypeError, "integer"),
    ("bool labels", lambda: tessimeter.measure_labels(MASK), TypeError, "measure()"),
    ("4-D labels", lambda: tessimeter.measure_labels(PICTURE[None]), TypeError, "2-D or 3-D"),
    ("big-endian labels", lambda: tessimeter.measure_labels(big_endian_labels()), TypeError,
     "byte order"),
    ("labels range", lambda: tessimeter.measure_labels(np.ones((4, 4), int), end=0), ValueError,
     "less than"),
]


@pytest.mark.parametrize("what, call, exception, words", CASES, ids=[c[0] for c in CASES])
def test_bad_arrays_and_settings(what, call, exception, words):
    with pytest.raises(exception) as raised:
        call()
    assert words in str(raised.value)


def test_a_negative_label_is_refused_where_it_lies():
    labels = np.zeros((50, 40), dtype=np.int16)
    labels[5:9, 5:9] = 2
    labels[33, 17] = -4
    with pytest.raises(ValueError, match="negative label -4 at row 33, column 17"):
        tessimeter.measure_labels(labels)


def test_files_that_cannot_be_read(tmp_path):
    missing = tmp_path / "missing.png"
    for call in (tessimeter.measure_file, tessimeter.read_png):
        with pytest.raises(FileNotFoundError) as raised:
            call(missing)
        assert raised.value.filename == missing
    text = tmp_path / "notes.png"
    text.write_text("not a picture\n")
    damaged = ROOT / "testing" / "png-crashers" / "badadler.png"
    for path, words in ((text, "not a PNG file"), (damaged, "incorrect data check"),
                        (tmp_path, "")):
        for call in (tessimeter.measure_file, tessimeter.read_png):
            with pytest.raises(OSError) as raised:
                call(path)
            assert str(path) in str(raised.value) and words in str(raised.value)
            assert not isinstance(raised.value, FileNotFoundError)
    good = write_png(tmp_path / "good.png", np.full((20, 30), 255, np.uint8))
    with pytest.raises(ValueError, match="outside"):
        tessimeter.measure_file(good, crop=(0, 0, 40, 10))
    with pytest.raises(ValueError, match="less than"):
        tessimeter.measure_file(good, start=2, end=1)
    # Paths as bytes and as path objects are taken too.
    assert tessimeter.measure_file(bytes(good)).counts[0] == 0
    assert tessimeter.measure_file(pathlib.PurePath(good)).counts[0] == 0
