// The Python module: arrays and files in, the core's measurement out, failures as exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "core/colour.h"
#include "core/measure.h"
#include "core/measure_array.h"
#include "core/threshold.h"
#include "images/png_io.h"

namespace py = pybind11;

namespace {

// What the buffer protocol says about an array's elements.
struct element_type {
  char kind = '?';  // 'b' bool, 'i' signed, 'u' unsigned, 'f' floating point, '?' anything else
  std::int32_t size = 0;
  bool native = true;  // in this machine's byte order
  std::string format;
};

element_type element_of(const py::buffer_info& info) {
  element_type type;
  type.size = static_cast<std::int32_t>(info.itemsize);
  type.format = info.format;
  std::string code = info.format;
  if (!code.empty() && std::strchr("@=<>!", code[0]) != nullptr) {
    const bool little = code[0] == '<';
    const bool big = code[0] == '>' || code[0] == '!';
    if (little) type.native = std::endian::native == std::endian::little;
    if (big) type.native = std::endian::native == std::endian::big;
    code.erase(0, 1);
  }
  if (code.size() != 1) return type;
  const char c = code[0];
  if (c == '?')
    type.kind = 'b';
  else if (std::strchr("bhilqn", c) != nullptr)
    type.kind = 'i';
  else if (std::strchr("BHILQN", c) != nullptr)
    type.kind = 'u';
  else if (std::strchr("efdg", c) != nullptr)
    type.kind = 'f';
  if ((type.kind == 'i' || type.kind == 'u') && type.size != 1 && type.size != 2 &&
      type.size != 4 && type.size != 8)
    type.kind = '?';
  return type;
}

std::string name_of(const element_type& type) {
  const std::string bits = std::to_string(8 * type.size);
  switch (type.kind) {
    case 'b':
      return "bool";
    case 'i':
      return "int" + bits;
    case 'u':
      return "uint" + bits;
    case 'f':
      return "float" + bits;
    default:
      return "elements of format '" + type.format + "'";
  }
}

std::string type_name(const py::handle& object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

// The array's buffer, strided as it lies: nothing is copied.
py::buffer_info request_array(const py::handle& object, const char* what) {
  if (!PyObject_CheckBuffer(object.ptr()))
    throw py::type_error(std::string(what) +
                         " must be an array (numpy, or any object with the buffer protocol), not " +
                         type_name(object));
  return py::reinterpret_borrow<py::buffer>(object).request();
}

std::string shape_text(const py::buffer_info& info) {
  std::string text;
  for (py::ssize_t i = 0; i < info.ndim; ++i)
    text += (i == 0 ? "" : " x ") + std::to_string(info.shape[static_cast<std::size_t>(i)]);
  return text;
}

void check_not_empty(const py::buffer_info& info) {
  for (py::ssize_t extent : info.shape)
    if (extent == 0) throw py::value_error("the array is empty (" + shape_text(info) + ")");
}

int colour_byte(const py::handle& value) {
  if (!py::isinstance<py::int_>(value))
    throw py::type_error("background: a colour channel must be an int, not " + type_name(value));
  const long long byte = value.cast<long long>();
  if (byte < 0 || byte > 255)
    throw py::value_error("background: a colour channel must be 0 to 255, not " +
                          std::to_string(byte));
  return static_cast<int>(byte);
}

// "#rgb", "#rrggbb" (as tessimeter's -m) or (r, g, b).
void read_background(const py::object& value, std::uint8_t colour[3]) {
  if (value.is_none()) return;
  if (py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    const auto parsed = read_colour(text, 3);
    if (!parsed)
      throw py::value_error("background '" + text + "' is not a colour: '#rgb' or '#rrggbb'");
    std::copy_n(parsed->begin(), 3, colour);
    return;
  }
  if (py::isinstance<py::sequence>(value)) {
    const auto channels = value.cast<py::sequence>();
    if (channels.size() != 3)
      throw py::value_error("background must hold 3 channels (r, g, b), not " +
                            std::to_string(channels.size()));
    for (std::size_t c = 0; c < 3; ++c)
      colour[c] = static_cast<std::uint8_t>(colour_byte(channels[c]));
    return;
  }
  throw py::type_error("background must be a '#rrggbb' string or an (r, g, b) tuple, not " +
                       type_name(value));
}

// None, a whole number from 0 to 255, or "otsu".
std::int32_t threshold_of(const py::object& threshold) {
  if (threshold.is_none()) return threshold_none;
  if (py::isinstance<py::str>(threshold)) {
    if (threshold.cast<std::string>() == "otsu") return threshold_otsu;
    throw py::value_error("threshold must be 0 to 255 or 'otsu', not '" +
                          threshold.cast<std::string>() + "'");
  }
  if (py::isinstance<py::bool_>(threshold) || !py::isinstance<py::int_>(threshold))
    throw py::type_error("threshold must be None, an int or 'otsu', not " + type_name(threshold));
  const long long value = threshold.cast<long long>();
  if (value < 0 || value > 255)
    throw py::value_error("threshold " + std::to_string(value) + " is not 0 to 255");
  return static_cast<std::int32_t>(value);
}

measure_settings settings_of(const py::object& background, int tolerance, bool alpha, bool edge,
                             int start, int end, int grids, const py::object& crop,
                             const py::object& threshold = py::none()) {
  measure_settings settings;
  settings.threshold = threshold_of(threshold);
  read_background(background, settings.background);
  settings.tolerance = tolerance;
  settings.alpha = alpha;
  settings.edge = edge;
  settings.start = start;
  settings.end = end;
  settings.grids = grids;
  if (!crop.is_none()) {
    if (!py::isinstance<py::sequence>(crop) || py::isinstance<py::str>(crop))
      throw py::type_error("crop must be a tuple (x, y, width, height), not " + type_name(crop));
    const auto parts = crop.cast<py::sequence>();
    if (parts.size() != 4)
      throw py::value_error("crop must hold 4 numbers (x, y, width, height), not " +
                            std::to_string(parts.size()));
    settings.crop = true;
    settings.crop_x = parts[0].cast<std::int32_t>();
    settings.crop_y = parts[1].cast<std::int32_t>();
    settings.crop_width = parts[2].cast<std::int32_t>();
    settings.crop_height = parts[3].cast<std::int32_t>();
  }
  const std::string wrong = check_settings(settings);
  if (!wrong.empty()) throw py::value_error(wrong);
  return settings;
}

constexpr const char* out_of_memory = "out of memory";

// A measurement that failed for a reason of its input, not of the system.
void raise_for(const measurement& result) {
  if (result.error.empty()) return;
  if (result.error == out_of_memory) throw std::bad_alloc();
  throw py::value_error(result.error);
}

// The path as the file system takes it; opened once first so that a missing or forbidden file
// raises the OSError subclass Python raises for it (FileNotFoundError, PermissionError).
std::string file_path(const py::object& path) {
  const py::object os = py::module_::import("os");
  const py::bytes encoded = os.attr("fsencode")(path);
  std::string text = encoded;
  if (text.find('\0') != std::string::npos) throw py::value_error("path holds a NUL character");
  std::FILE* file = std::fopen(text.c_str(), "rb");
  if (file == nullptr) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
  }
  std::fclose(file);
  return text;
}

// A file that could be opened but not measured. A crop outside its picture is a bad value.
[[noreturn]] void raise_unreadable(const py::object& path, const std::string& error) {
  if (error == out_of_memory) throw std::bad_alloc();
  if (error.rfind("crop ", 0) == 0) throw py::value_error(error);
  const std::string shown = py::str(py::module_::import("os").attr("fsdecode")(path));
  PyErr_SetString(PyExc_OSError, (shown + ": " + error).c_str());
  throw py::error_already_set();
}

measurement measure_any(const py::object& array, const py::object& background, int tolerance,
                        bool alpha, bool edge, int start, int end, int grids,
                        const py::object& crop, const py::object& threshold) {
  const measure_settings settings =
      settings_of(background, tolerance, alpha, edge, start, end, grids, crop, threshold);
  const py::buffer_info info = request_array(array, "array");
  const element_type type = element_of(info);
  measurement result;
  if (info.ndim == 2 && settings.threshold != threshold_none) {
    // With a threshold a 2-D array is a grey picture, not a mask.
    if (type.kind != 'u' || type.size != 1)
      throw py::type_error("a threshold takes a 2-D grey picture of uint8, not " + name_of(type));
    check_not_empty(info);
    picture_view picture;
    picture.data = static_cast<const std::uint8_t*>(info.ptr);
    picture.height = static_cast<std::int32_t>(info.shape[0]);
    picture.width = static_cast<std::int32_t>(info.shape[1]);
    picture.channels = 1;
    picture.row_stride = info.strides[0];
    picture.pixel_stride = info.strides[1];
    const py::gil_scoped_release unlocked;
    result = measure_picture(picture, settings);
  } else if (info.ndim == 2) {
    if (type.kind != 'b' && type.kind != 'i' && type.kind != 'u')
      throw py::type_error(
          "a 2-D array is a mask and needs an integer or bool dtype (non-zero is shape), not " +
          name_of(type) + ": compare it with a threshold first, such as array > 0.5");
    if (!background.is_none() || tolerance != 0 || alpha)
      throw py::type_error(
          "background, tolerance and alpha apply to H x W x 3 or 4 pictures; a 2-D array is a "
          "mask, in which every non-zero element is shape");
    check_not_empty(info);
    const array_mask mask = {{static_cast<const std::uint8_t*>(info.ptr), info.shape[1],
                              info.shape[0], info.strides[0], info.strides[1], type.size},
                             false,
                             0};
    const py::gil_scoped_release unlocked;
    result = measure_array(mask, settings);
  } else if (info.ndim == 3) {
    if (type.kind != 'u' || type.size != 1 || (info.shape[2] != 3 && info.shape[2] != 4))
      throw py::type_error(
          "a 3-D array is a picture and needs uint8 samples in 3 (RGB) or 4 (RGBA) channels, "
          "not " +
          shape_text(info) + " " + name_of(type));
    check_not_empty(info);
    constexpr py::ssize_t largest = std::numeric_limits<std::int32_t>::max();
    if (info.shape[0] > largest || info.shape[1] > largest)
      throw py::value_error("picture too large: " + shape_text(info));
    picture_view picture;
    picture.data = static_cast<const std::uint8_t*>(info.ptr);
    picture.height = static_cast<std::int32_t>(info.shape[0]);
    picture.width = static_cast<std::int32_t>(info.shape[1]);
    picture.channels = static_cast<std::int32_t>(info.shape[2]);
    picture.row_stride = info.strides[0];
    picture.pixel_stride = info.strides[1];
    picture.channel_stride = info.strides[2];
    const py::gil_scoped_release unlocked;
    result = measure_picture(picture, settings);
  } else {
    throw py::type_error("a " + std::to_string(info.ndim) +
                         "-D array: measure takes a 2-D mask or an H x W x 3 or 4 picture");
  }
  raise_for(result);
  return result;
}

}  // namespace

