// The Python module: arrays and files in, the core's measurement out, failures as exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/batch.h"
#include "core/colour.h"
#include "core/defaults.h"
#include "core/lacunarity.h"
#include "core/measure.h"
#include "core/measure_array.h"
#include "core/png.h"
#include "core/threshold.h"
#include "core/version.h"
#include "core/volume.h"
#include "report/report.h"

namespace py = pybind11;

namespace {

// What the buffer protocol says about an array's elements.
struct element_type {
  // Filled by element_of from the buffer's format text. It stays '?' for formats the module has no
  // use for, such as complex numbers or records, and callers refuse that kind by listing the ones
  // they accept.
  char kind = '?';  // 'b' bool, 'i' signed, 'u' unsigned, 'f' floating point, '?' anything else
  // Bytes per element, taken from the buffer's item size and not from the format letter, because a
  // letter such as 'l' is 4 bytes on some platforms and 8 on others.
  std::int32_t size = 0;
  bool native = true;  // in this machine's byte order
  // The format as the exporter gave it, prefix included, kept so that name_of can quote it for an
  // element it has no name for.
  std::string format;
};

// Splits a struct-style format text into an optional byte order prefix and one type letter. "<i"
// on a little-endian machine gives kind 'i' with native true, while ">i" there gives native false.
// It never throws: a format it can't place comes back as kind '?', and the caller words the
// refusal.
element_type element_of(const py::buffer_info& info) {
  element_type type;
  type.size = static_cast<std::int32_t>(info.itemsize);
  type.format = info.format;
  std::string code = info.format;
  // '@' and '=' both mean this machine's order, so they leave native at true. '!' is network
  // order, which is big-endian. The prefix is then cut off so that a single letter remains for the
  // tests below.
  if (!code.empty() && std::strchr("@=<>!", code[0]) != nullptr) {
    const bool little = code[0] == '<';
    const bool big = code[0] == '>' || code[0] == '!';
    if (little) type.native = std::endian::native == std::endian::little;
    if (big) type.native = std::endian::native == std::endian::big;
    code.erase(0, 1);
  }
  // A repeat count, a record or a two-letter code such as "Zd" (complex) isn't one plain element,
  // so the kind stays '?'. Size and byte order are filled in by then, but callers look at the kind
  // first.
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
  // Integers are accepted in widths of 1, 2, 4 and 8 bytes; one of another width is downgraded to
  // '?' here, so code after this can rely on these four sizes whenever the kind is 'i' or 'u'.
  if ((type.kind == 'i' || type.kind == 'u') && type.size != 1 && type.size != 2 &&
      type.size != 4 && type.size != 8)
    type.kind = '?';
  return type;
}

// The type in numpy's naming, for error messages: kind 'u' with size 2 gives "uint16". The size is
// in bytes, hence the factor of 8.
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
  // Tested before the cast because reinterpret_borrow checks nothing. The explicit test also lets
  // the message name both the argument and the type that was passed.
  if (!PyObject_CheckBuffer(object.ptr()))
    throw py::type_error(std::string(what) +
                         " must be an array (numpy, or any object with the buffer protocol), not " +
                         type_name(object));
  // The buffer_info keeps the array's buffer exported until it is destroyed, and the views made
  // from it hold bare pointers into that buffer. It must therefore outlive the measurement, above
  // all while the GIL is released and other Python threads may drop their own references to the
  // array.
  return py::reinterpret_borrow<py::buffer>(object).request();
}

// Extents joined as "480 x 640 x 3", for error messages. An array of no dimensions gives an empty
// text.
std::string shape_text(const py::buffer_info& info) {
  std::string text;
  for (py::ssize_t i = 0; i < info.ndim; ++i)
    text += (i == 0 ? "" : " x ") + std::to_string(info.shape[static_cast<std::size_t>(i)]);
  return text;
}

// One zero extent is enough to leave no elements, so a 0 x 5 array is refused as well. Callers run
// this before they build a view, so the core gets extents of 1 or more.
void check_not_empty(const py::buffer_info& info) {
  for (py::ssize_t extent : info.shape)
    if (extent == 0) throw py::value_error("the array is empty (" + shape_text(info) + ")");
}

// A measurement with what its table row needs besides: the settings it was made with and the
// file's name as given (empty for an array).
struct measured : measurement {
  measure_settings settings;
  std::string file;
};

// Moves the result into the base part of a measured, which leaves the argument's vectors and texts
// emptied. Callers therefore look at the result's error before they hand it over.
measured with_settings(measurement result, const measure_settings& settings,
                       std::string file = {}) {
  measured row;
  static_cast<measurement&>(row) = std::move(result);
  row.settings = settings;
  row.file = std::move(file);
  return row;
}

