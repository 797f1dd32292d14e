"""Box-counting (fractal) dimension of shapes in arrays and PNG files, as tessimeter measures it.

The picture is padded with background to a power-of-two square, boxes of side 1, 2, 4, ...
pixels are counted, and a least-squares line through log2(count) against the level gives the
dimension, with R², standard error, a 95 % interval, a suggested scaling range and warnings.
Arrays are read in place; every call releases the GIL while it computes, and Ctrl-C stops it.

    measure(array, ...)             a mask (2-D, non-zero is shape) or an RGB/RGBA picture
        >>> tessimeter.measure(mask).dimension
    measure_file(path, ...)         a PNG file, read with tessimeter's own reader
        >>> tessimeter.measure_file("koch.png", edge=True).dimension
    measure_labels(labels, ...)     every object of a label image, as a dict of columns
        >>> pandas.DataFrame(tessimeter.measure_labels(skimage.measure.label(mask)))
    measure_files(paths, ...)       many PNG files at once, as tessimeter-report's CSV columns
        >>> pandas.DataFrame(tessimeter.measure_files(glob.glob("shapes/*.png"), jobs=8))
    iter_measure_files(paths, ...)  the same, one Measurement at a time (for a progress bar)
        >>> rows = [m.as_dict() for m in tqdm.tqdm(tessimeter.iter_measure_files(paths))]
    table(measurements)             Measurements as a dict of columns
        >>> pandas.DataFrame(tessimeter.table([tessimeter.measure(m) for m in masks]))
    read_png(path)                  tessimeter's reader's H x W x 3 uint8 picture
        >>> tessimeter.read_png("koch.png").shape
    measure_volume(volume, ...)     a 3-D array (Z x Y x X, non-zero is shape), boxes as cubes
        >>> tessimeter.measure_volume(stack > 90).dimension
    lacunarity(array)               gliding-box lacunarity of a mask or a volume per box side
        >>> tessimeter.lacunarity(mask)["lacunarity"]
    common_range(results, ...)      many measurements, or measure_labels' objects, over one range
        >>> tessimeter.common_range([tessimeter.measure(m) for m in masks])

help(tessimeter.measure) tells the settings; Linux only.
"""

import os as _os
import warnings as _warnings

import numpy as _numpy

from . import _tessimeter

# The settings every call starts from: the core's one record, which the report and the page use.
_DEFAULTS = _tessimeter._defaults()

from ._tessimeter import Measurement, __version__, common_range, lacunarity, measure_volume

__all__ = [
    "Measurement",
    "MaskWarning",
    "common_range",
    "iter_measure_files",
    "lacunarity",
    "measure",
    "measure_file",
    "measure_files",
    "measure_labels",
    "measure_volume",
    "read_png",
    "table",
    "__version__",
]


class MaskWarning(UserWarning):
    """A 2-D integer array held more than two distinct values: it is measured as a mask, in
    which every non-zero element is shape, so a grey picture counts as all shape but its 0s."""


_SETTINGS_DOC = """
Settings (keyword only; the defaults are tessimeter-report's):

background
    ``'#rrggbb'``, ``'#rgb'`` or ``(r, g, b)``; white when None. Pictures only.
edge
    Measure the outline: shape pixels with background directly above, below, left or right.
    What lies outside the picture is not background, so a shape cut by the border has no
    outline along it (warning ``'edge-border'``).
start, end
    The fitted levels: boxes of 2**start to 2**end pixels (tessimeter's -r and -R).
tolerance
    0 to 255: a pixel none of whose channels differs from ``background`` by more is background.
    0 is tessimeter's exact rule. Pictures only.
alpha
    Pixels whose alpha is 0 are background whatever their colour. Pictures only.
grids
    1 to 1024 grid positions per level. Above 1, each level is also counted with the grid
    shifted inside one box, giving ``min_counts``, ``grid_dimension`` and ``grid_spread``.
crop
    ``(x, y, width, height)``: measure only this rectangle; its corner is the grid's origin.
threshold
    None (colours are compared with ``background``), 0 to 255, or ``'otsu'`` (chosen for each
    picture by Otsu's method): luminances are compared instead, (77 R + 150 G + 29 B + 128) // 256,
    and a pixel is shape when it lies on the other side of the threshold (at or below it, or
    above it) from the background's luminance. A 2-D uint8 array is then a grey picture, not a
    mask. ``Measurement.threshold`` holds the value used. Not with ``tolerance``. For
    :func:`measure` and :func:`measure_file`.

Whole numbers may be ints or numpy integer scalars. TypeError for a setting of the wrong type,
ValueError for one out of range (``end`` not above ``start``, a negative ``start``, a crop
outside the picture), MemoryError only when memory runs out.
"""


