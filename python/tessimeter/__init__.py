"""Box-counting (fractal) dimension of shapes in arrays and PNG files, as tessimeter measures it.

    measure(array, ...)          a mask (2-D, non-zero is shape) or an RGB/RGBA uint8 picture
    measure_file(path, ...)      a PNG file, read with tessimeter's own reader
    read_png(path)               that reader's H x W x 3 uint8 picture
    measure_labels(labels, ...)  every object of a label image, as a dict of columns
    measure_volume(volume, ...)  a 3-D array (Z x Y x X, non-zero is shape), boxes as cubes
    lacunarity(array)            gliding-box lacunarity of a mask or a volume per box side

help(tessimeter.measure) tells the options; Linux only.
"""

from ._tessimeter import (
    Measurement,
    __version__,
    measure,
    measure_file,
    lacunarity,
    measure_labels,
    measure_volume,
    read_png,
)

__all__ = [
    "Measurement",
    "lacunarity",
    "measure",
    "measure_file",
    "measure_labels",
    "measure_volume",
    "read_png",
    "__version__",
]