// A whole number from an int or anything that stands for one (numpy's integer scalars), within
// low .. high: TypeError for another type, ValueError outside the range.
std::int64_t whole(const py::handle& value, const char* what, std::int64_t low, std::int64_t high) {
  // A float is refused even when it is whole, so 3.0 isn't taken for 3. PyIndex_Check admits
  // whatever defines __index__; since Python's bool is an int, True passes and counts as 1.
  if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    throw py::type_error(std::string(what) + " must be an int, not " + type_name(value));
  // PyNumber_Index returns a new reference, which reinterpret_steal takes over. It runs the
  // object's own __index__, which may raise, and that Python exception is passed on unchanged.
  const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // An int beyond 64 bits sets overflow and makes the call return -1. Without the overflow test,
  // 2**70 would pass as -1 wherever negative values are allowed. The message prints the Python int
  // itself, so it shows the true value at any size.
  if (overflow != 0 || n < low || n > high)
    throw py::value_error(std::string(what) + " must be " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not " + std::string(py::str(number)));
  return n;
}

// The default bounds are those of the 32-bit type, so the narrowing cast can't lose anything. A
// caller that passes its own high must keep it within 32 bits for the same reason.
std::int32_t whole32(const py::handle& value, const char* what,
                     std::int64_t low = std::numeric_limits<std::int32_t>::min(),
                     std::int64_t high = std::numeric_limits<std::int32_t>::max()) {
  return static_cast<std::int32_t>(whole(value, what, low, high));
}

// True or False, numpy's bool scalars, or the ints 0 and 1.
bool truth(const py::handle& value, const char* what) {
  // True and False are single objects in Python, so comparing the pointer is enough.
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  // numpy's bool scalar isn't a Python bool, so it is recognised by its type's module and name.
  // The name is compared by its beginning because numpy calls the type "bool_" or "bool" depending
  // on its release.
  const py::handle type = py::type::handle_of(value);
  if (py::hasattr(type, "__module__") &&
      py::str(type.attr("__module__")).cast<std::string>() == "numpy" &&
      type_name(value).rfind("bool", 0) == 0)
    return PyObject_IsTrue(value.ptr()) == 1;
  // Other int-like values go through whole with the range 0 to 1, so 2 raises a ValueError about
  // the range, while a float or a str reaches the TypeError below.
  if (PyIndex_Check(value.ptr()) && !PyFloat_Check(value.ptr()))
    return whole(value, what, 0, 1) == 1;
  throw py::type_error(std::string(what) + " must be True or False, not " + type_name(value));
}

// "#rgb", "#rrggbb" (as tessimeter's -m) or (r, g, b).
void read_background(const py::object& value, std::uint8_t colour[3]) {
  // None leaves the caller's colour untouched, so the default already in the settings stays in
  // force.
  if (value.is_none()) return;
  // Strings are handled before sequences because a Python str is a sequence too: "#ff0000" would
  // otherwise be refused for having 7 channels instead of being read as a colour.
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
      colour[c] =
          static_cast<std::uint8_t>(whole(channels[c], "background: a colour channel", 0, 255));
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
  // Python's bool is a subclass of int, so it needs its own test: without it threshold=True would
  // silently mean a threshold of 1.
  if (py::isinstance<py::bool_>(threshold) || !py::isinstance<py::int_>(threshold))
    throw py::type_error("threshold must be None, an int or 'otsu', not " + type_name(threshold));
  const long long value = threshold.cast<long long>();
  if (value < 0 || value > 255)
    throw py::value_error("threshold " + std::to_string(value) + " is not 0 to 255");
  return static_cast<std::int32_t>(value);
}

// As tessimeter-report's --grids.
constexpr std::int64_t most_grids = 1024;

// Turns the Python arguments into checked settings: each value for its own type and range first,
// then the whole set through check_settings. The entry points call it before they look at the
// array or open the file, so a bad setting is reported first. A caller without a threshold
// argument gets threshold_none from the default.
measure_settings settings_of(const py::object& background, const py::object& tolerance,
                             const py::object& alpha, const py::object& edge,
                             const py::object& start, const py::object& end,
                             const py::object& grids, const py::object& crop,
                             const py::object& threshold = py::none()) {
  measure_settings settings;
  settings.threshold = threshold_of(threshold);
  read_background(background, settings.background);
  settings.tolerance = whole32(tolerance, "tolerance", 0, 255);
  settings.alpha = truth(alpha, "alpha");
  settings.edge = truth(edge, "edge");
  settings.start = whole32(start, "start");
  settings.end = whole32(end, "end");
  settings.grids = whole32(grids, "grids", 1, most_grids);
  if (!crop.is_none()) {
    // A str is a sequence, so it is excluded by name; otherwise a text of four characters would
    // get as far as being read as four numbers.
    if (!py::isinstance<py::sequence>(crop) || py::isinstance<py::str>(crop))
      throw py::type_error("crop must be a tuple (x, y, width, height), not " + type_name(crop));
    const auto parts = crop.cast<py::sequence>();
    if (parts.size() != 4)
      throw py::value_error("crop must hold 4 numbers (x, y, width, height), not " +
                            std::to_string(parts.size()));
    settings.crop = true;
    // The bounds here only keep the numbers non-negative and within 32 bits. Whether the rectangle
    // lies inside the picture can't be judged until the picture's size is known, so that failure
    // comes back with the measurement.
    settings.crop_x = whole32(parts[0], "crop x", 0);
    settings.crop_y = whole32(parts[1], "crop y", 0);
    settings.crop_width = whole32(parts[2], "crop width", 0);
    settings.crop_height = whole32(parts[3], "crop height", 0);
  }
  // Rules that involve more than one setting are judged by the core. An empty text means that
  // nothing is wrong, and another text becomes the ValueError's message as it is.
  const std::string wrong = check_settings(settings, {"start", "end"});
  if (!wrong.empty()) throw py::value_error(wrong);
  return settings;
}

// Compared with the error text of lacunarity_of_array's and measure_label_volume's results, which
// are told apart by text and not by an error_kind. The wording must therefore stay equal to what
// the core writes, or a lack of memory would surface as a ValueError.
constexpr const char* out_of_memory = "out of memory";

// A measurement that failed for a reason of its input, not of the system.
// The exception a failed measurement of an array raises, chosen by the kind of its failure.
void raise_for(const measurement& result) {
  // An empty error text is what marks success, here and in the other results of the core. pybind11
  // turns std::bad_alloc into Python's MemoryError and value_error into ValueError, so this must
  // be called with the GIL held again.
  if (result.error.empty()) return;
  if (result.kind == error_kind::out_of_memory) throw std::bad_alloc();
  throw py::value_error(result.error);
}

// Runs work(control) with the GIL released. A long call runs on a thread of its own while this
// one looks for signals every tenth of a second: Ctrl-C raises the control's cancel flag, the
// work stops within a few million pixels, and KeyboardInterrupt is raised here.
template <class Work>
auto run_stoppable(bool long_call, const Work& work) -> decltype(work(measure_control{})) {
  using result_type = decltype(work(measure_control{}));
  // The flag lives on this stack frame and control points to it, so the work must have ended
  // before the function returns. The join below sees to that on the threaded path.
  std::atomic<bool> cancel{false};
  const measure_control control{&cancel};
  // A short call is run on the calling thread, which spares it the cost of starting one. Its
  // cancel flag is never raised. The GIL comes back when unlocked is destroyed, also when work
  // throws, so the caller can raise Python exceptions.
  if (!long_call) {
    const py::gil_scoped_release unlocked;
    return work(control);
  }
  // These three are declared outside the block that releases the GIL. A py::error_already_set
  // holds Python objects, so it has to be created and destroyed with the GIL held.
  std::optional<result_type> result;
  std::exception_ptr failure;
  std::optional<py::error_already_set> interrupt;
  {
    const py::gil_scoped_release unlocked;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread worker;
    try {
      // The worker never touches Python. It captures everything by reference and catches whatever
      // work throws, because an exception that leaves a thread's function ends the process. The
      // exception is carried back through failure instead.
      worker = std::thread([&] {
        try {
          result.emplace(work(control));
        } catch (...) {
          failure = std::current_exception();
        }
        // done is set under the lock so that the waiting thread can't test it and then miss the
        // notification. result and failure are written before that, and they are read only after
        // the join.
        const std::lock_guard<std::mutex> hold(lock);
        done = true;
        finished.notify_all();
      });
    } catch (const std::system_error&) {
      return work(control);  // no thread to spare: the call cannot be interrupted
    }
    std::unique_lock<std::mutex> hold(lock);
    // With a predicate, wait_for returns the value of done: false means that 100 ms passed and the
    // work still runs. That is the moment to look for signals.
    while (!finished.wait_for(hold, std::chrono::milliseconds(100), [&] { return done; })) {
      // After an interrupt the loop only waits for the worker to notice the flag. A second signal
      // check could raise another exception over the one already held.
      if (interrupt) continue;
      // The lock is given up before asking for the GIL, which another Python thread may hold for a
      // while. Keeping it would make the finished worker wait at its own lock_guard for no reason.
      hold.unlock();
      {
        const py::gil_scoped_acquire locked;
        // Python's C signal handler only notes Ctrl-C; this call runs the Python handler, which
        // raises KeyboardInterrupt. A non-zero return means an exception is set, and emplace
        // fetches it out of the interpreter so that it can be thrown later. Off the main thread
        // the call does nothing and returns 0.
        if (PyErr_CheckSignals() != 0) interrupt.emplace();
      }
      if (interrupt) cancel = true;
      hold.lock();
    }
    hold.unlock();
    worker.join();
  }
  // The interrupt goes first: a cancelled worker may also have left a result or an exception, and
  // neither should hide KeyboardInterrupt. Without an interrupt exactly one of failure and result
  // is set, so the dereference at the end is valid.
  if (interrupt) throw std::move(*interrupt);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Arrays of at least this many elements are measured on a thread that can be interrupted.
constexpr py::ssize_t long_call_elements = py::ssize_t{1} << 20;

// The product of the extents, so channels count too: a 1024 x 1024 mask has 1048576 elements and
// just reaches long_call_elements, while an RGB picture gets there at about 592 x 592. An array of
// no dimensions counts as 1.
py::ssize_t elements_of(const py::buffer_info& info) {
  py::ssize_t n = 1;
  for (py::ssize_t extent : info.shape) n *= extent;
  return n;
}

// measure's result and whether a 2-D integer mask held more than two distinct values.
// A 2-D (grey) or 3-D (RGB, RGBA) uint8 array as the picture it holds, read in place; a
// ValueError when it is larger than pictures may be.
picture_view picture_of(const py::buffer_info& info) {
  check_not_empty(info);
  // The limit is tested on the 64-bit extents before they are narrowed to 32 bits below; after the
  // cast a huge extent could have wrapped round to an acceptable one.
  if (info.shape[0] > max_picture_side || info.shape[1] > max_picture_side)
    throw py::value_error("picture too large (" + shape_text(info) + "): at most " +
                          std::to_string(max_picture_side) +
                          " pixels wide and high can be measured");
  picture_view picture;
  picture.data = static_cast<const std::uint8_t*>(info.ptr);
  picture.height = static_cast<std::int32_t>(info.shape[0]);
  picture.width = static_cast<std::int32_t>(info.shape[1]);
  // Strides are in bytes and are passed on as the array has them, so a slice, a transposed or a
  // flipped array is read without a copy. A flipped one has negative strides.
  picture.row_stride = info.strides[0];
  picture.pixel_stride = info.strides[1];
  // The number of channels is taken as it comes; measure_any has already refused anything but 3 or
  // 4. A grey picture has 1, and its channel stride keeps its default because there is no second
  // channel to step to.
  picture.channels = info.ndim == 3 ? static_cast<std::int32_t>(info.shape[2]) : 1;
  if (info.ndim == 3) picture.channel_stride = info.strides[2];
  return picture;
}

// Counts the cores this process may run on, which in a container or under taskset can be fewer
// than the machine has. os.sched_getaffinity doesn't exist on every platform, so the hardware's
// count is the fallback, and that may be 0 when unknown. It needs the GIL, because it calls into
// Python.
unsigned usable_cores() {
  const py::object os = py::module_::import("os");
  if (py::hasattr(os, "sched_getaffinity"))
    return static_cast<unsigned>(py::len(os.attr("sched_getaffinity")(0)));
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// The cores the module's calls have taken for their threads at this moment.
std::atomic<unsigned> cores_taken{0};

// The threads one call may start: the cores no other call has taken (one at least), so that
// calls made side by side from Python's threads share the cores instead of each starting a
// thread per core. Given back when the call ends.
class core_share {
 public:
  explicit core_share(unsigned wanted) {
    // Reads the count and tries to add this call's share in one atomic step. When another thread
    // changed it in between, compare_exchange_weak puts the new value into taken and the share is
    // worked out again, so two calls can't claim the same free cores.
    unsigned taken = cores_taken.load();
    do {
      // With 8 cores wanted and 3 taken this gives 5. With 8 or more taken the subtraction would
      // wrap round in unsigned arithmetic, so it is skipped and the call gets 1. That minimum lets
      // the total rise above the number of cores, but no call is left without a thread.
      threads_ = std::clamp(wanted > taken ? wanted - taken : 1U, 1U, std::max(wanted, 1U));
    } while (!cores_taken.compare_exchange_weak(taken, taken + threads_));
  }
  ~core_share() { cores_taken -= threads_; }
  // A copy would give the same cores back twice and drive the unsigned count below zero.
  core_share(const core_share&) = delete;
  core_share& operator=(const core_share&) = delete;
  unsigned threads() const { return threads_; }

 private:
  unsigned threads_ = 1;
};

// Picks the measurement by the array's dimensions: 2-D with a threshold is a grey picture, 2-D
// without one a mask, 3-D a colour picture. Each branch refuses the wrong element type before it
// builds a view, runs the core through run_stoppable, and leaves its outcome in result for the
// common end.
py::tuple measure_any(const py::object& array, const py::object& background, const py::object& edge,
                      const py::object& start, const py::object& end, const py::object& tolerance,
                      const py::object& alpha, const py::object& grids, const py::object& crop,
                      const py::object& threshold) {
  const measure_settings settings =
      settings_of(background, tolerance, alpha, edge, start, end, grids, crop, threshold);
  const py::buffer_info info = request_array(array, "array");
  const element_type type = element_of(info);
  const bool long_call = elements_of(info) >= long_call_elements;
  measurement result;
  bool many_values = false;
  // Tested before the plain 2-D case, since both have two dimensions and the threshold setting
  // alone tells them apart.
  if (info.ndim == 2 && settings.threshold != threshold_none) {
    // With a threshold a 2-D array is a grey picture, not a mask.
    if (type.kind != 'u' || type.size != 1)
      throw py::type_error("a threshold takes a 2-D grey picture of uint8, not " + name_of(type));
    const picture_view picture = picture_of(info);
    result = run_stoppable(long_call, [&](const measure_control& control) {
      return measure_picture(picture, settings, control);
    });
  } else if (info.ndim == 2) {
    if (type.kind != 'b' && type.kind != 'i' && type.kind != 'u')
      throw py::type_error(
          "a 2-D array is a mask and needs an integer or bool dtype (non-zero is shape), not " +
          name_of(type) + ": compare it with a threshold first, such as array > 0.5");
    // These settings describe colours, so with a mask they are refused rather than silently
    // ignored. tolerance=0 and alpha=False pass, because they ask for nothing.
    if (!background.is_none() || settings.tolerance != 0 || settings.alpha)
      throw py::type_error(
          "background, tolerance and alpha apply to H x W x 3 or 4 pictures; a 2-D array is a "
          "mask, in which every non-zero element is shape");
    check_not_empty(info);
    if (info.shape[0] > max_picture_side || info.shape[1] > max_picture_side)
      throw py::value_error("mask too large (" + shape_text(info) + "): at most " +
                            std::to_string(max_picture_side) +
                            " pixels wide and high can be measured");
    // The extents are given as width then height, the reverse of numpy's (rows, columns), and the
    // strides as row then column. No byte order is checked here: an element is zero or not
    // whichever way its bytes are read.
    const array_mask mask = {{static_cast<const std::uint8_t*>(info.ptr), info.shape[1],
                              info.shape[0], info.strides[0], info.strides[1], type.size},
                             false,
                             0};
    // A bool mask holds two values at most; an integer one is looked at while it is read.
    bool* noted = type.kind == 'b' ? nullptr : &many_values;
    // Only the counting at several grid positions is given more than one thread. A single grid
    // still registers the one core it uses, so calls made beside it see that core as taken. The
    // share is returned when this branch ends.
    const core_share cores(settings.grids > 1 ? usable_cores() : 1);
    const unsigned threads = cores.threads();
    result = run_stoppable(long_call, [&](const measure_control& control) {
      return measure_array(mask, settings, control, noted, threads);
    });
  } else if (info.ndim == 3) {
    if (type.kind != 'u' || type.size != 1 || (info.shape[2] != 3 && info.shape[2] != 4))
      throw py::type_error(
          "a 3-D array is a picture and needs uint8 samples in 3 (RGB) or 4 (RGBA) channels, "
          "not " +
          shape_text(info) + " " + name_of(type));
    const picture_view picture = picture_of(info);
    result = run_stoppable(long_call, [&](const measure_control& control) {
      return measure_picture(picture, settings, control);
    });
  } else {
    throw py::type_error("a " + std::to_string(info.ndim) +
                         "-D array: measure takes a 2-D mask or an H x W x 3 or 4 picture");
  }
  // Raises if the measurement failed, so a Measurement is never built from a failed array. This
  // has to come before the move in the next statement empties result.
  raise_for(result);
  // many_values is handed to Python beside the result and not stored in it. It stays false for
  // pictures and bool masks, where the question isn't asked.
  return py::make_tuple(with_settings(std::move(result), settings), many_values);
}

// The path as the file system takes it.
std::string encoded_path(const py::object& path) {
  // os.fsencode takes str, bytes and path objects and raises TypeError for anything else. The
  // result is kept as raw bytes, because a file name on POSIX systems need not be valid UTF-8.
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  return encoded;
}

// The path, opened once first so that a missing or forbidden file raises the OSError subclass
// Python raises for it (FileNotFoundError, PermissionError).
std::string file_path(const py::object& path) {
  std::string text = encoded_path(path);
  // The C file functions stop at the first NUL, so "a\0b.png" would open a file called "a". A
  // std::string keeps the NUL, which is why it can be found here.
  if (text.find('\0') != std::string::npos) throw py::value_error("path holds a NUL character");
  std::FILE* file = std::fopen(text.c_str(), "rb");
  if (file == nullptr) {
    // Builds the exception from errno, so nothing that might change errno may come between the
    // failed fopen and this call. The original path object is passed so that the exception's
    // filename is what the caller gave.
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
  }
  // The open was only a probe for the right exception. The readers open the file again by name,
  // and if it has vanished by then the failure comes back as their own error.
  std::fclose(file);
  return text;
}

// A file that could be opened but not measured. A crop outside its picture is a bad value.
// The exception of a file that could not be measured, by the kind of the failure: the settings'
// fault is a ValueError, the file's an OSError.
[[noreturn]] void raise_unreadable(const py::object& path, error_kind kind,
                                   const std::string& error) {
  if (kind == error_kind::out_of_memory) throw std::bad_alloc();
  // A crop outside the picture shows up only once the file is read, yet it is the argument that is
  // wrong, so it is raised as settings_of's own refusals are.
  if (kind == error_kind::bad_settings || kind == error_kind::crop_outside)
    throw py::value_error(error);
  // The path may be a str, bytes or a path object; os.fsdecode turns each into text that can be
  // printed. The OSError made here carries a message and no errno, unlike the one from file_path.
  const std::string shown = py::str(py::module_::import("os").attr("fsdecode")(path));
  PyErr_SetString(PyExc_OSError, (shown + ": " + error).c_str());
  throw py::error_already_set();
}

measured measure_path(const py::object& path, const py::object& background, const py::object& edge,
                      const py::object& start, const py::object& end, const py::object& tolerance,
                      const py::object& alpha, const py::object& grids, const py::object& crop,
                      const py::object& threshold) {
  const measure_settings settings =
      settings_of(background, tolerance, alpha, edge, start, end, grids, crop, threshold);
  const std::string file = file_path(path);
  // A file's size in pixels isn't known at this point, so the call is taken to be long and gets
  // its own thread, which keeps Ctrl-C working for large pictures.
  measurement result = run_stoppable(true, [&](const measure_control& control) {
    return measure_file(file.c_str(), settings, control);
  });
  // Checked before with_settings moves the result away. raise_unreadable doesn't return, so past
  // this line the result is a good one.
  if (!result.error.empty()) raise_unreadable(path, result.kind, result.error);
  return with_settings(std::move(result), settings, file);
}

// Decodes a file into a height x width x 3 array of uint8 without copying the samples: the
// decoder's record is handed over to a capsule, which the array keeps as its base.
py::array read_png_file(const py::object& path) {
  const std::string file = file_path(path);
  read_report report;
  image* picture = nullptr;
  {
    const py::gil_scoped_release unlocked;
    picture = read_picture(file.c_str(), false, &report);
  }
  // A null record means failure, and report then says why. Anything other than a lack of memory is
  // passed on as damaged, so it ends as an OSError; the prefix is added when the message came from
  // the PNG library, whose wording doesn't say what was being read.
  if (picture == nullptr) {
    if (report.why == read_failure::out_of_memory) throw std::bad_alloc();
    raise_unreadable(path, error_kind::damaged,
                     report.from_library
                         ? std::string("couldn't read the PNG file: ") + report.message
                         : std::string(report.message));
  }
  // The array owns the record's samples from here on.
  const py::capsule owner(picture, [](void* record) { free_image(static_cast<image*>(record)); });
  // Widened to py::ssize_t before it is multiplied by 3, so that the row stride can't overflow 32
  // bits. A picture 640 wide has strides of 1920, 3 and 1 bytes: rows lie one after another
  // without padding.
  const py::ssize_t width = picture->width;
  return py::array_t<std::uint8_t>({py::ssize_t{picture->height}, width, py::ssize_t{3}},
                                   {width * 3, py::ssize_t{3}, py::ssize_t{1}}, picture->data,
                                   owner);
}

// One cell of the report's CSV as a Python value: a file name decoded as os.fsdecode does, text
// as str, counts as a list of ints, a number as a float (NaN where the cell is empty).
py::object cell_value(column_kind kind, const std::string& cell) {
  // The column's kind decides the Python type, so one column has the same type in every row,
  // whatever its cell holds. A name is decoded by os.fsdecode, which gives back the same bytes
  // when it is encoded again; other text replaces what isn't UTF-8.
  switch (kind) {
    case column_kind::file_name:
      return py::module_::import("os").attr("fsdecode")(py::bytes(cell));
    case column_kind::text:
      return py::reinterpret_steal<py::object>(
          PyUnicode_DecodeUTF8(cell.data(), static_cast<py::ssize_t>(cell.size()), "replace"));
    case column_kind::counts: {
      py::list values;
      std::size_t at = 0;
      // Cuts the cell at its semicolons: "16;5;1" gives 16, then 5 from position 3, then 1 from
      // position 5, after which at is 7, past the end at 6, and the loop stops. An empty cell
      // gives an empty list.
      while (at < cell.size()) {
        std::size_t stop = cell.find(';', at);
        if (stop == std::string::npos) stop = cell.size();
        values.append(py::int_(std::stoll(cell.substr(at, stop - at))));
        at = stop + 1;
      }
      return values;
    }
    case column_kind::number:
      break;
  }
  return py::float_(cell.empty() ? not_a_number : std::strtod(cell.c_str(), nullptr));
}

// The measurement's row of the report's CSV, column by column.
py::dict row_of(const measured& m) {
  // Pairs the measurement with its file name and settings so that the CSV's own column functions
  // can make the cells. as_dict thus follows csv_columns, and a column added there appears here
  // without a change.
  const csv_row row{m.file, m.settings, m};
  py::dict values;
  for (const csv_column& column : csv_columns())
    values[column.name] = cell_value(column.kind, column.cell(row));
  return values;
}

// The CSV's columns as (name, whether its cells are numbers), for table() to choose each
// column's container.
py::list column_kinds() {
  py::list kinds;
  for (const csv_column& column : csv_columns())
    kinds.append(py::make_tuple(column.name, column.kind == column_kind::number));
  return kinds;
}

// Many files measured as tessimeter-report measures them (the core's scheduler and memory
// budget, on threads of its own), handed to Python one at a time in the list's order.
class file_batch {
 public:
  file_batch(std::vector<std::string> paths, std::vector<std::string> refused,
             const measure_settings& settings, std::int32_t jobs, std::uint64_t budget)
      : paths_(std::move(paths)), refused_(std::move(refused)), settings_(settings) {
    // The control points into this object, so the object must stay at one address for as long as
    // the runner lives. It is neither copied nor moved: start_batch hands it to Python inside a
    // unique_ptr.
    control_.cancel = &cancel_;
    // Started last, when the other members are ready to be used through this. The runner never
    // takes the GIL, so run_batch proceeds while Python does other work between two calls of next.
    runner_ = std::thread([this, jobs, budget] {
      try {
        // Each file is opened once: its header judged, then measured from the same stream.
        std::vector<opened_picture> opened(paths_.size());
        // Three callbacks drive the batch: the first opens file i and estimates the memory it
        // needs, the second measures it, the third queues the result for next. opened has one slot
        // per file, sized beforehand, so callbacks for different files never touch the same slot
        // and need no lock.
        run_batch(
            paths_.size(), jobs, budget,
            [&](std::size_t i) -> std::uint64_t {
              // A refused or cancelled file isn't opened and so needs no memory. Its slot stays
              // empty, and the measuring callback must then not touch it.
              if (!refused_[i].empty() || control_.cancelled()) return 0;
              opened[i] = open_picture_file(paths_[i].c_str());
              return estimate_listed_file_bytes(opened[i].get(), settings_);
            },
            [&](std::size_t i) {
              // A file's failure travels as text inside its result and doesn't stop the batch, so
              // each item that is measured, refused or cancelled gives a row and the rows stay in
              // step with the paths.
              measurement result;
              if (!refused_[i].empty())
                result.error = refused_[i];
              else if (control_.cancelled())
                result.error = error_cancelled;
              else
                result = measure_listed_file(std::move(opened[i]), paths_[i], settings_, control_);
              return result;
            },
            [&](std::size_t, measurement& result) {
              // Queued under the lock that next waits with. next names each result by counting, so
              // the order in which results arrive here has to be the order of the paths.
              const std::lock_guard<std::mutex> hold(lock_);
              ready_.push_back(std::move(result));
              changed_.notify_all();
              return true;
            });
      } catch (...) {
        // Kept for next to rethrow on the Python side; leaving the thread's function with it would
        // end the process. This guard ends with the handler, so the lock can be taken again below.
        const std::lock_guard<std::mutex> hold(lock_);
        failure_ = std::current_exception();
      }
      const std::lock_guard<std::mutex> hold(lock_);
      // Set after failure as well as after success; without it next would wait for ever once the
      // queue is empty.
      finished_ = true;
      changed_.notify_all();
    });
  }
  file_batch(const file_batch&) = delete;
  file_batch& operator=(const file_batch&) = delete;
  ~file_batch() { stop(); }

  std::size_t size() const { return paths_.size(); }

  // The next file's measurement, waiting for it with the GIL released.
  measured next() {
    // Both are filled inside the block that runs without the GIL and used after it, when Python
    // objects may be made and exceptions raised again.
    std::optional<py::error_already_set> interrupt;
    std::optional<measurement> result;
    {
      const py::gil_scoped_release unlocked;
      std::unique_lock<std::mutex> hold(lock_);
      for (;;) {
        // The queue is looked at before finished_, so results that were ready when the runner
        // ended are still handed out before the iteration stops.
        if (!ready_.empty()) {
          result = std::move(ready_.front());
          ready_.pop_front();
          break;
        }
        if (finished_) break;
        // A wake-up before the time is over leads back to the tests at the top, which also covers
        // spurious ones. After 100 ms without news the loop falls through to look for signals.
        if (changed_.wait_for(hold, std::chrono::milliseconds(100)) == std::cv_status::no_timeout)
          continue;
        // The lock is dropped while waiting for the GIL so that finished files can still be
        // queued. It is taken again before the loop goes on, since the tests at the top read
        // shared members.
        hold.unlock();
        {
          const py::gil_scoped_acquire locked;
          if (PyErr_CheckSignals() != 0) interrupt.emplace();
        }
        hold.lock();
        if (interrupt) break;
      }
    }
    if (interrupt) {
      // The runner is cancelled and joined before KeyboardInterrupt leaves, so no file is still
      // being measured once the exception reaches the caller.
      stop();
      throw std::move(*interrupt);
    }
    if (!result) {
      // Reached only when the queue is empty and the runner has finished. A failure of the whole
      // batch is thus raised after the results that came before it, and exchange clears it so that
      // the next call ends the iteration normally. The lock isn't needed, because the runner no
      // longer writes failure_.
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      throw py::stop_iteration();
    }
    // Counts results handed out, and its old value is the index of this result's path. It is
    // changed only with the GIL held.
    const std::size_t item = handed_++;
    return with_settings(std::move(*result), settings_, paths_[item]);
  }

  // Cancels what is left and waits for the running files to stop.
  void stop() {
    // The flag is raised before the join, since otherwise the join would wait for the whole list.
    // A later call finds the thread no longer joinable and returns, so close() followed by the
    // destructor is harmless.
    cancel_ = true;
    if (!runner_.joinable()) return;
    // Joining can take as long as the running files need to notice the flag, and holding the GIL
    // for that time would freeze every other Python thread. The release is conditional because
    // gil_scoped_release may only be used by a thread that holds the GIL.
    if (PyGILState_Check() != 0) {
      const py::gil_scoped_release unlocked;
      runner_.join();
    } else {
      runner_.join();
    }
  }

 private:
  // Fixed after construction and read by the runner's callbacks and by next without a lock.
  // refused_ has the same length, and one index serves both.
  std::vector<std::string> paths_;
  std::vector<std::string> refused_;  // per file: why it is not even tried, or empty
  measure_settings settings_;
  // Written by the thread that calls stop and read by the measuring ones through control_, hence
  // atomic.
  std::atomic<bool> cancel_{false};
  measure_control control_;
  // Guards ready_, finished_ and failure_ while the runner is alive; changed_ is signalled
  // whenever one of them has changed in a way next waits for.
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<measurement> ready_;
  bool finished_ = false;
  std::exception_ptr failure_;
  std::size_t handed_ = 0;
  std::thread runner_;
};

std::unique_ptr<file_batch> start_batch(const py::iterable& paths, const py::object& jobs,
                                        const py::object& memory, const py::object& background,
                                        const py::object& edge, const py::object& start,
                                        const py::object& end, const py::object& tolerance,
                                        const py::object& alpha, const py::object& grids,
                                        const py::object& crop) {
  const measure_settings settings =
      settings_of(background, tolerance, alpha, edge, start, end, grids, crop);
  // The number of cores is used as it is, without a core_share, so a batch doesn't count the cores
  // other calls have taken. A jobs value from the caller is limited to 4096.
  const std::int32_t threads =
      jobs.is_none() ? static_cast<std::int32_t>(usable_cores()) : whole32(jobs, "jobs", 1, 4096);
  // None leaves the budget to the core's default, a text is read with its unit by parse_bytes, and
  // anything else must be an int of at least 1 byte. The upper bound is the signed 64-bit maximum
  // because whole works in that type.
  std::uint64_t budget = 0;
  if (memory.is_none()) {
    budget = default_memory_budget();
  } else if (py::isinstance<py::str>(memory)) {
    const std::string text = memory.cast<std::string>();
    if (!parse_bytes(text.c_str(), budget))
      throw py::value_error("memory '" + text + "' is not a size such as '2G', '512M' or bytes");
  } else {
    budget = static_cast<std::uint64_t>(
        whole(memory, "memory", 1, std::numeric_limits<std::int64_t>::max()));
  }
  // A str can be iterated, so measure_files("a.png") would otherwise look for files named "a",
  // ".", "p" and so on. It is refused before the loop.
  if (py::isinstance<py::str>(paths) || py::isinstance<py::bytes>(paths))
    throw py::type_error("paths must be a list of paths, not one " + type_name(paths));
  std::vector<std::string> names;
  std::vector<std::string> refused;
  // The iterable is used up here, with the GIL held, so a generator works and the runner needs
  // nothing from Python later. Both vectors grow by one per path to stay aligned.
  for (const py::handle path : paths) {
    names.push_back(encoded_path(py::reinterpret_borrow<py::object>(path)));
    refused.emplace_back();
    // A single bad name doesn't stop a long list: it is noted, and the file comes back as a result
    // with this error. file_path raises for the same fault because it deals with one file.
    if (names.back().find('\0') != std::string::npos)
      refused.back() = "the name holds a NUL character";
  }
  return std::make_unique<file_batch>(std::move(names), std::move(refused), settings, threads,
                                      budget);
}

// Python's cycle collector held off for a scope, as it was before.
class collector_paused {
 public:
  // The former state is remembered so that a program that runs with the collector off finds it off
  // afterwards, and nested scopes don't switch it on too early. It calls into Python, so it needs
  // the GIL, as the destructor does.
  collector_paused() : was_enabled_(py::module_::import("gc").attr("isenabled")().cast<bool>()) {
    if (was_enabled_) py::module_::import("gc").attr("disable")();
  }
  collector_paused(const collector_paused&) = delete;
  collector_paused& operator=(const collector_paused&) = delete;
  ~collector_paused() {
    if (!was_enabled_) return;
    // An exception that leaves a destructor ends the process, so a failure of the import or the
    // call is swallowed here.
    try {
      py::module_::import("gc").attr("enable")();
    } catch (const py::error_already_set&) {
      // Only when the interpreter is shutting down: nothing is left to collect for.
    }
  }

 private:
  bool was_enabled_;
};

py::dict measure_label_volume(const py::buffer_info& info, const measure_settings& settings);

// The labels' element type, refused with the reason when it cannot be a label image.
element_type label_type_of(const py::buffer_info& info) {
  const element_type type = element_of(info);
  // The dimensions are settled first, since measure_label_image chooses between plane and volume
  // by ndim right after this returns.
  if (info.ndim != 2 && info.ndim != 3)
    throw py::type_error("labels must be a 2-D or 3-D array, not " + std::to_string(info.ndim) +
                         "-D");
  if (type.kind != 'i' && type.kind != 'u')
    throw py::type_error("labels need an integer dtype (0 the background), not " + name_of(type) +
                         (type.kind == 'b' ? ": measure a bool mask with measure()" : ""));
  // A label's value matters, unlike a mask element's, which is only compared with zero: read in
  // the wrong order, label 1 in 16 bits would be 256. One-byte elements have no order and pass.
  // The message spells out the conversion, for example .astype("=i4").
  if (!type.native && type.size > 1)
    throw py::type_error("labels in the other byte order: convert them with .astype(\"=" +
                         std::string(1, type.kind) + std::to_string(type.size) + "\")");
  return type;
}

// How far ahead of the row being made the objects' own blocks (counts, warnings) are asked for:
// they lie wherever the threads that measured the objects put them, often in other cores'
// caches, and fetched one at a time they cost more than making the rows.
constexpr std::size_t rows_ahead = 8;

// The objects' boxes and fits as columns of numbers, one element per object, filled in one
// pass over the objects.
py::dict label_columns(const std::vector<labelled_object>& objects, const element_type& type) {
  // Fills plain numpy arrays through raw pointers, so that no Python object is made per object and
  // column. The name lists and the row arrays below are matched by position alone: a column must
  // be inserted at the same place in both.
  const auto n = static_cast<py::ssize_t>(objects.size());
  const char* integer_names[] = {"bbox-0", "bbox-1", "bbox-2", "bbox-3", "levels", "start", "end"};
  // Levels as floats among the reals, so that "no suggested range" can be NaN as in a
  // DataFrame.
  const char* real_names[] = {"dimension",       "intercept",     "r2",
                              "stderr",          "ci_low",        "ci_high",
                              "suggested_start", "suggested_end", "suggested_dimension"};
  constexpr std::size_t integer_columns = std::size(integer_names);
  constexpr std::size_t real_columns = std::size(real_names);
  // A uint64 label can be above the largest int64, so that one type gets an unsigned column; all
  // other label types fit into int64. The array that isn't used has length 0 and is never written
  // to.
  const bool wide = type.kind == 'u' && type.size == 8;
  py::array_t<std::uint64_t> wide_labels(wide ? n : 0);
  py::array_t<std::int64_t> labels(wide ? 0 : n);
  std::array<py::array_t<std::int64_t>, integer_columns> integers;
  std::array<py::array_t<double>, real_columns> reals;
  std::array<std::int64_t*, integer_columns> integer_data{};
  std::array<double*, real_columns> real_data{};
  for (std::size_t k = 0; k < integer_columns; ++k) {
    integers[k] = py::array_t<std::int64_t>(n);
    integer_data[k] = integers[k].mutable_data();
  }
  for (std::size_t k = 0; k < real_columns; ++k) {
    reals[k] = py::array_t<double>(n);
    real_data[k] = reals[k].mutable_data();
  }
  std::uint64_t* wide_label = wide_labels.mutable_data();
  std::int64_t* label = labels.mutable_data();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const labelled_object& o = objects[i];
    const measurement& m = o.result;
    if (wide)
      wide_label[i] = o.label;
    else
      label[i] = static_cast<std::int64_t>(o.label);
    // Counts, levels and box bounds are all widened to 64 bits here. The order is that of
    // integer_names: the lower row and column, then the upper row and column, the number of
    // levels, and the fitted range.
    const std::int64_t row_integers[] = {
        o.row0,      o.column0, o.row1, o.column1, static_cast<std::int64_t>(m.counts.size()),
        m.fit.start, m.fit.end};
    for (std::size_t k = 0; k < integer_columns; ++k) integer_data[k][i] = row_integers[k];
    const double row_reals[] = {m.fit.dimension,
                                m.fit.intercept,
                                m.fit.r2,
                                m.fit.dimension_stderr,
                                m.fit.ci_low,
                                m.fit.ci_high,
                                m.suggested ? double(m.suggested->start) : not_a_number,
                                m.suggested ? double(m.suggested->end) : not_a_number,
                                m.suggested ? m.suggested->dimension : not_a_number};
    for (std::size_t k = 0; k < real_columns; ++k) real_data[k][i] = row_reals[k];
  }
  py::dict table;
  // Converted to py::object on both sides because the two arrays have different C++ types and the
  // conditional needs a common one. Labels go in first, so they are the table's first column.
  table["label"] = wide ? py::object(wide_labels) : py::object(labels);
  for (std::size_t k = 0; k < integer_columns; ++k) table[integer_names[k]] = integers[k];
  for (std::size_t k = 0; k < real_columns; ++k) table[real_names[k]] = reals[k];
  return table;
}

// The objects' warnings and counts as lists of lists, added to `table`.
void add_label_lists(const std::vector<labelled_object>& objects, py::dict& table) {
  // Lists made straight with the C API: for thousands of objects, pybind11's casts of every
  // row take as long as measuring them.
  // Tens of thousands of new lists would set off the cycle collector again and again, each
  // time walking every object of the process; none of them can form a cycle.
  const collector_paused paused;
  py::list warnings(objects.size());
  py::list counts(objects.size());
  std::map<std::string, py::str> codes;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Asks for the blocks of the object 8 rows ahead while this row is being made. A prefetch is
    // only a hint and changes no result; the test keeps the index inside the vector for the last 8
    // objects.
    if (i + rows_ahead < objects.size()) {
      const measurement& later = objects[i + rows_ahead].result;
      __builtin_prefetch(later.counts.data());
      __builtin_prefetch(later.warnings.data());
    }
    const measurement& m = objects[i].result;
    py::list row_counts(m.counts.size());
    for (std::size_t k = 0; k < m.counts.size(); ++k) {
      // PyList_SET_ITEM takes over the new reference, so count must not be released here. On
      // failure the exception unwinds, and the half-filled lists are freed with their empty slots
      // skipped.
      PyObject* count = PyLong_FromLongLong(m.counts[k]);
      if (count == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(row_counts.ptr(), static_cast<py::ssize_t>(k), count);
    }
    // release gives up row_counts' reference without lowering its count, because the outer list
    // now owns it. Passing ptr alone would leave two owners for one reference.
    PyList_SET_ITEM(counts.ptr(), static_cast<py::ssize_t>(i), row_counts.release().ptr());
    py::list row_warnings(m.warnings.size());
    for (std::size_t k = 0; k < m.warnings.size(); ++k) {
      // The few codes made once each, shared by every row that has them.
      auto known = codes.find(m.warnings[k]);
      if (known == codes.end()) known = codes.emplace(m.warnings[k], py::str(m.warnings[k])).first;
      // The map keeps its own reference to the text, so each row needs one more for
      // PyList_SET_ITEM to take over. Without it the text would be freed while rows still point to
      // it.
      Py_INCREF(known->second.ptr());
      PyList_SET_ITEM(row_warnings.ptr(), static_cast<py::ssize_t>(k), known->second.ptr());
    }
    PyList_SET_ITEM(warnings.ptr(), static_cast<py::ssize_t>(i), row_warnings.release().ptr());
  }
  table["warnings"] = warnings;
  table["counts"] = counts;
}

// Settings that make no sense for labels are passed at their neutral values: no background, no
// tolerance, no alpha, a single grid and no crop. The edge and the range go through the same
// checks as for the other measurements.
py::dict measure_label_image(const py::object& labels, const py::object& edge,
                             const py::object& start, const py::object& end) {
  const py::object none = py::none();
  const measure_settings settings =
      settings_of(none, py::int_(0), py::bool_(false), edge, start, end, py::int_(1), none);
  const py::buffer_info info = request_array(labels, "labels");
  const element_type type = label_type_of(info);
  // A label volume goes its own way from here with the same settings; volume_of makes the check
  // for emptiness there.
  if (info.ndim == 3) return measure_label_volume(info, settings);
  check_not_empty(info);
  const array_view view = {static_cast<const std::uint8_t*>(info.ptr),
                           info.shape[1],
                           info.shape[0],
                           info.strides[0],
                           info.strides[1],
                           type.size};
  // Held until the function returns, so the cores count as taken while the tables are made as
  // well. usable_cores calls Python and therefore has to come before run_stoppable releases the
  // GIL.
  const core_share cores(usable_cores());
  const unsigned threads = cores.threads();
  const labels_measurement found =
      run_stoppable(elements_of(info) >= long_call_elements, [&](const measure_control& control) {
        // The core is told whether labels are signed, since an element's size alone can't say
        // whether the byte 0xFF is 255 or -1.
        return measure_labels(view, type.kind == 'i', settings, threads, control);
      });
  if (found.kind == error_kind::out_of_memory) throw std::bad_alloc();
  if (!found.error.empty()) throw py::value_error(found.error);
  py::dict table = label_columns(found.objects, type);
  add_label_lists(found.objects, table);
  return table;
}

// Reads one level of the suggested range through a pointer to member, so that the start and the
// end share the test for a missing suggestion. None is used because an int has no NaN.
py::object optional_level(const measurement& m, std::int32_t line_fit::*field) {
  if (!m.suggested) return py::none();
  return py::int_(m.suggested.value().*field);
}

// The order of these values is part of the pickle format: fit_from reads them back by position.
// The fitted and the suggested range are both stored this way.
py::tuple fit_state(const line_fit& fit) {
  return py::make_tuple(fit.start, fit.end, fit.dimension, fit.intercept, fit.r2,
                        fit.dimension_stderr, fit.ci_low, fit.ci_high);
}

line_fit fit_from(const py::tuple& state) {
  line_fit fit;
  fit.start = state[0].cast<std::int32_t>();
  fit.end = state[1].cast<std::int32_t>();
  fit.dimension = state[2].cast<double>();
  fit.intercept = state[3].cast<double>();
  fit.r2 = state[4].cast<double>();
  fit.dimension_stderr = state[5].cast<double>();
  fit.ci_low = state[6].cast<double>();
  fit.ci_high = state[7].cast<double>();
  return fit;
}

// Read back by settings_from at the same positions. The crop's numbers are stored whether or not a
// crop is set, so the tuple has the same shape each time.
py::tuple settings_state(const measure_settings& s) {
  return py::make_tuple(py::make_tuple(s.background[0], s.background[1], s.background[2]),
                        s.tolerance, s.alpha, s.edge, s.start, s.end, s.grids, s.crop,
                        py::make_tuple(s.crop_x, s.crop_y, s.crop_width, s.crop_height));
}

// The suggested range's uncertainty, the common range and the counts at every grid position.
py::tuple uncertainty_state(const measurement& m) {
  return py::make_tuple(
      m.position_counts, m.suggested_stderr, m.suggested_ci_low, m.suggested_ci_high,
      m.suggested_reason, m.common_start, m.common_end,
      py::make_tuple(m.common_dimension, m.common_stderr, m.common_ci_low, m.common_ci_high));
}

// Takes the tuple apart in the order uncertainty_state built it, with the four common values
// nested at index 7. It changes m in place, since the other fields are restored elsewhere.
void uncertainty_from(const py::tuple& state, measurement& m) {
  m.position_counts = state[0].cast<std::vector<std::vector<std::int64_t>>>();
  m.suggested_stderr = state[1].cast<double>();
  m.suggested_ci_low = state[2].cast<double>();
  m.suggested_ci_high = state[3].cast<double>();
  m.suggested_reason = state[4].cast<std::string>();
  m.common_start = state[5].cast<std::int32_t>();
  m.common_end = state[6].cast<std::int32_t>();
  const py::tuple common = state[7];
  m.common_dimension = common[0].cast<double>();
  m.common_stderr = common[1].cast<double>();
  m.common_ci_low = common[2].cast<double>();
  m.common_ci_high = common[3].cast<double>();
}

// The levels of a common range: "auto" chooses them from the measurements.
measure_settings common_settings_of(const py::object& range,
                                    const std::vector<measurement>& results) {
  measure_settings settings;
  // Only the two common levels differ from the defaults in what is returned; callers take these
  // and leave the rest. A range that suits none of the measurements is an error, not an empty
  // result.
  if (py::isinstance<py::str>(range) && range.cast<std::string>() == "auto") {
    const std::optional<level_range> chosen = choose_common_range(results);
    if (!chosen) throw py::value_error("no range of 4 levels suits any of the measurements");
    settings.common_start = chosen->start;
    settings.common_end = chosen->end;
    return settings;
  }
  const auto levels = range.cast<std::pair<std::int32_t, std::int32_t>>();
  // Equal levels are refused because a line needs two points: (2, 2) raises, while (0, 1) is
  // accepted. The upper limit isn't known here, as it depends on each measurement's number of
  // levels.
  if (levels.first < 0 || levels.second <= levels.first)
    throw py::value_error("a common range needs 0 <= start < end");
  settings.common_start = levels.first;
  settings.common_end = levels.second;
  return settings;
}

// Measurements (a list of them, or measure_labels' columns) over one common range.
py::object measure_common_range(const py::object& results, const py::object& range) {
  if (py::isinstance<py::dict>(results)) {
    // measure_labels' objects: each one's counts over its bounding box.
    const py::dict table = results;
    const py::list counts = table["counts"];
    const auto bbox = [&](const char* name) {
      return py::array_t<std::int64_t, py::array::forcecast>::ensure(table[name]);
    };
    // Each name is converted to int64, so a table whose columns have another integer type or were
    // turned into lists can still be read.
    const auto row0 = bbox("bbox-0"), column0 = bbox("bbox-1"), row1 = bbox("bbox-2"),
               column1 = bbox("bbox-3");
    // Rebuilds bare measurements from the table, with just the counts and the box's size; all
    // other fields keep their defaults.
    std::vector<measurement> objects(py::len(counts));
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const auto at = static_cast<py::ssize_t>(i);
      objects[i].counts = counts[i].cast<std::vector<std::int64_t>>();
      // The upper bounds are exclusive, so a box from column 10 to column 15 is 5 wide and no 1 is
      // added.
      objects[i].width = static_cast<std::int32_t>(column1.at(at) - column0.at(at));
      objects[i].height = static_cast<std::int32_t>(row1.at(at) - row0.at(at));
    }
    const measure_settings settings = common_settings_of(range, objects);
    for (measurement& m : objects) apply_common_range(m, settings);
    py::dict out(table);
    // Makes one float column from a member chosen by pointer. Row i belongs to object i, in the
    // order of the table's counts.
    const auto values = [&](double measurement::*field) {
      py::array_t<double> column(static_cast<py::ssize_t>(objects.size()));
      for (std::size_t i = 0; i < objects.size(); ++i)
        column.mutable_at(static_cast<py::ssize_t>(i)) = objects[i].*field;
      return column;
    };
    out["common_start"] = settings.common_start;
    out["common_end"] = settings.common_end;
    out["common_dimension"] = values(&measurement::common_dimension);
    out["common_stderr"] = values(&measurement::common_stderr);
    out["common_ci_low"] = values(&measurement::common_ci_low);
    out["common_ci_high"] = values(&measurement::common_ci_high);
    return out;
  }
  // The cast copies the measurements out of their Python objects, so the caller's own stay as they
  // were and the changed copies are returned as a new list.
  std::vector<measured> list = results.cast<std::vector<measured>>();
  // Choosing a range needs the core's plain type, so each measured is cut down to its base part in
  // a second vector.
  const std::vector<measurement> plain(list.begin(), list.end());
  const measure_settings chosen = common_settings_of(range, plain);
  for (measured& m : list) {
    // The range is also written into each one's settings, because as_dict makes its row from the
    // settings as well as from the measurement.
    m.settings.common_start = chosen.common_start;
    m.settings.common_end = chosen.common_end;
    apply_common_range(m, m.settings);
  }
  return py::cast(list);
}

const char* common_range_doc = R"(Measure many pictures over one range of levels, for a study.

``results`` is a list of :class:`Measurement` (from :func:`measure` or :func:`measure_file`,
best with ``grids=16`` as tessimeter-report counts) or the dict that :func:`measure_labels`
returns. ``range`` is ``'auto'``, the run of at least 4 levels that the most measurements'
counts follow as one line (on a tie the wider, then the finer), or ``(start, end)``.

Returns new Measurements whose ``common_start``, ``common_end``, ``common_dimension``,
``common_stderr``, ``common_ci_low`` and ``common_ci_high`` are set (NaN and the warning
``'common-range-outside'`` where the range does not fit), or for measure_labels' dict a copy
with those columns added.)";