namespace {

measurement measure_path(const py::object& path, const py::object& background, int tolerance,
                         bool alpha, bool edge, int start, int end, int grids,
                         const py::object& crop, const py::object& threshold) {
  const measure_settings settings =
      settings_of(background, tolerance, alpha, edge, start, end, grids, crop, threshold);
  const std::string file = file_path(path);
  measurement result;
  {
    const py::gil_scoped_release unlocked;
    result = measure_file(file.c_str(), settings);
  }
  if (!result.error.empty()) raise_unreadable(path, result.error);
  return result;
}

py::array read_png_file(const py::object& path) {
  const std::string file = file_path(path);
  read_report report;
  image* picture = nullptr;
  {
    const py::gil_scoped_release unlocked;
    picture = read_picture(file.c_str(), false, &report);
  }
  if (picture == nullptr) {
    if (report.why == read_failure::out_of_memory) throw std::bad_alloc();
    raise_unreadable(path, report.from_library
                               ? std::string("couldn't read the PNG file: ") + report.message
                               : std::string(report.message));
  }
  // The array owns the record's samples from here on.
  const py::capsule owner(picture, [](void* record) { free_image(static_cast<image*>(record)); });
  const py::ssize_t width = picture->width;
  return py::array_t<std::uint8_t>({py::ssize_t{picture->height}, width, py::ssize_t{3}},
                                   {width * 3, py::ssize_t{3}, py::ssize_t{1}}, picture->data,
                                   owner);
}

unsigned usable_cores() {
  const py::object os = py::module_::import("os");
  if (py::hasattr(os, "sched_getaffinity"))
    return static_cast<unsigned>(py::len(os.attr("sched_getaffinity")(0)));
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

template <class T>
py::array_t<T> column(const std::vector<labelled_object>& objects,
                      T (*value)(const labelled_object&)) {
  py::array_t<T> out(static_cast<py::ssize_t>(objects.size()));
  T* to = out.mutable_data();
  for (const labelled_object& object : objects) *to++ = value(object);
  return out;
}

double suggested_value(const labelled_object& o, double line_fit::*field) {
  return o.result.suggested ? o.result.suggested.value().*field : not_a_number;
}

py::dict measure_label_image(const py::object& labels, bool edge, int start, int end) {
  const measure_settings settings =
      settings_of(py::none(), 0, false, edge, start, end, 1, py::none());
  const py::buffer_info info = request_array(labels, "labels");
  const element_type type = element_of(info);
  if (info.ndim != 2)
    throw py::type_error("labels must be a 2-D array, not " + std::to_string(info.ndim) + "-D");
  if (type.kind != 'i' && type.kind != 'u')
    throw py::type_error("labels need an integer dtype (0 the background), not " + name_of(type) +
                         (type.kind == 'b' ? ": measure a bool mask with measure()" : ""));
  if (!type.native && type.size > 1)
    throw py::type_error("labels in the other byte order: convert them with .astype(\"=" +
                         std::string(1, type.kind) + std::to_string(type.size) + "\")");
  check_not_empty(info);
  const array_view view = {static_cast<const std::uint8_t*>(info.ptr),
                           info.shape[1],
                           info.shape[0],
                           info.strides[0],
                           info.strides[1],
                           type.size};
  const unsigned threads = usable_cores();
  labels_measurement found;
  {
    const py::gil_scoped_release unlocked;
    found = measure_labels(view, type.kind == 'i', settings, threads);
  }
  if (found.error == out_of_memory) throw std::bad_alloc();
  if (!found.error.empty()) throw py::value_error(found.error);

  const std::vector<labelled_object>& objects = found.objects;
  py::dict table;
  if (type.kind == 'u' && type.size == 8)
    table["label"] =
        column<std::uint64_t>(objects, [](const labelled_object& o) { return o.label; });
  else
    table["label"] = column<std::int64_t>(
        objects, [](const labelled_object& o) { return static_cast<std::int64_t>(o.label); });
  table["bbox-0"] = column<std::int64_t>(objects, [](const labelled_object& o) { return o.row0; });
  table["bbox-1"] =
      column<std::int64_t>(objects, [](const labelled_object& o) { return o.column0; });
  table["bbox-2"] = column<std::int64_t>(objects, [](const labelled_object& o) { return o.row1; });
  table["bbox-3"] =
      column<std::int64_t>(objects, [](const labelled_object& o) { return o.column1; });
  table["levels"] = column<std::int64_t>(objects, [](const labelled_object& o) {
    return static_cast<std::int64_t>(o.result.counts.size());
  });
  table["start"] = column<std::int64_t>(
      objects, [](const labelled_object& o) { return std::int64_t{o.result.fit.start}; });
  table["end"] = column<std::int64_t>(
      objects, [](const labelled_object& o) { return std::int64_t{o.result.fit.end}; });
  table["dimension"] =
      column<double>(objects, [](const labelled_object& o) { return o.result.fit.dimension; });
  table["intercept"] =
      column<double>(objects, [](const labelled_object& o) { return o.result.fit.intercept; });
  table["r2"] = column<double>(objects, [](const labelled_object& o) { return o.result.fit.r2; });
  table["stderr"] =
      column<double>(objects, [](const labelled_object& o) { return o.result.fit.std_error; });
  table["ci_low"] =
      column<double>(objects, [](const labelled_object& o) { return o.result.fit.ci_low; });
  table["ci_high"] =
      column<double>(objects, [](const labelled_object& o) { return o.result.fit.ci_high; });
  // Levels as floats, so that "no suggested range" can be NaN as in a DataFrame.
  table["suggested_start"] = column<double>(objects, [](const labelled_object& o) {
    return o.result.suggested ? double(o.result.suggested->start) : not_a_number;
  });
  table["suggested_end"] = column<double>(objects, [](const labelled_object& o) {
    return o.result.suggested ? double(o.result.suggested->end) : not_a_number;
  });
  table["suggested_dimension"] = column<double>(
      objects, [](const labelled_object& o) { return suggested_value(o, &line_fit::dimension); });
  py::list warnings(objects.size());
  py::list counts(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    warnings[i] = py::cast(objects[i].result.warnings);
    counts[i] = py::cast(objects[i].result.counts);
  }
  table["warnings"] = warnings;
  table["counts"] = counts;
  return table;
}

py::object optional_level(const measurement& m, std::int32_t line_fit::*field) {
  if (!m.suggested) return py::none();
  return py::int_(m.suggested.value().*field);
}

py::tuple fit_state(const line_fit& fit) {
  return py::make_tuple(fit.start, fit.end, fit.dimension, fit.intercept, fit.r2, fit.std_error,
                        fit.ci_low, fit.ci_high);
}

line_fit fit_from(const py::tuple& state) {
  line_fit fit;
  fit.start = state[0].cast<std::int32_t>();
  fit.end = state[1].cast<std::int32_t>();
  fit.dimension = state[2].cast<double>();
  fit.intercept = state[3].cast<double>();
  fit.r2 = state[4].cast<double>();
  fit.std_error = state[5].cast<double>();
  fit.ci_low = state[6].cast<double>();
  fit.ci_high = state[7].cast<double>();
  return fit;
}

const char* module_doc = R"(Box-counting (fractal) dimension of shapes in arrays and PNG files.

The same measurement as the tessimeter program: the picture is padded with background to a
power-of-two square, boxes of side 1, 2, 4, ... pixels are counted, and a least-squares line
through log2(count) against the level gives the dimension, with R², standard error, a 95 %
interval, a suggested scaling range and warnings.

    measure(array, ...)        a mask (2-D, non-zero is shape) or an RGB/RGBA picture
    measure_file(path, ...)    a PNG file, read with tessimeter's own reader
    read_png(path)             that reader's H x W x 3 uint8 picture
    measure_labels(labels, ...) every object of a label image, as a dict of columns

Arrays are read in place; every call releases the GIL while it computes.)";

const char* measure_doc = R"(Measure the box-counting dimension of the shape in an array.

``array`` is read in place (C or Fortran order, any strides; nothing is copied) and is one of:

* a 2-D array of any integer or bool dtype: a **mask**, in which every non-zero element is
  shape. A grey picture read by another decoder is 2-D too, and its white (non-zero) would
  count as shape: give ``threshold=`` (a number or ``'otsu'``), which takes a 2-D uint8 array
  as a grey picture, or threshold it yourself first (``grey < 128`` for dark ink on white).
* an H x W x 3 (RGB) or H x W x 4 (RGBA) uint8 picture: every pixel whose red, green and blue
  differ from ``background`` is shape, exactly as tessimeter decides; alpha is ignored unless
  ``alpha=True``.

Keyword arguments (the defaults are tessimeter's):

background
    ``'#rrggbb'``, ``'#rgb'`` or ``(r, g, b)``; white when None. Pictures only.
edge
    Measure the outline: shape pixels with background directly above, below, left or right.
    What lies outside the array is not background, so a shape cut by the border has no outline
    along it (warning ``'edge-border'``).
start, end
    The fitted levels: boxes of 2**start to 2**end pixels (tessimeter's -r and -R).
tolerance
    0 to 255: a pixel none of whose channels differs from ``background`` by more is background.
    0 is tessimeter's exact rule. Pictures only.
alpha
    Pixels whose alpha is 0 are background whatever their colour. Pictures only.
grids
    Grid positions per level. Above 1, each level is also counted with the grid shifted inside
    one box, giving ``min_counts``, ``min_count_dimension`` and ``grid_spread``.
crop
    ``(x, y, width, height)``: measure only this rectangle; its corner is the grid's origin.
threshold
    None (colours are compared with ``background``), 0 to 255, or ``'otsu'`` (chosen for this
    picture by Otsu's method): luminances are compared instead, (77 R + 150 G + 29 B + 128) // 256,
    and a pixel is shape when it lies on the other side of the threshold (at or below it,
    or above it) from the background's luminance. A 2-D uint8 array is then a grey picture, not
    a mask. ``Measurement.threshold`` holds the value used. Not with ``tolerance``.

Returns a :class:`Measurement`. A picture too small for ``start``..``end`` is not an error: its
counts are there, the fit is NaN and ``warnings`` holds ``'too-small'``.

Raises TypeError for an array it cannot take (its dtype or shape), ValueError for settings no
picture could take (``end`` not above ``start``, a negative ``start``, a tolerance outside 0 to
255, a crop outside the array) and MemoryError.)";

const char* measure_file_doc = R"(Measure the PNG picture in the file ``path``.

The file is read with tessimeter's own reader (any colour type, bit depth and interlace; alpha
kept for ``alpha=True``) and measured as :func:`measure` measures a picture; the keyword
arguments are :func:`measure`'s. The dimension and counts are those tessimeter prints.

Raises OSError (FileNotFoundError, PermissionError, ...) when the file cannot be read, with
the reader's reason (libpng's message for a damaged file), and ValueError for bad settings.)";

