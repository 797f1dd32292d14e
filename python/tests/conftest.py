"""Helpers of the module's tests: the command-line program, PNG files, independent counts."""

import os
import pathlib
import struct
import subprocess
import zlib

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROGRAM = os.environ.get("TESSIMETER_PROGRAM", str(ROOT / "build" / "tessimeter"))
EXAMPLES = pathlib.Path(os.environ.get("TESSIMETER_EXAMPLES", str(ROOT / "examples")))


def run_program(*words):
    """tessimeter's standard output for these words; it must succeed."""
    done = subprocess.run([PROGRAM, *words], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout


def program_counts(path, edge=False):
    out = run_program("-v", "-i", str(path), *(["-e"] if edge else []))
    return [int(line.split()[1]) for line in out.splitlines()]


def program_dimension(path, start, end, edge=False):
    """The dimension as tessimeter prints it ("%g")."""
    words = ["-i", str(path), "-r", str(start), "-R", str(end), *(["-e"] if edge else [])]
    return run_program(*words).strip()


def radius_pairs(levels):
    """Every start..end the fit takes for a picture of this many levels."""
    return [(r, e) for e in range(levels - 1) for r in range(e)]


def write_png(path, picture):
    """An 8-bit grey (2-D) or RGB/RGBA (H x W x 3/4) PNG file, written without the module."""
    picture = np.ascontiguousarray(picture, dtype=np.uint8)
    height, width = picture.shape[:2]
    colour_type = {2: 0, 3: 2, 4: 6}[picture.ndim if picture.ndim == 2 else picture.shape[2]]
    rows = b"".join(b"\0" + picture[y].tobytes() for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    data += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    pathlib.Path(path).write_bytes(data)
    return path


def outline(mask, background_around):
    """Shape pixels with a non-shape pixel directly beside them. Outside the array lies
    background when background_around, otherwise shape (tessimeter's rule)."""
    framed = np.pad(mask.astype(bool), 1, constant_values=not background_around)
    inner = framed[1:-1, 1:-1]
    all_shape = framed[:-2, 1:-1] & framed[2:, 1:-1] & framed[1:-1, :-2] & framed[1:-1, 2:]
    return inner & ~all_shape


def box_counts(mask):
    """Occupied boxes per level of the mask padded at the bottom and right to a power-of-two
    square, by an OR pyramid."""
    height, width = mask.shape
    side = 1
    while side < height or side < width:
        side *= 2
    level = np.zeros((side, side), dtype=bool)
    level[:height, :width] = mask != 0
    counts = [int(level.sum())]
    while level.shape[0] > 1:
        level = level[0::2, 0::2] | level[1::2, 0::2] | level[0::2, 1::2] | level[1::2, 1::2]
        counts.append(int(level.sum()))
    return counts


def fitted_dimension(counts, start, end):
    levels = np.arange(start, end + 1)
    slope = np.polyfit(levels, np.log2(np.asarray(counts[start : end + 1], float)), 1)[0]
    return abs(slope)


@pytest.fixture
def rng():
    return np.random.default_rng(14)