// The counterpart of settings_state; positions and types must be changed in both together. A
// setting that isn't among them keeps its default.
measure_settings settings_from(const py::tuple& state) {
  measure_settings s;
  const auto colour = state[0].cast<py::tuple>();
  for (std::size_t c = 0; c < 3; ++c) s.background[c] = colour[c].cast<std::uint8_t>();
  s.tolerance = state[1].cast<std::int32_t>();
  s.alpha = state[2].cast<bool>();
  s.edge = state[3].cast<bool>();
  s.start = state[4].cast<std::int32_t>();
  s.end = state[5].cast<std::int32_t>();
  s.grids = state[6].cast<std::int32_t>();
  s.crop = state[7].cast<bool>();
  const auto crop = state[8].cast<py::tuple>();
  s.crop_x = crop[0].cast<std::int32_t>();
  s.crop_y = crop[1].cast<std::int32_t>();
  s.crop_width = crop[2].cast<std::int32_t>();
  s.crop_height = crop[3].cast<std::int32_t>();
  return s;
}

// Volumes and lacunarity: 3-D arrays (planes, rows, columns) read in place like the masks.

// An integer or bool array of 2 or 3 dimensions as a volume (a 2-D one as a single plane).
volume_view volume_of(const py::buffer_info& info, const char* what) {
  // Serves masks and label volumes alike, so the messages take the argument's name from the
  // caller. The caller must have made sure that the array has 2 or 3 dimensions, because the
  // indices below depend on it.
  const element_type type = element_of(info);
  if (type.kind != 'b' && type.kind != 'i' && type.kind != 'u')
    throw py::type_error(std::string(what) +
                         " needs an integer or bool dtype (non-zero is shape), not " +
                         name_of(type) + ": compare it with a threshold first, such as v > 0.5");
  check_not_empty(info);
  volume_view view;
  view.data = static_cast<const std::uint8_t*>(info.ptr);
  view.item_size = type.size;
  // Rows and columns are the last two axes. A flat array of 480 x 640 becomes depth 1, height 480
  // and width 640, with a plane stride of 0 since there is no second plane to step to.
  const bool flat = info.ndim == 2;
  view.depth = flat ? 1 : info.shape[0];
  view.height = info.shape[flat ? 0 : 1];
  view.width = info.shape[flat ? 1 : 2];
  view.plane_stride = flat ? 0 : info.strides[0];
  view.row_stride = info.strides[flat ? 0 : 1];
  view.column_stride = info.strides[flat ? 1 : 2];
  // A mask's limit is the lacunarity's own, checked there.
  const std::string wrong = flat ? "" : check_volume_size(view.width, view.height, view.depth);
  if (!wrong.empty()) throw py::value_error(wrong);
  return view;
}

