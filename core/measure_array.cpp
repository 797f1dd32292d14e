// Masks and label images measured in place: counts made while reducing, then the core's fit.
#include "core/measure_array.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "core/png.h"
#include "core/progress.h"
#include "core/pyramid.h"

void fail_measurement(labels_measurement& result, error_kind kind, std::string text) {
  result.kind = kind;
  result.error = std::move(text);
}

namespace {

constexpr const char* out_of_memory = "out of memory";

struct image_deleter {
  void operator()(image* im) const {
    if (im != nullptr) free_image(im);
  }
};

// Runs task(0) .. task(count - 1) on up to `threads` threads, each taking the next index; the
// first exception any of them throws is thrown here once all have stopped.
template <class Task>
void run_tasks(std::size_t count, unsigned threads, const Task& task) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  std::atomic<bool> failed{false};
  const std::size_t chunk = std::max<std::size_t>(1, count / (64 * std::max(threads, 1U)));
  auto work = [&] {
    try {
      // Indices are taken a few at a time: thousands of small tasks would otherwise contend for
      // the counter more than they work.
      for (std::size_t first = next.fetch_add(chunk); first < count && !failed;
           first = next.fetch_add(chunk))
        for (std::size_t i = first; i < std::min(count, first + chunk) && !failed; ++i) task(i);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  if (count == 0) return;
  const std::size_t helpers = std::min<std::size_t>(threads == 0 ? 1 : threads, count) - 1;
  std::vector<std::thread> pool;
  try {
    for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
  } catch (...) {
    // Too few threads could start: the ones that did and this one finish the work.
  }
  work();
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

template <class T>
T element(const std::uint8_t* row, std::ptrdiff_t column_stride, std::int64_t x) {
  T value;
  std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * column_stride, sizeof(T));
  return value;
}

// The first column from x on whose element is not `value`. Contiguous rows are passed over in
// blocks the compiler vectorises: most of a label image is long runs of 0 and of one label.
template <class T>
std::int64_t run_end(const std::uint8_t* row, std::ptrdiff_t step, std::int64_t x,
                     std::int64_t width, T value) {
  if (step == static_cast<std::ptrdiff_t>(sizeof(T))) {
    // 64 bytes at a time as eight words, each compared with the value repeated across a word.
    constexpr std::int64_t block = 64 / static_cast<std::int64_t>(sizeof(T));
    std::uint64_t repeated = 0;
    using bits = std::make_unsigned_t<T>;
    for (std::size_t i = 0; i < 8 / sizeof(T); ++i)
      repeated = repeated << (8 * sizeof(T) % 64) | static_cast<bits>(value);
    for (; x + block <= width; x += block) {
      std::uint64_t words[8];
      std::memcpy(words, row + x * step, sizeof words);
      std::uint64_t differ = 0;
      for (std::uint64_t word : words) differ |= word ^ repeated;
      if (differ != 0) break;
    }
  }
  while (x < width && element<T>(row, step, x) == value) ++x;
  return x;
}

// A run of one label in a row: columns x0 .. end - 1.
struct label_run {
  std::uint64_t label;
  std::uint32_t row;
  std::int32_t x0;
  std::int32_t end;
};

// A band's labels and where their objects lie in its list: open addressing over a power-of-two
// table, 0 (never a stored label) marking a free place. A band holds a few hundred labels, met
// once per run, so this lookup is much of the first pass.
class slot_table {
 public:
  slot_table() : keys_(64, 0), slots_(64, 0) {}

  // The slot of `label`, or `fresh` stored as its slot when it is new (then `added`).
  std::size_t find_or_add(std::uint64_t label, std::size_t fresh, bool& added) {
    std::size_t at = place(label);
    added = keys_[at] == 0;
    if (!added) return slots_[at];
    if (2 * (used_ + 1) > keys_.size()) {
      grow();
      at = place(label);
    }
    keys_[at] = label;
    slots_[at] = fresh;
    ++used_;
    return fresh;
  }

 private:
  std::size_t place(std::uint64_t label) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t at = static_cast<std::size_t>((label * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
    while (keys_[at] != 0 && keys_[at] != label) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<std::uint64_t> keys(2 * keys_.size(), 0);
    std::vector<std::size_t> slots(2 * keys_.size(), 0);
    keys.swap(keys_);
    slots.swap(slots_);
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != 0) {
        const std::size_t at = place(keys[i]);
        keys_[at] = keys[i];
        slots_[at] = slots[i];
      }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::size_t> slots_;
  std::size_t used_ = 0;
};

struct band_boxes {
  std::vector<labelled_object> objects;  // in order of first appearance
  // The band's runs, so that the masks are filled without reading the labels again; dropped
  // (kept_runs false) when there are so many that reading again costs less memory.
  std::vector<label_run> runs;
  bool kept_runs = true;
  bool negative = false;  // the first negative label, if any, and where
  std::int64_t negative_row = 0;
  std::int64_t negative_column = 0;
  std::int64_t negative_value = 0;
};

// The boxes of the labels in rows first .. last - 1. A row is taken a run of equal labels at a
// time, so a box is looked up once per run, not per pixel.
template <class T>
void scan_band(const array_view& labels, std::int64_t first, std::int64_t last, band_boxes& out) {
  slot_table slots;
  const std::int64_t most_runs = (last - first) * labels.width / 16 + 1024;
  const std::ptrdiff_t step = labels.column_stride;
  for (std::int64_t y = first; y < last; ++y) {
    const std::uint8_t* row = labels.data + static_cast<std::ptrdiff_t>(y) * labels.row_stride;
    T last_label = 0;
    std::size_t slot = 0;
    for (std::int64_t x = run_end<T>(row, step, 0, labels.width, 0); x < labels.width;
         x = run_end<T>(row, step, x, labels.width, 0)) {
      const T label = element<T>(row, step, x);
      if constexpr (std::is_signed_v<T>) {
        if (label < 0) {
          out.negative = true;
          out.negative_row = y;
          out.negative_column = x;
          out.negative_value = label;
          return;
        }
      }
      const std::int64_t end = run_end<T>(row, step, x + 1, labels.width, label);
      if (label != last_label) {
        bool added = false;
        slot = slots.find_or_add(static_cast<std::uint64_t>(label), out.objects.size(), added);
        if (added) {
          labelled_object object;
          object.label = static_cast<std::uint64_t>(label);
          object.row0 = y;
          object.column0 = x;
          object.column1 = end;
          out.objects.push_back(std::move(object));
        }
        last_label = label;
      }
      if (out.kept_runs) {
        if (static_cast<std::int64_t>(out.runs.size()) < most_runs) {
          out.runs.push_back({static_cast<std::uint64_t>(label), static_cast<std::uint32_t>(y),
                              static_cast<std::int32_t>(x), static_cast<std::int32_t>(end)});
        } else {
          out.kept_runs = false;
          out.runs = {};
        }
      }
      labelled_object& object = out.objects[slot];
      object.column0 = std::min(object.column0, x);
      object.column1 = std::max(object.column1, end);
      object.row1 = y + 1;
      x = end;
    }
  }
}

using band_scanner = void (*)(const array_view&, std::int64_t, std::int64_t, band_boxes&);

band_scanner scanner_for(std::int32_t item_size, bool is_signed) {
  switch (item_size) {
    case 1:
      return is_signed ? scan_band<std::int8_t> : scan_band<std::uint8_t>;
    case 2:
      return is_signed ? scan_band<std::int16_t> : scan_band<std::uint16_t>;
    case 4:
      return is_signed ? scan_band<std::int32_t> : scan_band<std::uint32_t>;
    default:
      return is_signed ? scan_band<std::int64_t> : scan_band<std::uint64_t>;
  }
}

// Counts and fit of one object alone, on its own box: from its mask when it has one, otherwise
// from the labels in its box.
void measure_object(const array_view& labels, const measure_settings& settings,
                    const measure_control& control, const std::uint8_t* mask,
                    labelled_object& object) {
  array_view box = labels;
  box.data += static_cast<std::ptrdiff_t>(object.row0) * labels.row_stride +
              static_cast<std::ptrdiff_t>(object.column0) * labels.column_stride;
  box.width = object.column1 - object.column0;
  box.height = object.row1 - object.row0;
  array_mask shape = {box, true, object.label};
  if (mask != nullptr)
    shape = {{mask, box.width, box.height, static_cast<std::ptrdiff_t>(box.width), 1, 1}, false, 0};
  array_counts counts = count_array_levels(shape, settings.edge, true, control);
  if (counts.cancelled) {
    fail_measurement(object.result, error_kind::cancelled, error_cancelled);
    return;
  }
  object.result.width = static_cast<std::int32_t>(box.width);
  object.result.height = static_cast<std::int32_t>(box.height);
  object.result.counts = std::move(counts.counts);
  complete_measurement(object.result, settings);
}

// Where each label's object lies in the list: a table indexed by the label when the labels are
// dense enough, a hash map otherwise.
class object_index {
 public:
  explicit object_index(const std::vector<labelled_object>& objects) {
    const std::uint64_t largest = objects.empty() ? 0 : objects.back().label;
    if (largest < (std::uint64_t{1} << 26) && largest <= 8 * objects.size() + 65536) {
      table_.assign(static_cast<std::size_t>(largest) + 1, 0);
      for (std::size_t i = 0; i < objects.size(); ++i)
        table_[static_cast<std::size_t>(objects[i].label)] = i;
    } else {
      for (std::size_t i = 0; i < objects.size(); ++i) map_.emplace(objects[i].label, i);
    }
  }
  std::size_t find(std::uint64_t label) const {
    return table_.empty() ? map_.find(label)->second : table_[static_cast<std::size_t>(label)];
  }

 private:
  std::vector<std::size_t> table_;
  std::unordered_map<std::uint64_t, std::size_t> map_;
};

// Rows first .. last - 1 of the labels written into the objects' masks, a run of one label at
// a time. Every label there has its object; bands write rows of their own, so they run at once.
template <class T>
void fill_band(const array_view& labels, std::int64_t first, std::int64_t last,
               const object_index& index, const std::vector<labelled_object>& objects,
               std::uint8_t* const* masks) {
  const std::ptrdiff_t step = labels.column_stride;
  for (std::int64_t y = first; y < last; ++y) {
    const std::uint8_t* row = labels.data + static_cast<std::ptrdiff_t>(y) * labels.row_stride;
    T last_label = 0;
    std::size_t at = 0;
    for (std::int64_t x = run_end<T>(row, step, 0, labels.width, 0); x < labels.width;
         x = run_end<T>(row, step, x, labels.width, 0)) {
      const T label = element<T>(row, step, x);
      const std::int64_t end = run_end<T>(row, step, x + 1, labels.width, label);
      if (label != last_label) {
        at = index.find(static_cast<std::uint64_t>(label));
        last_label = label;
      }
      if (masks[at] != nullptr) {
        const labelled_object& o = objects[at];
        const std::int64_t width = o.column1 - o.column0;
        std::memset(masks[at] + (y - o.row0) * width + (x - o.column0), 1,
                    static_cast<std::size_t>(end - x));
      }
      x = end;
    }
  }
}

using band_filler = void (*)(const array_view&, std::int64_t, std::int64_t, const object_index&,
                             const std::vector<labelled_object>&, std::uint8_t* const*);

band_filler filler_for(std::int32_t item_size, bool is_signed) {
  switch (item_size) {
    case 1:
      return is_signed ? fill_band<std::int8_t> : fill_band<std::uint8_t>;
    case 2:
      return is_signed ? fill_band<std::int16_t> : fill_band<std::uint16_t>;
    case 4:
      return is_signed ? fill_band<std::int32_t> : fill_band<std::uint32_t>;
    default:
      return is_signed ? fill_band<std::int64_t> : fill_band<std::uint64_t>;
  }
}

struct free_deleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

std::string too_large(std::int64_t width, std::int64_t height) {
  char text[120];
  std::snprintf(text, sizeof text, "array too large: %lld x %lld", static_cast<long long>(height),
                static_cast<long long>(width));
  return text;
}

constexpr std::int64_t largest_side = std::numeric_limits<std::int32_t>::max();

}  // namespace

measurement measure_array(const array_mask& mask, const measure_settings& settings,
                          const measure_control& control, bool* many_values) {
  measurement result;
  try {
    if (const std::string problem = check_settings(settings); !problem.empty()) {
      fail_measurement(result, error_kind::bad_settings, problem);
      return result;
    }
    array_view view = mask.array;
    if (view.data == nullptr || view.width <= 0 || view.height <= 0) {
      fail_measurement(result, error_kind::no_picture, "no mask: an empty array");
      return result;
    }
    // As pictures are: the pyramid of a larger mask would not fit in memory anyway.
    if (view.width > max_picture_side || view.height > max_picture_side) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "mask too large (%lld x %lld): at most %d pixels wide and high can be measured",
                    static_cast<long long>(view.height), static_cast<long long>(view.width),
                    max_picture_side);
      fail_measurement(result, error_kind::too_large, text);
      return result;
    }
    // Inside the limit above, the array's sides are those of a picture.
    const measured_rectangle rectangle = resolve_crop(
        settings, static_cast<std::int32_t>(view.width), static_cast<std::int32_t>(view.height));
    if (!rectangle.error.empty()) {
      fail_measurement(result, error_kind::crop_outside, rectangle.error);
      return result;
    }
    view.data += rectangle.y * view.row_stride + rectangle.x * view.column_stride;
    view.width = rectangle.width;
    view.height = rectangle.height;
    const array_mask measured = {view, mask.match_label, mask.label};
    measure_settings rest = settings;
    rest.crop = false;

    if (settings.grids > 1) {
      // The shifted grids are counted on the levels themselves: the core's mask path makes them.
      std::unique_ptr<image, image_deleter> copy(try_alloc_image(
          static_cast<std::int32_t>(view.width), static_cast<std::int32_t>(view.height), 1, false));
      if (!copy) {
        fail_measurement(result, error_kind::out_of_memory, out_of_memory);
        return result;
      }
      array_values values;
      write_array_mask(measured, copy.get(), many_values != nullptr ? &values : nullptr);
      if (many_values != nullptr) *many_values = has_many_values(measured.array, values);
      if (control.cancelled()) {
        fail_measurement(result, error_kind::cancelled, error_cancelled);
        return result;
      }
      return measure_mask(copy.get(), rest, control);
    }

    array_values values;
    const array_counts counts = count_array_levels(measured, settings.edge, false, control,
                                                   many_values != nullptr ? &values : nullptr);
    if (counts.cancelled) {
      fail_measurement(result, error_kind::cancelled, error_cancelled);
      return result;
    }
    if (many_values != nullptr) *many_values = has_many_values(measured.array, values);
    result.width = static_cast<std::int32_t>(view.width);
    result.height = static_cast<std::int32_t>(view.height);
    result.counts = counts.counts;
    // The outline filter sees nothing beyond the array: a shape cut by its border has no
    // outline along it.
    if (settings.edge && counts.shape_on_border) result.warnings.push_back(warning_edge_border);
    complete_measurement(result, rest);
    if (result.error.empty()) tell_progress(control, 1);
  } catch (const std::bad_alloc&) {
    result = measurement{};
    fail_measurement(result, error_kind::out_of_memory, out_of_memory);
  }
  return result;
}

