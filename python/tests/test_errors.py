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
     "start must be less than end"),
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
    ("crop beyond int32", lambda: tessimeter.measure(MASK, crop=(0, 0, 2**40, 1)), ValueError,
     "crop width"),
    ("crop of floats", lambda: tessimeter.measure(MASK, crop=(0, 0, 1.5, 2)), TypeError,
     "crop width must be an int, not float"),
    ("channel beyond int64", lambda: tessimeter.measure(PICTURE, background=(2**70, 0, 0)),
     ValueError, "colour channel"),
    ("start as text", lambda: tessimeter.measure(MASK, start="1"), TypeError, "start"),
    ("edge as text", lambda: tessimeter.measure(MASK, edge="yes"), TypeError, "edge"),
    ("grids above the report's", lambda: tessimeter.measure(MASK, grids=10**6), ValueError,
     "1 to 1024"),
    ("a mask wider than a picture", lambda: tessimeter.measure(
        np.broadcast_to(True, (3, 2**31 - 1))), ValueError, "at most 32768"),
    ("grid positions on a mask too large", lambda: tessimeter.measure(
        np.broadcast_to(np.uint8(1), (65536, 65536)), grids=2), ValueError, "at most 32768"),
    ("a misspelled keyword", lambda: tessimeter.measure(MASK, egde=True), TypeError, "'egde'"),
    ("a keyword of another call", lambda: tessimeter.measure_labels(MASK, grids=2), TypeError,
     "'grids'"),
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


def test_numpy_scalars_stand_for_ints_and_bools():
    picture = PICTURE.copy()
    picture[3:20, 4:9] = 0
    plain = tessimeter.measure(picture, background=(255, 255, 255), start=0, end=2, grids=2,
                               crop=(1, 1, 30, 30), tolerance=3, edge=True)
    scalars = tessimeter.measure(picture, background=tuple(np.full(3, 255, np.uint8)),
                                 start=np.int8(0), end=np.uint64(2), grids=np.int32(2),
                                 crop=tuple(np.array([1, 1, 30, 30])), tolerance=np.int16(3),
                                 edge=np.bool_(True))
    assert repr(scalars.as_dict()) == repr(plain.as_dict())


@pytest.mark.parametrize("array, warns", [
    (np.array([[0, 1], [1, 0]], np.uint8), False),
    (np.array([[0, 255], [255, 0]], np.int32), False),
    (np.array([[7, 9], [9, 7]], np.uint16), False),
    (np.array([[0, 1], [2, 0]], np.uint8), True),
    (np.array([[3, 4], [5, 3]], np.int64), True),
    (np.arange(100, dtype=np.uint8).reshape(10, 10)[::2, ::3], True),
    (np.ones((3, 3), bool), False),
])
def test_a_grey_picture_as_a_mask_warns(array, warns):
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tessimeter.measure(array)
        tessimeter.measure(array, grids=2, start=0, end=1)
    assert [w.category for w in caught] == [tessimeter.MaskWarning] * 2 * warns
    assert issubclass(tessimeter.MaskWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", category=tessimeter.MaskWarning)
        tessimeter.measure(array)


def test_docstrings_open_with_the_signature():
    import inspect

    for name in ("measure", "measure_file", "measure_labels", "measure_files",
                 "iter_measure_files", "table", "read_png"):
        call = getattr(tessimeter, name)
        first = call.__doc__.strip().splitlines()[0]
        assert first.startswith(f"{name}({next(iter(inspect.signature(call).parameters))}"), first
    assert tessimeter.Measurement.as_dict.__doc__.startswith("as_dict() -> dict")
    assert "measure_files(" in tessimeter.__doc__ and ">>>" in tessimeter.__doc__


def test_the_stub_covers_every_public_name():
    import ast

    stub = ast.parse((pathlib.Path(tessimeter.__file__).parent / "__init__.pyi").read_text())
    declared = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef,
                                                                      ast.ClassDef))}
    declared |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    assert set(tessimeter.__all__) <= declared