measured measure_volume_array(const py::object& volume, const py::object& edge,
                              const py::object& start, const py::object& end,
                              const py::object& grids) {
  const py::object none = py::none();
  const measure_settings settings =
      settings_of(none, py::int_(0), py::bool_(false), edge, start, end, grids, none);
  const py::buffer_info info = request_array(volume, "volume");
  if (info.ndim != 3)
    throw py::type_error("a volume is a 3-D array (planes x rows x columns), not " +
                         std::to_string(info.ndim) + "-D");
  const volume_view view = volume_of(info, "a volume");
  const core_share cores(usable_cores());
  const unsigned threads = cores.threads();
  // Only the core's call runs without the GIL. view points into the array that info keeps
  // exported, so info has to stay alive until this is done.
  const measurement result =
      run_stoppable(elements_of(info) >= long_call_elements, [&](const measure_control& control) {
        return measure_volume(view, settings, false, threads, control);
      });
  raise_for(result);
  return with_settings(std::move(result), settings);
}

py::dict lacunarity_of_array(const py::object& array) {
  const py::buffer_info info = request_array(array, "array");
  if (info.ndim != 2 && info.ndim != 3)
    throw py::type_error("lacunarity takes a 2-D mask or a 3-D volume, not a " +
                         std::to_string(info.ndim) + "-D array");
  const volume_view view = volume_of(info, info.ndim == 2 ? "a mask" : "a volume");
  const core_share cores(usable_cores());
  const unsigned threads = cores.threads();
  lacunarity_table table;
  {
    // The GIL is released for the core's call alone, so other Python threads go on meanwhile; the
    // errors below are raised only after it has been taken back.
    const py::gil_scoped_release unlocked;
    table = measure_lacunarity(static_cast<std::int32_t>(info.ndim), view.width, view.height,
                               view.depth, planes_of(view), threads);
  }
  // This result carries its error as text, so a lack of memory is recognised by its wording and
  // sorted out before the general case becomes a ValueError.
  if (table.error == out_of_memory) throw std::bad_alloc();
  if (!table.error.empty()) throw py::value_error(table.error);
  py::dict result;
  result["box_side"] = py::cast(table.box_side);
  result["lacunarity"] = py::cast(table.lacunarity);
  return result;
}