def measure(array, *, background=None, edge=False, start=1, end=3, tolerance=0, alpha=False,
            grids=_DEFAULTS["grids"], crop=None, threshold=None):
    m, many_values = _tessimeter._measure(array, background, edge, start, end, tolerance, alpha,
                                          grids, crop, threshold)
    if many_values:
        _warnings.warn(
            "the 2-D array holds more than two distinct values; it is measured as a mask, in "
            "which every non-zero element is shape: threshold it first (such as grey < 128)",
            MaskWarning, stacklevel=2)
    return m


measure.__doc__ = """measure(array, *, background=None, edge=False, start=1, end=3, tolerance=0, \
alpha=False, grids=16, crop=None, threshold=None) -> Measurement

Measure the box-counting dimension of the shape in an array.

``array`` is read in place (C or Fortran order, any strides; nothing is copied) and is one of:

* a 2-D array of any integer or bool dtype, at most 32768 on each side: a **mask**, in which
  every non-zero element is shape. A grey picture read by another decoder is 2-D too, and all
  but its 0s would count as shape: such an array (more than two distinct values) gives a
  :class:`MaskWarning`; threshold it first (``grey < 128`` for dark ink on white), or stack it
  into an H x W x 3 picture.
* an H x W x 3 (RGB) or H x W x 4 (RGBA) uint8 picture: every pixel whose red, green and blue
  differ from ``background`` is shape, exactly as tessimeter decides; alpha is ignored unless
  ``alpha=True``.
""" + _SETTINGS_DOC + """
Returns a :class:`Measurement`. A picture too small for ``start``..``end`` is not an error: its
counts are there, the fit is NaN and ``warnings`` holds ``'too-small'``.
"""


def measure_file(path, *, background=None, edge=False, start=1, end=3, tolerance=0,
                 alpha=False, grids=_DEFAULTS["grids"], crop=None, threshold=None):
    return _tessimeter._measure_file(path, background, edge, start, end, tolerance, alpha,
                                     grids, crop, threshold)


measure_file.__doc__ = """measure_file(path, *, background=None, edge=False, start=1, end=3, \
tolerance=0, alpha=False, grids=16, crop=None, threshold=None) -> Measurement

Measure the PNG picture in the file ``path`` (str, bytes or a path object).

The file is read with tessimeter's own reader (any colour type, bit depth and interlace; alpha
kept for ``alpha=True``) and measured as :func:`measure` measures a picture. The dimension and
counts are those tessimeter prints.

Raises OSError (FileNotFoundError, PermissionError, ...) when the file cannot be read, with
the reader's reason (libpng's message for a damaged file), and ValueError for bad settings.
""" + _SETTINGS_DOC


def read_png(path):
    return _tessimeter._read_png(path)


read_png.__doc__ = """read_png(path) -> numpy.ndarray

Read the PNG file ``path`` as tessimeter reads it.

Returns an H x W x 3 uint8 array (red, green, blue; alpha dropped, 16-bit samples reduced to 8,
grey and palettes expanded): the picture that :func:`measure_file` measures. Raises OSError
when the file cannot be read.
"""


def measure_labels(labels, *, edge=False, start=1, end=3):
    return _tessimeter._measure_labels(labels, edge, start, end)


