// Masks and label images measured in place: counts made while reducing, then the core's fit.
#include "core/measure_array.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/grids.h"
#include "core/png.h"
#include "core/progress.h"
#include "core/pyramid.h"
#include "core/run_tasks.h"

void fail_measurement(labels_measurement& result, error_kind kind, std::string text) {
  result.kind = kind;
  result.error = std::move(text);
}

namespace {

constexpr const char* out_of_memory = "out of memory";

template <class T>
T element(const std::uint8_t* row, std::ptrdiff_t column_stride, std::int64_t x) {
  T value;
  std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * column_stride, sizeof(T));
  return value;
}

// The first column from x on whose element is not `value`. Contiguous rows are compared 16
// bytes at a time: most of a label image is long runs of 0 and of one label.
template <class T>
std::int64_t run_end(const std::uint8_t* row, std::ptrdiff_t step, std::int64_t x,
                     std::int64_t width, T value) {
  if (step == static_cast<std::ptrdiff_t>(sizeof(T))) {
    // The value repeated across a word; an element differs where any of its bytes does.
    std::uint64_t repeated = 0;
    using bits = std::make_unsigned_t<T>;
    for (std::size_t i = 0; i < 8 / sizeof(T); ++i)
      repeated = repeated << (8 * sizeof(T) % 64) | static_cast<bits>(value);
#if defined(__SSE2__)
    constexpr std::int64_t block = 16 / static_cast<std::int64_t>(sizeof(T));
    const __m128i pattern = _mm_set1_epi64x(static_cast<long long>(repeated));
    for (; x + block <= width; x += block) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * step));
      const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)));
      if (equal != 0xffffU)
        return x + std::countr_zero(~equal) / static_cast<std::int64_t>(sizeof(T));
    }
#else
    // 64 bytes at a time as eight words, which the compiler vectorises.
    constexpr std::int64_t block = 64 / static_cast<std::int64_t>(sizeof(T));
    for (; x + block <= width; x += block) {
      std::uint64_t words[8];
      std::memcpy(words, row + x * step, sizeof words);
      std::uint64_t differ = 0;
      for (std::uint64_t word : words) differ |= word ^ repeated;
      if (differ != 0) break;
    }
#endif
  }
  while (x < width && element<T>(row, step, x) == value) ++x;
  return x;
}

// A run of one label in a row: columns x0 .. end - 1.
struct label_run {
  std::uint32_t row;
  std::int32_t x0;
  std::int32_t end;
};

// A run as a band finds it, with the place of its label in the band's list.
struct band_run {
  std::uint32_t slot;
  label_run run;
};

// A band's labels and where their objects lie in its list: open addressing over a power-of-two
// table, 0 (never a stored label) marking a free place. A band holds a few hundred labels, met
// once per run, so this lookup is much of the first pass.
class slot_table {
 public:
  slot_table() : keys_(64, 0), slots_(64, 0) {}