// measure_labels on a label volume: the same columns, with a box of six bounds.
py::dict measure_label_volume(const py::buffer_info& info, const measure_settings& settings) {
  // Reached through measure_label_image, which has already refused bool, foreign byte order and
  // other dimensions, so the type is read again here without those checks.
  const element_type type = element_of(info);
  volume_view view = volume_of(info, "labels");
  const core_share cores(usable_cores());
  const unsigned threads = cores.threads();
  volume_labels_measurement found;
  {
    const py::gil_scoped_release unlocked;
    found = measure_volume_labels(view, type.kind == 'i', settings, threads);
  }
  if (found.error == out_of_memory) throw std::bad_alloc();
  if (!found.error.empty()) throw py::value_error(found.error);
  const auto& objects = found.objects;
  const auto n = static_cast<py::ssize_t>(objects.size());
  py::dict table;
  // Takes a function of the object and makes an int64 column from it; reals below passes the
  // object's measurement instead. Each column is a pass of its own over the objects, in the same
  // order, so row i is the same object throughout.
  auto integers = [&](auto value) {
    py::array_t<std::int64_t> out(n);
    std::int64_t* to = out.mutable_data();
    for (const labelled_volume_object& o : objects) *to++ = static_cast<std::int64_t>(value(o));
    return out;
  };
  auto reals = [&](auto value) {
    py::array_t<double> out(n);
    double* to = out.mutable_data();
    for (const labelled_volume_object& o : objects) *to++ = value(o.result);
    return out;
  };
  // As in label_columns, uint64 labels keep an unsigned column because they may not fit into
  // int64.
  if (type.kind == 'u' && type.size == 8) {
    py::array_t<std::uint64_t> labels(n);
    std::uint64_t* to = labels.mutable_data();
    for (const labelled_volume_object& o : objects) *to++ = o.label;
    table["label"] = labels;
  } else {
    table["label"] = integers([](const labelled_volume_object& o) { return o.label; });
  }
  // The three lower bounds come first and then the three upper ones, each as plane, row, column.
  // In the 2-D table the same names mean other sides, since bbox-2 is the upper row there.
  table["bbox-0"] = integers([](const labelled_volume_object& o) { return o.plane0; });
  table["bbox-1"] = integers([](const labelled_volume_object& o) { return o.row0; });
  table["bbox-2"] = integers([](const labelled_volume_object& o) { return o.column0; });
  table["bbox-3"] = integers([](const labelled_volume_object& o) { return o.plane1; });
  table["bbox-4"] = integers([](const labelled_volume_object& o) { return o.row1; });
  table["bbox-5"] = integers([](const labelled_volume_object& o) { return o.column1; });
  table["levels"] =
      integers([](const labelled_volume_object& o) { return o.result.counts.size(); });
  table["start"] = integers([](const labelled_volume_object& o) { return o.result.fit.start; });
  table["end"] = integers([](const labelled_volume_object& o) { return o.result.fit.end; });
  table["dimension"] = reals([](const measurement& m) { return m.fit.dimension; });
  table["intercept"] = reals([](const measurement& m) { return m.fit.intercept; });
  table["r2"] = reals([](const measurement& m) { return m.fit.r2; });
  table["stderr"] = reals([](const measurement& m) { return m.fit.dimension_stderr; });
  table["ci_low"] = reals([](const measurement& m) { return m.fit.ci_low; });
  table["ci_high"] = reals([](const measurement& m) { return m.fit.ci_high; });
  table["suggested_start"] = reals(
      [](const measurement& m) { return m.suggested ? double(m.suggested->start) : not_a_number; });
  table["suggested_end"] = reals(
      [](const measurement& m) { return m.suggested ? double(m.suggested->end) : not_a_number; });
  table["suggested_dimension"] = reals(
      [](const measurement& m) { return m.suggested ? m.suggested->dimension : not_a_number; });
  py::list warnings, counts;
  for (const labelled_volume_object& o : objects) {
    warnings.append(py::cast(o.result.warnings));
    counts.append(py::cast(o.result.counts));
  }
  table["warnings"] = warnings;
  table["counts"] = counts;
  return table;
}

