"""measure_files against tessimeter-report's CSV, cell for cell, and the iterator's protocol."""

import csv
import io
import math
import os
import pathlib
import subprocess

import numpy as np
import pytest

import tessimeter
from conftest import EXAMPLES, ROOT, write_png

REPORT = os.environ.get("TESSIMETER_REPORT_PROGRAM", str(ROOT / "build" / "tessimeter-report"))


def report_csv(paths, *words):
    done = subprocess.run([REPORT, "--csv", *words, *map(str, paths)], capture_output=True,
                          text=True, check=False)
    return list(csv.DictReader(io.StringIO(done.stdout)))


def same_cell(value, cell):
    if isinstance(value, float):
        return math.isnan(value) if cell == "" else value == float(cell)
    if isinstance(value, list):
        return ";".join(map(str, value)) == cell
    return value == cell


@pytest.fixture
def pictures(tmp_path):
    paths = sorted(EXAMPLES.glob("*.png"))
    (tmp_path / "notes.png").write_text("not a picture\n")
    grey = np.full((40, 50), 255, np.uint8)
    grey[5:30, 10:20] = 0
    damaged = ROOT / "testing" / "png-crashers" / "badadler.png"
    return [paths[0], tmp_path / "missing.png", tmp_path / "notes.png", *paths[1:], damaged,
            write_png(tmp_path / "grey.png", grey), tmp_path]


SETTINGS = [
    ({}, []),
    ({"edge": True, "start": 0, "end": 4}, ["--edge", "-r", "0", "-R", "4"]),
    ({"grids": 4, "crop": (1, 2, 30, 25), "background": "#000"},
     ["--grids", "4", "--crop", "1,2,30,25", "-m", "#000"]),
]


@pytest.mark.parametrize("settings, words", SETTINGS)
def test_the_table_equals_the_reports_csv(pictures, settings, words):
    table = tessimeter.measure_files(pictures, jobs=3, **settings)
    rows = report_csv(pictures, *words)
    assert list(table) == list(rows[0])
    assert len(rows) == len(pictures)
    for name, column in table.items():
        assert len(column) == len(pictures), name
        for i, row in enumerate(rows):
            value = column[i].item() if isinstance(column, np.ndarray) else column[i]
            assert same_cell(value, row[name]), (name, pictures[i], value, row[name])
    assert table["file"] == [str(p) for p in pictures]
    # A column holds numbers or text, never both (empty text stays text).
    assert all(isinstance(column, np.ndarray) or not any(isinstance(v, float) for v in column)
               for column in table.values())
    assert all(table["error"][i] for i in (1, 2, len(pictures) - 3, len(pictures) - 1))


def test_rows_as_dicts_and_an_empty_table(tmp_path):
    picture = EXAMPLES / "koch.png"
    [m] = list(tessimeter.iter_measure_files([picture], grids=2))
    row = m.as_dict()
    assert row == {**row, "file": str(picture), "error": "", "grids": 2.0, "edge": 0.0,
                   "suggested_reason": "", "common_range": ""}
    assert row["counts"] == m.counts and row["min_counts"] == m.min_counts
    assert row["dimension"] == m.dimension
    array_row = tessimeter.measure((tessimeter.read_png(picture) != 255).any(axis=2)).as_dict()
    assert array_row["file"] == "" and list(array_row) == list(row)
    empty = tessimeter.table([])
    assert list(empty) == list(row) and all(len(c) == 0 for c in empty.values())
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(tessimeter.measure_files([picture, tmp_path / "missing.png"]))
    assert frame.shape == (2, len(row)) and frame["dimension"].isna().tolist() == [False, True]


def test_the_iterator_keeps_order_has_a_length_and_stops_when_closed(tmp_path):
    paths = [write_png(tmp_path / f"{n}.png", np.full((20 + n, 30), 255, np.uint8))
             for n in range(12)]
    batch = tessimeter.iter_measure_files(paths, jobs=4, memory="64M")
    assert len(batch) == 12
    first = next(batch)
    assert (first.file, first.height) == (str(paths[0]), 20)
    batch.close()
    # Every file still has its row, measured before the batch stopped or cancelled.
    rest = list(batch)
    assert [m.file for m in rest] == [str(p) for p in paths[1:]]
    assert all(m.error in ("", "cancelled") for m in rest)
    calls = []
    table = tessimeter.measure_files(paths, jobs=2, memory=1 << 20,
                                     progress=lambda: calls.append(1))
    assert table["height"].tolist() == [20.0 + n for n in range(12)] and len(calls) == 12


@pytest.mark.parametrize("call, exception, words", [
    (lambda: tessimeter.measure_files(["a.png"], jobs=0), ValueError, "jobs"),
    (lambda: tessimeter.measure_files(["a.png"], memory="lots"), ValueError, "lots"),
    (lambda: tessimeter.measure_files(["a.png"], memory=2.5), TypeError, "memory"),
    (lambda: tessimeter.measure_files("a.png"), TypeError, "list of paths"),
    (lambda: tessimeter.measure_files(["a.png"], job=2), TypeError, "'job'"),
])
def test_bad_batch_settings(call, exception, words):
    with pytest.raises(exception, match=words):
        call()


def test_a_name_with_nul_is_an_error_row(tmp_path):
    good = write_png(tmp_path / "good.png", np.zeros((8, 8), np.uint8))
    table = tessimeter.measure_files([good, os.fsencode(good) + b"\0x"])
    assert table["error"] == ["", "the name holds a NUL character"]


def test_a_tqdm_bar_over_the_iterator_knows_its_length(tmp_path):
    tqdm = pytest.importorskip("tqdm")
    paths = [write_png(tmp_path / f"{n}.png", np.zeros((9, 9), np.uint8)) for n in range(5)]
    shown = io.StringIO()
    bar = tqdm.tqdm(tessimeter.iter_measure_files(paths), file=shown, mininterval=0)
    table = tessimeter.table(bar)
    assert bar.total == 5 and "5/5" in shown.getvalue()
    assert table["file"] == [str(p) for p in paths]