const char* read_png_doc = R"(Read the PNG file ``path`` as tessimeter reads it.

Returns an H x W x 3 uint8 array (red, green, blue; alpha dropped, 16-bit samples reduced to 8,
grey and palettes expanded): the picture that :func:`measure_file` measures. Raises OSError
when the file cannot be read.)";

const char* measure_labels_doc = R"(Measure every object of a label image.

``labels`` is a 2-D integer array (any integer dtype, read in place), 0 the background, as
scikit-image's ``label`` and cell-segmentation tools write them; negative labels are refused.
One pass over the array finds every label's bounding box; then each object is measured alone,
in parallel: its own pixels on background, its outline (``edge=True``) found as if a margin of
background surrounded its box, counted on a grid whose origin is the box's top left corner,
padded as tessimeter pads a picture.

Returns a dict of equal-length columns, as scikit-image's ``regionprops_table`` does, so that
``pandas.DataFrame(result)`` is one call; one row per label, smallest label first:

``label``, ``bbox-0`` .. ``bbox-3`` (min row, min column, max row, max column; the max
exclusive), then :class:`Measurement`'s ``levels``, ``start``, ``end``, ``dimension``,
``intercept``, ``r2``, ``stderr``, ``ci_low``, ``ci_high``, ``suggested_start``,
``suggested_end``, ``suggested_dimension`` (numpy arrays; the suggested levels as floats, NaN
where no range is suggested), and ``warnings`` and ``counts`` (lists with a list per row).
An object too small for ``start``..``end`` gets NaN and the warning ``'too-small'``.)";

}  // namespace