const char* measure_volume_doc = R"(Measure the box-counting dimension of the shape in a volume.

``volume`` is a 3-D array (planes x rows x columns, Z x Y x X) of any integer or bool dtype,
read in place; every non-zero element is shape. Boxes are cubes of side 1, 2, 4, ... voxels on
a grid from the corner (0, 0, 0), the volume padded with background at its far faces to a
power-of-two cube (the padding is never stored). At most 4096 voxels along each side; the
counting holds about one bit per voxel beside the array.

edge
    Measure the outline: shape voxels with background directly before or behind them in any of
    the three directions (six face neighbours). Positions outside the volume are no neighbours,
    so a shape cut by a face has no outline along it (warning ``'edge-border'``).
start, end, grids
    As for :func:`measure`; grid positions are shifts of the cubes inside one cube.

Returns a :class:`Measurement` whose ``depth`` is the number of planes.)";

const char* lacunarity_doc = R"(Gliding-box lacunarity of a 2-D mask or a 3-D volume.

``array`` is read as :func:`measure` reads a mask (non-zero is shape), or as
:func:`measure_volume` reads a volume. For each box side r = 1, 2, 4, ... up to the largest
that fits inside the shortest side, a box of side r is slid over every position where it lies
wholly inside the array; with M the number of shape cells in the box at each of the N
positions (empty boxes count), the lacunarity is (ΣM²/N) / (ΣM/N)². It is 1 for a shape that
fills every box alike and grows as the shape gathers into clumps separated by wide gaps; it
tells apart shapes of the same dimension. NaN where no box holds shape.