measure_labels.__doc__ = """measure_labels(labels, *, edge=False, start=1, end=3) -> dict

Measure every object of a label image.

``labels`` is a 2-D integer array (any integer dtype, read in place), 0 the background, as
scikit-image's ``label`` and cell-segmentation tools write them; negative labels are refused.
One pass over the array finds every label's box and runs; then each object is measured alone,
on every core: its own pixels on background, its outline (``edge=True``) found as if a margin
of background surrounded its box, counted on a grid whose origin is the box's top left corner,
padded as tessimeter pads a picture.

Returns a dict of equal-length columns, as scikit-image's ``regionprops_table`` does, so that
``pandas.DataFrame(result)`` is one call; one row per label, smallest label first:

``label``, ``bbox-0`` .. ``bbox-3`` (min row, min column, max row, max column; the max
exclusive), then :class:`Measurement`'s ``levels``, ``start``, ``end``, ``dimension``,
``intercept``, ``r2``, ``stderr``, ``ci_low``, ``ci_high``, ``suggested_start``,
``suggested_end``, ``suggested_dimension`` (numpy arrays; the suggested levels as floats, NaN
where no range is suggested), and ``warnings`` and ``counts`` (lists with a list per row).
An object too small for ``start``..``end`` gets NaN and the warning ``'too-small'``.
"""


def iter_measure_files(paths, *, jobs=None, memory=None, background=None, edge=False, start=1,
                       end=3, tolerance=0, alpha=False, grids=_DEFAULTS["grids"], crop=None):
    if isinstance(paths, (str, bytes, _os.PathLike)):
        raise TypeError(f"paths must be a list of paths, not one {type(paths).__name__}")
    return _tessimeter._measure_files(list(paths), jobs, memory, background, edge, start, end,
                                      tolerance, alpha, grids, crop)


iter_measure_files.__doc__ = """iter_measure_files(paths, *, jobs=None, memory=None, \
background=None, edge=False, start=1, end=3, tolerance=0, alpha=False, grids=16, crop=None) \
-> Iterator[Measurement]

Measure many PNG files as tessimeter-report does, yielding one :class:`Measurement` per path
in the order given, as soon as it and every one before it are done.

The files are measured on ``jobs`` threads (default: one per usable core), each started only
when its peak memory, judged from its header, fits in what the running ones leave of
``memory`` (bytes, or ``'2G'``, ``'512M'``; default half of physical memory). A file that
cannot be read gives a Measurement whose ``error`` holds tessimeter-report's message, never
an exception. The iterator has a length, so ``tqdm.tqdm(iter_measure_files(paths))`` shows
a progress bar; Ctrl-C stops every file within a second, and so does ``close()``.
""" + _SETTINGS_DOC


def measure_files(paths, *, jobs=None, memory=None, progress=None, background=None,
                  edge=False, start=1, end=3, tolerance=0, alpha=False, grids=_DEFAULTS["grids"], crop=None):
    batch = iter_measure_files(paths, jobs=jobs, memory=memory, background=background,
                               edge=edge, start=start, end=end, tolerance=tolerance, alpha=alpha,
                               grids=grids, crop=crop)
    results = []
    try:
        for m in batch:
            results.append(m)
            if progress is not None:
                progress()
    finally:
        batch.close()
    return table(results)


measure_files.__doc__ = """measure_files(paths, *, jobs=None, memory=None, progress=None, \
background=None, edge=False, start=1, end=3, tolerance=0, alpha=False, grids=16, crop=None) \
-> dict

Measure many PNG files as tessimeter-report does and return its CSV as a dict of columns:
:func:`table` of :func:`iter_measure_files`, one row per path in the order given; a file that
cannot be read is a row with its ``error``. ``progress``, when given, is called with no
arguments after each file (``progress=bar.update`` for a ``tqdm`` bar of ``len(paths)``).
""" + _SETTINGS_DOC


def table(measurements):
    """table(measurements) -> dict

    Measurements as a dict of columns, named and ordered as tessimeter-report's CSV columns
    (:meth:`Measurement.as_dict`): numbers as float numpy arrays (NaN where a cell is empty),
    counts as lists of lists of ints, text as lists of str. ``pandas.DataFrame`` takes it as it
    is.
    """
    rows = [m.as_dict() for m in measurements]
    columns = {}
    for name, numbers in _tessimeter._columns():
        values = [row[name] for row in rows]
        columns[name] = _numpy.array(values, dtype=float) if numbers else values
    return columns