PYBIND11_MODULE(_tessimeter, module) {
  module.doc() = module_doc;
  module.attr("__version__") = TESSIMETER_VERSION;

  py::class_<measurement>(module, "Measurement", R"(The result of one measurement.

The attributes are named and meant as tessimeter-report's CSV columns; a value that does not
exist (no fit, no suggested range) is NaN or None.)")
      .def_property_readonly(
          "width", [](const measurement& m) { return m.width; },
          "Width of the measured rectangle in pixels.")
      .def_property_readonly(
          "height", [](const measurement& m) { return m.height; },
          "Height of the measured rectangle in pixels.")
      .def_property_readonly(
          "levels", [](const measurement& m) { return m.counts.size(); },
          "Number of levels, L + 1 for a padded side of 2**L.")
      .def_property_readonly(
          "counts", [](const measurement& m) { return m.counts; },
          "Occupied boxes per level, level 0 (boxes of one pixel) first: tessimeter -v's counts.")
      .def_property_readonly(
          "box_sides",
          [](const measurement& m) {
            std::vector<std::int64_t> sides;
            for (std::size_t k = 0; k < m.counts.size(); ++k) sides.push_back(std::int64_t{1} << k);
            return sides;
          },
          "Box side in pixels per level: 1, 2, 4, ...")
      .def_property_readonly(
          "start", [](const measurement& m) { return m.fit.start; }, "First fitted level.")
      .def_property_readonly(
          "end", [](const measurement& m) { return m.fit.end; }, "Last fitted level.")
      .def_property_readonly(
          "fitted", [](const measurement& m) { return m.fitted; },
          "False when the picture is too small for start..end.")
      .def_property_readonly(
          "dimension", [](const measurement& m) { return m.fit.dimension; },
          "The box-counting dimension over start..end: tessimeter's number, as a double.")
      .def_property_readonly(
          "intercept", [](const measurement& m) { return m.fit.intercept; },
          "Intercept of log2(count) against the level.")
      .def_property_readonly(
          "r2", [](const measurement& m) { return m.fit.r2; }, "R² of the fit.")
      .def_property_readonly(
          "stderr", [](const measurement& m) { return m.fit.std_error; },
          "Standard error of the dimension.")
      .def_property_readonly(
          "ci_low", [](const measurement& m) { return m.fit.ci_low; },
          "Lower end of the 95 % interval of the dimension (Student's t, n - 2 degrees).")
      .def_property_readonly(
          "ci_high", [](const measurement& m) { return m.fit.ci_high; },
          "Upper end of the 95 % interval of the dimension.")
      .def_property_readonly(
          "suggested_start",
          [](const measurement& m) { return optional_level(m, &line_fit::start); },
          "First level of the suggested scaling range, or None when there is none.")
      .def_property_readonly(
          "suggested_end", [](const measurement& m) { return optional_level(m, &line_fit::end); },
          "Last level of the suggested scaling range, or None.")
      .def_property_readonly(
          "suggested_dimension",
          [](const measurement& m) { return m.suggested ? m.suggested->dimension : not_a_number; },
          "Dimension over the suggested range, or NaN.")
      .def_property_readonly(
          "warnings", [](const measurement& m) { return m.warnings; },
          "Warning codes, such as 'too-small', 'blank', 'edge-border', 'near-background'.")
      .def_property_readonly(
          "min_counts", [](const measurement& m) { return m.min_counts; },
          "With grids > 1: per level the smallest count over the grid positions; else empty.")
      .def_property_readonly(
          "min_count_dimension", [](const measurement& m) { return m.min_count_dimension; },
          "With grids > 1: the dimension fitted on min_counts; else NaN.")
      .def_property_readonly(
          "grid_spread", [](const measurement& m) { return m.grid_spread; },
          "With grids > 1: largest minus smallest dimension over the grid positions; else NaN.")
      .def_property_readonly(
          "threshold",
          [](const measurement& m) -> py::object {
            return m.threshold >= 0 ? py::int_(m.threshold) : py::object(py::none());
          },
          "The luminance threshold used (Otsu's choice with threshold='otsu'), or None.")
      .def("__repr__",
           [](const measurement& m) {
             return py::str(
                        "Measurement(dimension={!r}, start={}, end={}, r2={!r}, levels={}, "
                        "warnings={!r})")
                 .format(m.fit.dimension, m.fit.start, m.fit.end, m.fit.r2, m.counts.size(),
                         m.warnings);
           })
      .def(py::pickle(
          [](const measurement& m) {
            return py::make_tuple(m.width, m.height, m.counts, m.fitted, fit_state(m.fit),
                                  m.suggested ? py::object(fit_state(*m.suggested)) : py::none(),
                                  m.warnings, m.min_counts, m.min_count_dimension, m.grid_spread,
                                  m.threshold);
          },
          [](const py::tuple& state) {
            if (state.size() != 10 && state.size() != 11)
              throw py::value_error("not a pickled Measurement");
            measurement m;
            m.width = state[0].cast<std::int32_t>();
            m.height = state[1].cast<std::int32_t>();
            m.counts = state[2].cast<std::vector<std::int64_t>>();
            m.fitted = state[3].cast<bool>();
            m.fit = fit_from(state[4]);
            if (!state[5].is_none()) m.suggested = fit_from(state[5]);
            m.warnings = state[6].cast<std::vector<std::string>>();
            m.min_counts = state[7].cast<std::vector<std::int64_t>>();
            m.min_count_dimension = state[8].cast<double>();
            m.grid_spread = state[9].cast<double>();
            if (state.size() == 11) m.threshold = state[10].cast<std::int32_t>();
            return m;
          }));

  // Shown and pickled as the package's own class.
  module.attr("Measurement").attr("__module__") = "tessimeter";

  module.def(
      "measure",
      [](const py::object& array, const py::object& background, bool edge, int start, int end,
         int tolerance, bool alpha, int grids, const py::object& crop,
         const py::object& threshold) {
        return measure_any(array, background, tolerance, alpha, edge, start, end, grids, crop,
                           threshold);
      },
      measure_doc, py::arg("array"), py::kw_only(), py::arg("background") = py::none(),
      py::arg("edge") = false, py::arg("start") = 1, py::arg("end") = 3, py::arg("tolerance") = 0,
      py::arg("alpha") = false, py::arg("grids") = 1, py::arg("crop") = py::none(),
      py::arg("threshold") = py::none());
  // measure's arguments in measure's order, for the same call on a file.
  module.def(
      "measure_file",
      [](const py::object& path, const py::object& background, bool edge, int start, int end,
         int tolerance, bool alpha, int grids, const py::object& crop,
         const py::object& threshold) {
        return measure_path(path, background, tolerance, alpha, edge, start, end, grids, crop,
                            threshold);
      },
      measure_file_doc, py::arg("path"), py::kw_only(), py::arg("background") = py::none(),
      py::arg("edge") = false, py::arg("start") = 1, py::arg("end") = 3, py::arg("tolerance") = 0,
      py::arg("alpha") = false, py::arg("grids") = 1, py::arg("crop") = py::none(),
      py::arg("threshold") = py::none());
  module.def("read_png", read_png_file, read_png_doc, py::arg("path"));
  module.def("measure_labels", measure_label_image, measure_labels_doc, py::arg("labels"),
             py::kw_only(), py::arg("edge") = false, py::arg("start") = 1, py::arg("end") = 3);
}
