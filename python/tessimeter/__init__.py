"""Box-counting (fractal) dimension of shapes in arrays and PNG files, as tessimeter measures it.

    measure(array, ...)          a mask (2-D, non-zero is shape) or an RGB/RGBA uint8 picture
    measure_file(path, ...)      a PNG file, read with tessimeter's own reader
    read_png(path)               that reader's H x W x 3 uint8 picture
    measure_labels(labels, ...)  every object of a label image, as a dict of columns
    common_range(results, ...)   many measurements, or measure_labels' objects, over one range

help(tessimeter.measure) tells the options; Linux only.
"""

from ._tessimeter import (
    Measurement,
    __version__,
    common_range,
    measure,
    measure_file,
    measure_labels,
    read_png,
)

__all__ = ["Measurement", "common_range", "measure", "measure_file", "measure_labels", "read_png", "__version__"]