Returns ``{'box_side': [...], 'lacunarity': [...]}``, two lists of equal length. The masses
take 4 bytes per cell of a mask, 3 per voxel of a volume, while they are made.)";

}  // namespace

// The compiled half of the package: the Python half (tessimeter/__init__.py) gives the calls
// their keywords, documentation and warnings.
PYBIND11_MODULE(_tessimeter, module) {
  module.attr("__version__") = TESSIMETER_VERSION;
  // The docstrings open with the signatures a reader expects, not pybind11's typed ones.
  py::options options;
  // The setting lasts as long as the options object does, so it covers the definitions that follow
  // in this function and is undone at its end.
  options.disable_function_signatures();
  py::class_<measured>(module, "Measurement", R"(The result of one measurement.

The attributes are named and meant as tessimeter-report's CSV columns; a value that does not
exist (no fit, no suggested range) is NaN or None.)")
      .def_property_readonly(
          "width", [](const measured& m) { return m.width; },
          "Width of the measured rectangle in pixels.")
      .def_property_readonly(
          "height", [](const measured& m) { return m.height; },
          "Height of the measured rectangle in pixels.")
      .def_property_readonly(
          "depth", [](const measured& m) { return m.depth; },
          "Planes of a measured volume (measure_volume); 0 for a picture.")
      .def_property_readonly(
          "levels", [](const measured& m) { return m.counts.size(); },
          "Number of levels, L + 1 for a padded side of 2**L.")
      .def_property_readonly(
          "counts", [](const measured& m) { return m.counts; },
          "Occupied boxes per level, level 0 (boxes of one pixel) first: tessimeter -v's counts.")
      .def_property_readonly(
          "box_sides",
          [](const measured& m) {
            // Derived from the number of counts and not stored: with 4 levels the sides are 1, 2,
            // 4 and 8. The 1 is widened to 64 bits before it is shifted so that high levels don't
            // overflow an int.
            std::vector<std::int64_t> sides;
            for (std::size_t k = 0; k < m.counts.size(); ++k) sides.push_back(std::int64_t{1} << k);
            return sides;
          },
          "Box side in pixels per level: 1, 2, 4, ...")
      .def_property_readonly(
          "start", [](const measured& m) { return m.fit.start; }, "First fitted level.")
      .def_property_readonly(
          "end", [](const measured& m) { return m.fit.end; }, "Last fitted level.")
      .def_property_readonly(
          "fitted", [](const measured& m) { return m.fitted; },
          "False when the picture is too small for start..end.")
      .def_property_readonly(
          "dimension", [](const measured& m) { return m.fit.dimension; },
          "The box-counting dimension over start..end: tessimeter's number, as a double.")
      .def_property_readonly(
          "intercept", [](const measured& m) { return m.fit.intercept; },
          "Intercept of log2(count) against the level.")
      .def_property_readonly(
          "r2", [](const measured& m) { return m.fit.r2; }, "R² of the fit.")
      .def_property_readonly(
          "stderr", [](const measured& m) { return m.fit.dimension_stderr; },
          "Standard error of the dimension.")
      .def_property_readonly(
          "ci_low", [](const measured& m) { return m.fit.ci_low; },
          "Lower end of the 95 % interval of the dimension (Student's t, n - 2 degrees).")
      .def_property_readonly(
          "ci_high", [](const measured& m) { return m.fit.ci_high; },
          "Upper end of the 95 % interval of the dimension.")
      .def_property_readonly(
          "suggested_start", [](const measured& m) { return optional_level(m, &line_fit::start); },
          "First level of the suggested scaling range, or None when there is none.")
      .def_property_readonly(
          "suggested_end", [](const measured& m) { return optional_level(m, &line_fit::end); },
          "Last level of the suggested scaling range, or None.")
      .def_property_readonly(
          "suggested_dimension",
          [](const measured& m) { return m.suggested ? m.suggested->dimension : not_a_number; },
          "Dimension over the suggested range, or NaN.")
      .def_property_readonly(
          "suggested_stderr", [](const measured& m) { return m.suggested_stderr; },
          "Standard error of the suggested dimension over grid positions and ranges, or NaN.")
      .def_property_readonly(
          "suggested_ci_low", [](const measured& m) { return m.suggested_ci_low; },
          "Lower end of the suggested dimension's 95 % interval (± 1.96 standard errors).")
      .def_property_readonly(
          "suggested_ci_high", [](const measured& m) { return m.suggested_ci_high; },
          "Upper end of the suggested dimension's 95 % interval.")
      .def_property_readonly(
          "suggested_r2",
          [](const measured& m) { return m.suggested ? m.suggested->r2 : not_a_number; },
          "R² of the line over the suggested range, or NaN.")
      .def_property_readonly(
          "suggested_reason", [](const measured& m) { return m.suggested_reason; },
          "Why no range is suggested ('too-few-levels', 'saturated', 'no-straight-run', "
          "'two-regimes'); empty with a suggestion.")
      .def_property_readonly(
          "common_start",
          [](const measured& m) {
            // A negative start is the mark for no common range; Python gets None in its place.
            return m.common_start < 0 ? py::object(py::none())
                                      : py::object(py::int_(m.common_start));
          },
          "First level of the common range (see common_range), or None.")
      .def_property_readonly(
          "common_end",
          [](const measured& m) {
            // The start is tested here too, so that the two properties are None together.
            return m.common_start < 0 ? py::object(py::none()) : py::object(py::int_(m.common_end));
          },
          "Last level of the common range, or None.")
      .def_property_readonly(
          "common_dimension", [](const measured& m) { return m.common_dimension; },
          "Dimension over the common range, or NaN.")
      .def_property_readonly(
          "common_stderr", [](const measured& m) { return m.common_stderr; },
          "Its standard error, as suggested_stderr's.")
      .def_property_readonly(
          "common_ci_low", [](const measured& m) { return m.common_ci_low; },
          "Lower end of the common dimension's 95 % interval.")
      .def_property_readonly(
          "common_ci_high", [](const measured& m) { return m.common_ci_high; },
          "Upper end of the common dimension's 95 % interval.")
      .def_property_readonly(
          "warnings", [](const measured& m) { return m.warnings; },
          "Warning codes, such as 'too-small', 'blank', 'edge-border', 'near-background'.")
      .def_property_readonly(
          "min_counts", [](const measured& m) { return m.min_counts; },
          "With grids > 1: per level the smallest count over the grid positions; else empty.")
      .def_property_readonly(
          "grid_dimension", [](const measured& m) { return m.grid_dimension; },
          "With grids > 1: the dimension fitted on min_counts; else NaN.")
      .def_property_readonly(
          "grid_spread", [](const measured& m) { return m.grid_spread; },
          "With grids > 1: largest minus smallest dimension over the grid positions; else NaN.")
      .def_property_readonly(
          "file",
          [](const measured& m) {
            return py::module_::import("os").attr("fsdecode")(py::bytes(m.file));
          },
          "The file's name as given, or '' for an array.")
      .def_property_readonly(
          "error", [](const measured& m) { return m.error; },
          "Why the file could not be measured (tessimeter-report's message), or ''.")
      .def("as_dict", &row_of,
           R"(as_dict() -> dict

The measurement as one row of tessimeter-report's CSV: every column by its name and in its
order; numbers as floats, NaN where the CSV's cell is empty; counts and min_counts as lists of
ints; file, warnings, error, suggested_reason, version, background, crop and common_range as
the CSV's text.)")
      .def_property_readonly(
          "threshold",
          [](const measured& m) -> py::object {
            // A negative value means that no threshold was used. 0 is a valid threshold and is
            // returned as the number.
            return m.threshold >= 0 ? py::int_(m.threshold) : py::object(py::none());
          },
          "The luminance threshold used (Otsu's choice with threshold='otsu'), or None.")
      .def("__repr__",
           [](const measured& m) {
             // A failed file has no fit worth showing, so its text gives the name and the reason
             // instead.
             if (!m.error.empty())
               return py::str("Measurement(file={!r}, error={!r})")
                   .format(py::module_::import("os").attr("fsdecode")(py::bytes(m.file)), m.error);
             return py::str(
                        "Measurement(dimension={!r}, start={}, end={}, r2={!r}, levels={}, "
                        "warnings={!r})")
                 .format(m.fit.dimension, m.fit.start, m.fit.end, m.fit.r2, m.counts.size(),
                         m.warnings);
           })
      .def(py::pickle(
          [](const measured& m) {
            // Fields are only ever added at the end: the reader goes by position and by the
            // tuple's length. The file's name is stored as bytes because a str would fail for a
            // name that isn't UTF-8.
            return py::make_tuple(m.width, m.height, m.counts, m.fitted, fit_state(m.fit),
                                  m.suggested ? py::object(fit_state(*m.suggested)) : py::none(),
                                  m.warnings, m.min_counts, m.grid_dimension, m.grid_spread,
                                  settings_state(m.settings), py::bytes(m.file), m.error, m.depth,
                                  uncertainty_state(m), m.threshold);
          },
          [](const py::tuple& state) {
            // The settings, file and error came after the first ten fields, then a volume's depth,
            // then the suggested range's uncertainty and the common range, then the threshold used.
            if (state.size() != 10 && state.size() != 13 && state.size() != 14 &&
                state.size() != 15 && state.size() != 16)
              throw py::value_error("not a pickled Measurement");
            // Starts from the defaults, so fields a shorter state lacks keep the values of a
            // measurement that never had them.
            measured m;
            m.width = state[0].cast<std::int32_t>();
            m.height = state[1].cast<std::int32_t>();
            m.counts = state[2].cast<std::vector<std::int64_t>>();
            m.fitted = state[3].cast<bool>();
            m.fit = fit_from(state[4]);
            if (!state[5].is_none()) m.suggested = fit_from(state[5]);
            m.warnings = state[6].cast<std::vector<std::string>>();
            m.min_counts = state[7].cast<std::vector<std::int64_t>>();
            m.grid_dimension = state[8].cast<double>();
            m.grid_spread = state[9].cast<double>();
            // The tuple's length says which groups are there: 13 brings settings, file and error,
            // 14 the depth, 15 the uncertainty and 16 the threshold. A new field needs a new
            // length, both here and in the test above.
            if (state.size() >= 13) {
              m.settings = settings_from(state[10]);
              m.file = state[11].cast<std::string>();
              m.error = state[12].cast<std::string>();
            }
            // A state of 13 fields has no depth, so it stays at its default, as for a picture.
            if (state.size() >= 14) m.depth = state[13].cast<std::int32_t>();
            if (state.size() >= 15) uncertainty_from(state[14], m);
            if (state.size() == 16) m.threshold = state[15].cast<std::int32_t>();
            return m;
          }));
  // Shown and pickled as the package's own class.
  module.attr("Measurement").attr("__module__") = "tessimeter";

  // Has no constructor for Python, so it is made by _measure_files alone. __next__ may raise a
  // file_batch failure or KeyboardInterrupt, and close may be called at any time to abandon the
  // rest.
  py::class_<file_batch>(module, "_FileBatch")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &file_batch::next)
      .def("__len__", &file_batch::size)
      .def("close", &file_batch::stop);

  // The settings positionally, in measure's order: the Python half names them.
  module.def("_measure", measure_any);
  module.def("_measure_file", measure_path);
  module.def("_read_png", read_png_file);
  module.def("_measure_labels", measure_label_image);
  module.def("_measure_files", start_batch);
  module.def("_columns", column_kinds);
  // Gives the Python half the core's own defaults, so that the values aren't written down in two
  // places and can't drift apart.
  module.def("_defaults", [] {
    const measure_settings d = default_settings();
    py::dict out;
    out["edge"] = d.edge;
    out["start"] = d.start;
    out["end"] = d.end;
    out["tolerance"] = d.tolerance;
    out["alpha"] = d.alpha;
    out["grids"] = d.grids;
    return out;
  });
  // Unlike the underscored functions above, this one and the two below carry their own
  // documentation and argument names, so they can be called with keywords directly.
  module.def("common_range", measure_common_range, common_range_doc, py::arg("results"),
             py::arg("range") = "auto");

  // Volumes and lacunarity.
  module.def("measure_volume", measure_volume_array, measure_volume_doc, py::arg("volume"),
             py::kw_only(), py::arg("edge") = false, py::arg("start") = 1, py::arg("end") = 3,
             py::arg("grids") = default_settings().grids);
  module.def("lacunarity", lacunarity_of_array, lacunarity_doc, py::arg("array"));
}