  // The slot of `label`, or `fresh` stored as its slot when it is new (then `added`).
  std::uint32_t find_or_add(std::uint64_t label, std::uint32_t fresh, bool& added) {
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
    std::vector<std::uint32_t> slots(2 * keys_.size(), 0);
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
  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;
};

// What the first pass finds in one band of rows.
struct band_boxes {
  std::vector<label_box> boxes;  // in order of first appearance: the band's slots
  // The band's runs by slot, each slot's in the order of its rows: slot s's are
  // runs[run_first[s] .. run_first[s + 1]). They let the masks be filled without reading the
  // labels again; dropped (kept_runs false) when there are so many that reading again costs
  // less memory.
  std::vector<label_run> runs;
  std::vector<std::uint32_t> run_first;
  bool kept_runs = true;
  bool negative = false;  // the first negative label, if any, and where
  std::int64_t negative_row = 0;
  std::int64_t negative_column = 0;
  std::int64_t negative_value = 0;
};

// The runs of a band as they were met, put in order of their slots (a counting sort).
void sort_runs(const std::vector<band_run>& met, band_boxes& band) {
  band.run_first.assign(band.boxes.size() + 1, 0);
  for (const band_run& run : met) ++band.run_first[run.slot + 1];
  for (std::size_t s = 1; s < band.run_first.size(); ++s)
    band.run_first[s] += band.run_first[s - 1];
  std::vector<std::uint32_t> next(band.run_first.begin(), band.run_first.end() - 1);
  band.runs.resize(met.size());
  for (const band_run& run : met) band.runs[next[run.slot]++] = run.run;
}

// The boxes and runs of the labels in rows first .. last - 1. A row is taken a run of equal
// labels at a time, so a box is looked up once per run, not per pixel. The runs are noted in
// `met`, a thread's own list kept from band to band, and the band is filled in a record of its
// own, moved out at the end: bands side by side in one list would share cache lines.
template <class T>
void scan_band(const array_view& labels, std::int64_t first, std::int64_t last,
               std::vector<band_run>& met, band_boxes& into) {
  band_boxes out;
  slot_table slots;
  met.clear();
  const std::int64_t most_runs = (last - first) * labels.width / 16 + 1024;
  const std::ptrdiff_t step = labels.column_stride;
  for (std::int64_t y = first; y < last; ++y) {
    const std::uint8_t* row = labels.data + static_cast<std::ptrdiff_t>(y) * labels.row_stride;
    T last_label = 0;
    std::uint32_t slot = 0;
    for (std::int64_t x = run_end<T>(row, step, 0, labels.width, 0); x < labels.width;
         x = run_end<T>(row, step, x, labels.width, 0)) {
      const T label = element<T>(row, step, x);
      if constexpr (std::is_signed_v<T>) {
        if (label < 0) {
          out.negative = true;
          out.negative_row = y;
          out.negative_column = x;
          out.negative_value = label;
          into = std::move(out);
          return;
        }
      }
      const std::int64_t end = run_end<T>(row, step, x + 1, labels.width, label);
      if (label != last_label) {
        bool added = false;
        slot = slots.find_or_add(static_cast<std::uint64_t>(label),
                                 static_cast<std::uint32_t>(out.boxes.size()), added);
        if (added) out.boxes.push_back({static_cast<std::uint64_t>(label), y, x, y + 1, end});
        last_label = label;
      }
      if (out.kept_runs) {
        if (static_cast<std::int64_t>(met.size()) < most_runs) {
          met.push_back({slot,
                         {static_cast<std::uint32_t>(y), static_cast<std::int32_t>(x),
                          static_cast<std::int32_t>(end)}});
        } else {
          out.kept_runs = false;
        }
      }
      label_box& box = out.boxes[slot];
      box.column0 = std::min(box.column0, x);
      box.column1 = std::max(box.column1, end);
      box.row1 = y + 1;
      x = end;
    }
  }
  if (out.kept_runs) sort_runs(met, out);
  into = std::move(out);
}

using band_scanner = void (*)(const array_view&, std::int64_t, std::int64_t, std::vector<band_run>&,
                              band_boxes&);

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

// The rows of the labels in bands, each found on its own.
struct label_bands {
  static constexpr std::int64_t rows = 64;
  std::int64_t height = 0;
  std::vector<band_boxes> found;

  std::size_t size() const { return found.size(); }
  std::int64_t first_row(std::size_t band) const { return static_cast<std::int64_t>(band) * rows; }
  std::int64_t end_row(std::size_t band) const { return std::min(height, first_row(band) + rows); }
};

// The first pass over the array: every band's boxes and runs, on up to `threads` threads.
label_bands scan_labels(const array_view& labels, bool is_signed, unsigned threads,
                        const measure_control& control) {
  label_bands bands;
  bands.height = labels.height;
  bands.found.resize(
      static_cast<std::size_t>((labels.height + label_bands::rows - 1) / label_bands::rows));
  const band_scanner scan = scanner_for(labels.item_size, is_signed);
  std::vector<own_state<std::vector<band_run>>> met(std::max(threads, 1U));
  // The scan is the first fifth of the call's progress, told every few million elements.
  const measure_control step = step_of(control, 0, 0.2);
  const std::int64_t bands_per_step = std::max<std::int64_t>(
      1, (std::int64_t{1} << 22) / (label_bands::rows * std::max<std::int64_t>(labels.width, 1)));
  progress_count scanned(step, static_cast<std::int64_t>(bands.size()), bands_per_step);
  run_tasks(bands.size(), threads, [&](std::size_t band, std::size_t worker) {
    if (control.cancelled()) return;
    scan(labels, bands.first_row(band), bands.end_row(band), met[worker].value, bands.found[band]);
    scanned.add(1);
  });
  return bands;
}

// The first negative label in the array's order, as an error; empty when there is none.
std::string negative_label(const label_bands& bands) {
  for (const band_boxes& band : bands.found)
    if (band.negative) {
      char text[160];
      std::snprintf(text, sizeof text, "negative label %lld at row %lld, column %lld",
                    static_cast<long long>(band.negative_value),
                    static_cast<long long>(band.negative_row),
                    static_cast<long long>(band.negative_column));
      return text;
    }
  return {};
}

// Where each label's object lies in a list: a table indexed by the label when the labels are
// dense enough, a hash map otherwise.
class object_index {
 public:
  object_index(std::uint64_t largest, std::size_t labels) {
    if (largest < (std::uint64_t{1} << 26) && largest <= 8 * labels + 65536)
      table_.assign(static_cast<std::size_t>(largest) + 1, none);
    else
      map_.reserve(labels);
  }
  // The place of `label`, or `fresh` stored as its place when it is new (then `added`).
  std::uint32_t find_or_add(std::uint64_t label, std::uint32_t fresh, bool& added) {
    if (table_.empty()) {
      const auto [at, inserted] = map_.try_emplace(label, fresh);
      added = inserted;
      return at->second;
    }
    std::uint32_t& at = table_[static_cast<std::size_t>(label)];
    added = at == none;
    if (added) at = fresh;
    return at;
  }
  // The places stored, by label, when the index is a table: read off in its order, not sorted.
  bool places_by_label(std::vector<std::uint32_t>& places) const {
    if (table_.empty()) return false;
    places.clear();
    for (const std::uint32_t at : table_)
      if (at != none) places.push_back(at);
    return true;
  }