labels_measurement measure_labels(const array_view& labels, bool is_signed,
                                  const measure_settings& settings, unsigned threads,
                                  const measure_control& control) {
  labels_measurement result;
  try {
    if (const std::string problem = check_settings(settings); !problem.empty()) {
      fail_measurement(result, error_kind::bad_settings, problem);
      return result;
    }
    if (labels.data == nullptr || labels.width <= 0 || labels.height <= 0) {
      fail_measurement(result, error_kind::no_picture, "no labels: an empty array");
      return result;
    }
    if (labels.width > largest_side || labels.height > largest_side) {
      fail_measurement(result, error_kind::too_large, too_large(labels.width, labels.height));
      return result;
    }

    // One pass over the array, in bands of rows, each band with boxes of its own.
    const std::int64_t rows_per_band = 64;
    const auto bands =
        static_cast<std::size_t>((labels.height + rows_per_band - 1) / rows_per_band);
    std::vector<band_boxes> found(bands);
    const band_scanner scan = scanner_for(labels.item_size, is_signed);
    auto band_rows = [&](std::size_t band) {
      const std::int64_t first = static_cast<std::int64_t>(band) * rows_per_band;
      return std::pair(first, std::min(labels.height, first + rows_per_band));
    };
    // Progress: the scan, the masks' filling and the objects' counts in turn, a few million
    // pixels at a time.
    const std::int64_t bands_per_step = std::max<std::int64_t>(
        1, (std::int64_t{1} << 22) / (rows_per_band * std::max<std::int64_t>(labels.width, 1)));
    const measure_control scan_step = step_of(control, 0, 0.2);
    progress_count scanned(scan_step, static_cast<std::int64_t>(bands), bands_per_step);
    run_tasks(bands, threads, [&](std::size_t band) {
      if (control.cancelled()) return;
      const auto [first, last] = band_rows(band);
      scan(labels, first, last, found[band]);
      scanned.add(1);
    });
    if (control.cancelled()) {
      fail_measurement(result, error_kind::cancelled, error_cancelled);
      return result;
    }
    for (const band_boxes& band : found)
      if (band.negative) {
        char text[160];
        std::snprintf(text, sizeof text, "negative label %lld at row %lld, column %lld",
                      static_cast<long long>(band.negative_value),
                      static_cast<long long>(band.negative_row),
                      static_cast<long long>(band.negative_column));
        fail_measurement(result, error_kind::bad_labels, text);
        return result;
      }

    // Bands in order: a label's first band gives its first row, its last band its last row.
    std::unordered_map<std::uint64_t, std::size_t> index;
    for (band_boxes& band : found) {
      for (labelled_object& object : band.objects) {
        const auto [at, added] = index.try_emplace(object.label, result.objects.size());
        if (added) {
          result.objects.push_back(std::move(object));
          continue;
        }
        labelled_object& known = result.objects[at->second];
        known.column0 = std::min(known.column0, object.column0);
        known.column1 = std::max(known.column1, object.column1);
        known.row1 = object.row1;
      }
      band.objects = {};
    }
    std::sort(result.objects.begin(), result.objects.end(),
              [](const labelled_object& a, const labelled_object& b) { return a.label < b.label; });

    // The largest boxes first, so that no thread is left with a big one at the end.
    std::vector<std::size_t> order(result.objects.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto area = [&](std::size_t i) {
      const labelled_object& o = result.objects[i];
      return (o.row1 - o.row0) * (o.column1 - o.column0);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return area(a) > area(b); });

    // Each object's mask, its box's bytes, filled in a second pass over the array. Boxes may
    // overlap, so their sum is bounded: the smallest boxes get masks while it allows, and the
    // rest are read from the labels in their box.
    const std::int64_t mask_budget =
        std::clamp<std::int64_t>(labels.width * labels.height, 1 << 24, 1 << 28);
    std::vector<std::uint8_t*> masks(result.objects.size(), nullptr);
    std::int64_t mask_bytes = 0;
    std::size_t with_mask = order.size();
    while (with_mask > 0 && mask_bytes + area(order[with_mask - 1]) <= mask_budget)
      mask_bytes += area(order[--with_mask]);
    const std::unique_ptr<std::uint8_t, free_deleter> block(
        static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(mask_bytes) + 1, 1)));
    if (!block) throw std::bad_alloc();
    std::uint8_t* next_mask = block.get();
    for (std::size_t i = with_mask; i < order.size(); ++i) {
      masks[order[i]] = next_mask;
      next_mask += area(order[i]);
    }
    if (with_mask < order.size()) {
      const object_index where(result.objects);
      const band_filler fill = filler_for(labels.item_size, is_signed);
      const measure_control fill_step = step_of(control, 0.2, 0.4);
      progress_count filled(fill_step, static_cast<std::int64_t>(bands), bands_per_step);
      run_tasks(bands, threads, [&](std::size_t band) {
        if (control.cancelled()) return;
        const auto [first, last] = band_rows(band);
        filled.add(1);
        if (!found[band].kept_runs) {
          fill(labels, first, last, where, result.objects, masks.data());
          return;
        }
        std::uint64_t last_label = 0;
        std::size_t at = 0;
        for (const label_run& run : found[band].runs) {
          if (run.label != last_label) at = where.find(run.label);
          last_label = run.label;
          if (masks[at] == nullptr) continue;
          const labelled_object& o = result.objects[at];
          const std::int64_t width = o.column1 - o.column0;
          std::memset(masks[at] + (run.row - o.row0) * width + (run.x0 - o.column0), 1,
                      static_cast<std::size_t>(run.end - run.x0));
        }
        found[band].runs = {};
      });
    }

    std::int64_t total_area = 0;
    for (std::size_t i : order) total_area += area(i);
    const measure_control count_step = step_of(control, 0.4, 1);
    progress_count counted(count_step, total_area, std::int64_t{1} << 22);
    const measure_control object_control = cancel_only(control);
    run_tasks(order.size(), threads, [&](std::size_t i) {
      if (control.cancelled()) return;
      const std::size_t at = order[i];
      measure_object(labels, settings, object_control, masks[at], result.objects[at]);
      counted.add(area(at));
    });
    if (control.cancelled()) {
      result = labels_measurement{};
      fail_measurement(result, error_kind::cancelled, error_cancelled);
    } else {
      tell_progress(control, 1);
    }
  } catch (const std::bad_alloc&) {
    result = labels_measurement{};
    fail_measurement(result, error_kind::out_of_memory, out_of_memory);
  }
  return result;
}