 private:
  static constexpr std::uint32_t none = ~std::uint32_t{0};
  std::vector<std::uint32_t> table_;
  std::unordered_map<std::uint64_t, std::uint32_t> map_;
};

// One object's part of a band: the band and the object's slot in it.
struct band_part {
  std::uint32_t band;
  std::uint32_t slot;
};

// Every object's box, by label, smallest first, and its parts in the bands, in their order:
// object i's are parts[part_first[i] .. part_first[i + 1]).
struct label_objects {
  std::vector<label_box> boxes;
  std::vector<band_part> parts;
  std::vector<std::size_t> part_first;
};

// The bands' boxes joined: bands in order, so a label's first band gives its first row and
// its last band its last row.
label_objects join_bands(const label_bands& bands) {
  std::size_t found = 0;
  std::uint64_t largest = 0;
  for (const band_boxes& band : bands.found) {
    found += band.boxes.size();
    for (const label_box& box : band.boxes) largest = std::max(largest, box.label);
  }
  object_index index(largest, found);
  std::vector<label_box> joined;
  std::vector<std::uint32_t> object_of(found);  // of each band's slots, bands in order
  std::vector<std::size_t> parts(found, 0);
  std::size_t at_part = 0;
  for (const band_boxes& band : bands.found)
    for (const label_box& box : band.boxes) {
      bool added = false;
      const std::uint32_t at =
          index.find_or_add(box.label, static_cast<std::uint32_t>(joined.size()), added);
      object_of[at_part++] = at;
      ++parts[at];
      if (added) {
        joined.push_back(box);
        continue;
      }
      label_box& known = joined[at];
      known.column0 = std::min(known.column0, box.column0);
      known.column1 = std::max(known.column1, box.column1);
      known.row1 = box.row1;
    }
  // By label (the table's order, or the places sorted with their labels beside them), then
  // every part renumbered.
  std::vector<std::uint32_t> by_label;
  by_label.reserve(joined.size());
  if (!index.places_by_label(by_label)) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i)
      sorted[i] = {joined[i].label, static_cast<std::uint32_t>(i)};
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [label, place] : sorted) by_label.push_back(place);
  }
  label_objects result;
  result.boxes.resize(joined.size());
  result.part_first.assign(joined.size() + 1, 0);
  std::vector<std::uint32_t> rank(by_label.size());
  for (std::size_t i = 0; i < by_label.size(); ++i) {
    const std::uint32_t place = by_label[i];
    rank[place] = static_cast<std::uint32_t>(i);
    result.boxes[i] = joined[place];
    result.part_first[i + 1] = result.part_first[i] + parts[place];
  }
  std::vector<std::size_t> next(result.part_first.begin(), result.part_first.end() - 1);
  result.parts.resize(found);
  at_part = 0;
  for (std::size_t b = 0; b < bands.size(); ++b)
    for (std::size_t slot = 0; slot < bands.found[b].boxes.size(); ++slot)
      result.parts[next[rank[object_of[at_part++]]]++] = {static_cast<std::uint32_t>(b),
                                                          static_cast<std::uint32_t>(slot)};
  return result;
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

// The largest mask of its box one thread fills from an object's runs; a larger object is read
// from the labels in its box instead, so that the masks stay small beside the array.
constexpr std::int64_t largest_mask = std::int64_t{1} << 22;

// Object i's mask filled from its runs in `mask`, a box's bytes; false, with nothing filled,
// when a band it lies in dropped its runs.
bool fill_mask(const label_bands& bands, const label_objects& found, std::size_t i,
               const labelled_object& object, std::uint8_t* mask) {
  const std::span<const band_part> parts(found.parts.data() + found.part_first[i],
                                         found.part_first[i + 1] - found.part_first[i]);
  for (const band_part& part : parts)
    if (!bands.found[part.band].kept_runs) return false;
  const std::int64_t width = object.column1 - object.column0;
  std::memset(mask, 0, static_cast<std::size_t>(width * (object.row1 - object.row0)));
  for (const band_part& part : parts) {
    const band_boxes& band = bands.found[part.band];
    for (std::uint32_t r = band.run_first[part.slot]; r < band.run_first[part.slot + 1]; ++r) {
      const label_run& run = band.runs[r];
      std::memset(mask + (run.row - object.row0) * width + (run.x0 - object.column0), 1,
                  static_cast<std::size_t>(run.end - run.x0));
    }
  }
  return true;
}

// Every object measured, the largest boxes first so that no thread is left with a big one at
// the end; each thread fills the masks of its objects in a buffer of its own.
void measure_objects(const array_view& labels, const measure_settings& settings, unsigned threads,
                     const measure_control& control, const label_bands& bands,
                     const label_objects& found, std::vector<labelled_object>& objects) {
  auto area = [&](std::size_t i) {
    const label_box& o = found.boxes[i];
    return (o.row1 - o.row0) * (o.column1 - o.column0);
  };
  // By the area's binary order of magnitude, largest first: near enough to sorted.
  auto rank = [&](std::size_t i) {
    return static_cast<std::size_t>(64 - std::bit_width(static_cast<std::uint64_t>(area(i))));
  };
  std::vector<std::size_t> order(objects.size());
  std::array<std::size_t, 65> starts{};
  for (std::size_t i = 0; i < order.size(); ++i) ++starts[rank(i) + 1];
  for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  for (std::size_t i = 0; i < order.size(); ++i) order[starts[rank(i)]++] = i;
  std::vector<own_state<std::vector<std::uint8_t>>> masks(std::max(threads, 1U));
  // The rest of the call's progress, by the objects' areas.
  std::int64_t total_area = 0;
  for (std::size_t i = 0; i < order.size(); ++i) total_area += area(i);
  const measure_control step = step_of(control, 0.2, 1);
  progress_count counted(step, total_area, std::int64_t{1} << 22);
  const measure_control object_control = cancel_only(control);
  run_tasks(order.size(), threads, [&](std::size_t n, std::size_t worker) {
    if (control.cancelled()) return;
    const std::size_t i = order[n];
    labelled_object& object = objects[i];
    static_cast<label_box&>(object) = found.boxes[i];
    std::vector<std::uint8_t>& mask = masks[worker].value;
    const std::int64_t size = area(i);
    if (size <= largest_mask && static_cast<std::int64_t>(mask.size()) < size)
      mask.resize(static_cast<std::size_t>(size));
    const bool filled = size <= largest_mask && fill_mask(bands, found, i, object, mask.data());
    measure_object(labels, settings, object_control, filled ? mask.data() : nullptr, object);
    counted.add(size);
  });
}

std::string too_large(std::int64_t width, std::int64_t height) {
  char text[120];
  std::snprintf(text, sizeof text, "array too large: %lld x %lld", static_cast<long long>(height),
                static_cast<long long>(width));
  return text;
}

constexpr std::int64_t largest_side = std::numeric_limits<std::int32_t>::max();

}  // namespace

measurement measure_array(const array_mask& mask, const measure_settings& settings,
                          const measure_control& control, bool* many_values, unsigned threads) {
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

    array_values values;
    array_counts counts;
    auto count_unshifted = [&] {
      counts = count_array_levels(measured, settings.edge, false, control,
                                  many_values != nullptr ? &values : nullptr);
    };
    std::vector<std::vector<std::int64_t>> positions;
    bool shifted = true;
    if (settings.grids > 1) {
      // The unshifted grid on one thread while the others count the shifted ones; a small mask
      // takes less time than starting them.
      const unsigned workers = view.width * view.height >= (1 << 20) ? threads : 1;
      run_tasks(2, workers, [&](std::size_t task, std::size_t) {
        if (task == 0) {
          count_unshifted();
          return;
        }
        shifted = count_array_shifted(measured, settings.edge, settings.grids, positions, control,
                                      std::max(workers, 2U) - 1);
      });
    } else {
      count_unshifted();
    }
    if (counts.cancelled || !shifted) {
      fail_measurement(result, error_kind::cancelled, error_cancelled);
      return result;
    }
    if (many_values != nullptr) *many_values = has_many_values(measured.array, values);
    result.width = static_cast<std::int32_t>(view.width);
    result.height = static_cast<std::int32_t>(view.height);
    result.counts = counts.counts;
    if (settings.grids > 1) fill_grid_positions(std::move(positions), rest, result);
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
    const label_bands bands = scan_labels(labels, is_signed, threads, control);
    if (!control.cancelled()) {
      if (const std::string negative = negative_label(bands); !negative.empty()) {
        fail_measurement(result, error_kind::bad_labels, negative);
        return result;
      }
      const label_objects found = join_bands(bands);
      result.objects.resize(found.boxes.size());
      measure_objects(labels, settings, threads, control, bands, found, result.objects);
    }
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
