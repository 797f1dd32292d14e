// Box counts straight from an array: its rows are read once, two at a time, and each level is
// made row by row, so neither the padded square nor any whole level ever exists.
#include "core/array_counts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/progress.h"

namespace {

using bytes = std::unique_ptr<std::uint8_t[]>;

bytes new_bytes(std::size_t size) {
  return bytes(new std::uint8_t[size == 0 ? 1 : size]);
}

// Rows are turned into bytes 1 (shape) and 0 before anything else looks at them; a row is small
// enough to stay in the cache while it is reduced. With `seen`, the values are noted too.
using row_reader = void (*)(const array_mask& mask, const std::uint8_t* row, std::uint8_t* out,
                            array_values* seen);

// A contiguous row lets the compiler see a fixed step and vectorise the loop.
template <class T, bool contiguous, bool noting>
void read_row(const array_mask& mask, const std::uint8_t* row, std::uint8_t* out,
              array_values* seen) {
  const auto width = static_cast<std::size_t>(mask.array.width);
  const std::ptrdiff_t step =
      contiguous ? static_cast<std::ptrdiff_t>(sizeof(T)) : mask.array.column_stride;
  const T label = static_cast<T>(mask.label);
  if (mask.match_label) {
    for (std::size_t x = 0; x < width; ++x) {
      T value;
      std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * step, sizeof(T));
      out[x] = value == label;
    }
    return;
  }
  T low = static_cast<T>(~T{0}), high = 0;
  unsigned zero = 0;
  for (std::size_t x = 0; x < width; ++x) {
    T value;
    std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * step, sizeof(T));
    out[x] = value != 0;
    if constexpr (noting) {
      // 0 never lowers the smallest non-zero value.
      low = std::min<T>(low, static_cast<T>(value - 1));
      high = std::max(high, value);
      zero |= value == 0;
    }
  }
  if constexpr (noting) {
    // low holds the smallest value minus 1, wrapped round to the largest for 0.
    if (high != 0) {
      seen->nonzero_low = std::min<std::uint64_t>(seen->nonzero_low, std::uint64_t{low} + 1);
      seen->nonzero_high = std::max<std::uint64_t>(seen->nonzero_high, high);
    }
    seen->zero = seen->zero || zero != 0;
  }
}

template <class T>
row_reader reader_for(const array_view& array, bool noting) {
  const bool contiguous = array.column_stride == static_cast<std::ptrdiff_t>(sizeof(T));
  if (noting) return contiguous ? read_row<T, true, true> : read_row<T, false, true>;
  return contiguous ? read_row<T, true, false> : read_row<T, false, false>;
}

row_reader choose_reader(const array_view& array, bool noting) {
  switch (array.item_size) {
    case 1:
      return reader_for<std::uint8_t>(array, noting);
    case 2:
      return reader_for<std::uint16_t>(array, noting);
    case 4:
      return reader_for<std::uint32_t>(array, noting);
    default:
      return reader_for<std::uint64_t>(array, noting);
  }
}

std::int64_t count_ones(const std::uint8_t* values, std::size_t size) {
  // Per block in 32 bits, which the compiler vectorises well; a block cannot overflow them.
  std::int64_t total = 0;
  constexpr std::size_t block = std::size_t{1} << 24;
  for (std::size_t first = 0; first < size; first += block) {
    const std::size_t last = size - first < block ? size : first + block;
    std::uint32_t count = 0;
    for (std::size_t i = first; i < last; ++i) count += values[i];
    total += count;
  }
  return total;
}

// One row of the next level from two rows of this one; an odd last column stands alone, and an
// odd last row is passed as both rows.
void reduce_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width,
                 std::uint8_t* out) {
  const std::size_t pairs = width / 2;
  for (std::size_t i = 0; i < pairs; ++i)
    out[i] = top[2 * i] | top[2 * i + 1] | bottom[2 * i] | bottom[2 * i + 1];
  if (width % 2 != 0) out[pairs] = top[width - 1] | bottom[width - 1];
}

// Two rows of bytes, any non-zero one shape, to one row of the next level; returns how many of
// them are shape. The plain form of the common case (a bool or uint8 mask, rows contiguous)
// lets the compiler vectorise one pass over the input instead of three.
std::int64_t count_and_reduce_bytes(const std::uint8_t* top, const std::uint8_t* bottom,
                                    std::size_t width, std::uint8_t* out) {
  const std::size_t pairs = width / 2;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const unsigned a = top[2 * i] != 0, b = top[2 * i + 1] != 0;
    const unsigned c = bottom[2 * i] != 0, d = bottom[2 * i + 1] != 0;
    count += a + b + c + d;
    out[i] = static_cast<std::uint8_t>(a | b | c | d);
  }
  std::int64_t total = count;
  if (width % 2 != 0) {
    const unsigned a = top[width - 1] != 0, c = bottom[width - 1] != 0;
    total += a + c;
    out[pairs] = static_cast<std::uint8_t>(a | c);
  }
  return total;
}

// The outline rule of edge_image on 1/0 bytes: a shape pixel stays when a neighbour is not
// shape. `outside` stands for the missing neighbours of the first and last pixel.
void edge_row(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
              std::size_t width, std::uint8_t outside, std::uint8_t* out) {
  auto keep = [](unsigned self, unsigned neighbours_all_shape) -> std::uint8_t {
    return static_cast<std::uint8_t>(self & (1U ^ neighbours_all_shape));
  };
  if (width == 1) {
    out[0] = keep(row[0], above[0] & below[0] & outside);
    return;
  }
  out[0] = keep(row[0], above[0] & below[0] & outside & row[1]);
  for (std::size_t x = 1; x + 1 < width; ++x)
    out[x] = keep(row[x], above[x] & below[x] & row[x - 1] & row[x + 1]);
  const std::size_t last = width - 1;
  out[last] = keep(row[last], above[last] & below[last] & row[last - 1] & outside);
}

// Levels 1 .. top made row by row as the rows of level 0 arrive: each level keeps two rows,
// the second waiting for its pair, so no level is ever held whole and all stay in the cache.
struct level_stream {
  static constexpr std::size_t most_levels = 64;
  std::size_t levels = 0;
  std::array<std::size_t, most_levels> widths{};
  std::array<std::uint8_t*, most_levels> rows{};  // two rows per level, in one block
  std::array<bool, most_levels> waiting{};
  std::vector<std::int64_t>* counts = nullptr;
  bytes block;

  level_stream(std::size_t width, std::size_t top, std::vector<std::int64_t>* level_counts)
      : levels(top + 1), counts(level_counts) {
    std::size_t total = 0;
    for (std::size_t k = 0; k < levels; ++k, width = (width + 1) / 2) {
      widths[k] = width;
      if (k > 0) total += 2 * width;
    }
    block = new_bytes(total);
    std::uint8_t* at = block.get();
    for (std::size_t k = 1; k < levels; ++k) {
      rows[k] = at;
      at += 2 * widths[k];
    }
  }
  std::size_t top() const { return levels - 1; }

  // Where the next row of level k (k >= 1) is to be written.
  std::uint8_t* next_row(std::size_t k) { return rows[k] + (waiting[k] ? widths[k] : 0); }

  // The row just written at next_row(k) is complete.
  void arrive(std::size_t k) {
    (*counts)[k] += count_ones(next_row(k), widths[k]);
    if (k == top()) return;
    if (!waiting[k]) {
      waiting[k] = true;
      return;
    }
    waiting[k] = false;
    const std::uint8_t* first = rows[k];
    reduce_rows(first, first + widths[k], widths[k], next_row(k + 1));
    arrive(k + 1);
  }

  // After the last row of level 0: a row still waiting at the bottom of a level of odd height
  // stands alone, from the finest level up.
  void finish() {
    for (std::size_t k = 1; k < top(); ++k) {
      if (!waiting[k]) continue;
      waiting[k] = false;
      const std::uint8_t* alone = rows[k];
      reduce_rows(alone, alone, widths[k], next_row(k + 1));
      arrive(k + 1);
    }
  }
};

}  // namespace

array_counts count_array_levels(const array_mask& mask, bool edge, bool background_around,
                                const measure_control& control, array_values* values) {
  const array_view& array = mask.array;
  array_counts result;
  if (array.width <= 0 || array.height <= 0) return result;
  const auto width = static_cast<std::size_t>(array.width);
  const auto height = static_cast<std::size_t>(array.height);

  // The padded side is the smallest power of two not below either side: levels 0 .. top.
  std::size_t side = 1;
  std::size_t top = 0;
  while (side < width || side < height) {
    side *= 2;
    ++top;
  }
  result.counts.assign(top + 1, 0);

  const row_reader read = choose_reader(array, values != nullptr);
  // The cancel flag is looked at once per this many rows, a few million elements.
  const std::size_t rows_per_check = std::max<std::size_t>(1, (std::size_t{1} << 22) / width);
  auto stopped = [&](std::size_t y) {
    if (y % rows_per_check != 0) return false;
    tell_progress(control, static_cast<double>(y) / static_cast<double>(height));
    if (!control.cancelled()) return false;
    result.cancelled = true;
    return true;
  };
  auto row_of = [&](std::size_t y) {
    return array.data + static_cast<std::ptrdiff_t>(y) * array.row_stride;
  };

  // Level 1 is made from pairs of rows of level 0; the stream makes the others.
  level_stream levels(width, top, &result.counts);
  auto level1_done = [&] {
    if (top > 0) levels.arrive(1);
  };
  std::vector<std::uint8_t> unused_row;
  auto level1_row = [&]() -> std::uint8_t* {
    if (top > 0) return levels.next_row(1);
    unused_row.resize((width + 1) / 2);  // a single pixel has no level 1
    return unused_row.data();
  };
  bytes rows = new_bytes(5 * width);
  std::uint8_t* shape_rows[3] = {rows.get(), rows.get() + width, rows.get() + 2 * width};
  std::uint8_t* edge_rows[2] = {rows.get() + 3 * width, rows.get() + 4 * width};

  std::int64_t count0 = 0;
  bool on_border = false;
  auto note_border = [&](std::size_t y, const std::uint8_t* row) {
    if (y == 0 || y + 1 == height) {
      on_border = on_border || count_ones(row, width) != 0;
    } else {
      on_border = on_border || row[0] != 0 || row[width - 1] != 0;
    }
  };

  const bool plain_bytes =
      array.item_size == 1 && array.column_stride == 1 && !mask.match_label && values == nullptr;
  if (!edge && plain_bytes) {
    for (std::size_t y = 0; y < height; y += 2) {
      if (stopped(y)) return result;
      const std::uint8_t* upper = row_of(y);
      const std::uint8_t* lower = upper;
      note_border(y, upper);
      if (y + 1 < height) {
        lower = row_of(y + 1);
        note_border(y + 1, lower);
      }
      // A lone last row is passed as both rows, so it is counted twice.
      const std::int64_t counted = count_and_reduce_bytes(upper, lower, width, level1_row());
      count0 += lower == upper ? counted / 2 : counted;
      level1_done();
    }
  } else if (!edge) {
    for (std::size_t y = 0; y < height; y += 2) {
      std::uint8_t* upper = shape_rows[0];
      std::uint8_t* lower = shape_rows[1];
      if (stopped(y)) return result;
      read(mask, row_of(y), upper, values);
      note_border(y, upper);
      count0 += count_ones(upper, width);
      if (y + 1 < height) {
        read(mask, row_of(y + 1), lower, values);
        note_border(y + 1, lower);
        count0 += count_ones(lower, width);
      } else {
        lower = upper;
      }
      reduce_rows(upper, lower, width, level1_row());
      level1_done();
    }
  } else {
    // Outside the array lies background (0) with a margin, otherwise what counts as shape (1).
    const std::uint8_t outside_value = background_around ? 0 : 1;
    const std::vector<std::uint8_t> outside_row(width, outside_value);
    const std::uint8_t* outside = outside_row.data();
    const std::uint8_t* above = outside;
    const std::uint8_t* current = shape_rows[0];
    read(mask, row_of(0), shape_rows[0], values);
    note_border(0, current);
    for (std::size_t y = 0; y < height; ++y) {
      if (stopped(y)) return result;
      const std::uint8_t* below = outside;
      if (y + 1 < height) {
        std::uint8_t* next = shape_rows[0];
        for (std::uint8_t* candidate : shape_rows)
          if (candidate != above && candidate != current) next = candidate;
        read(mask, row_of(y + 1), next, values);
        note_border(y + 1, next);
        below = next;
      }
      std::uint8_t* out = edge_rows[y % 2];
      edge_row(above, current, below, width, outside_value, out);
      count0 += count_ones(out, width);
      if (y % 2 == 1 || y + 1 == height) {
        const std::uint8_t* upper = edge_rows[0];
        reduce_rows(upper, out, width, level1_row());
        level1_done();
      }
      above = current;
      current = below;
    }
  }
  result.counts[0] = count0;
  result.shape_on_border = on_border;
  levels.finish();
  return result;
}

void write_array_mask(const array_mask& mask, image* out, array_values* values) {
  const row_reader read = choose_reader(mask.array, values != nullptr);
  const auto width = static_cast<std::size_t>(out->width);
  for (std::int32_t y = 0; y < out->height; ++y) {
    std::uint8_t* row = out->data + static_cast<std::size_t>(y) * width;
    read(mask, mask.array.data + static_cast<std::ptrdiff_t>(y) * mask.array.row_stride, row,
         values);
    for (std::size_t x = 0; x < width; ++x) row[x] = row[x] != 0 ? 0 : 255;
  }
}

namespace {

template <class T>
bool any_between(const array_view& array, std::uint64_t low, std::uint64_t high) {
  for (std::int64_t y = 0; y < array.height; ++y) {
    const std::uint8_t* row = array.data + static_cast<std::ptrdiff_t>(y) * array.row_stride;
    for (std::int64_t x = 0; x < array.width; ++x) {
      T value;
      std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * array.column_stride, sizeof(T));
      if (value > low && value < high) return true;
    }
  }
  return false;
}

}  // namespace

bool has_many_values(const array_view& array, const array_values& values) {
  if (values.nonzero_high == 0 || values.nonzero_low == values.nonzero_high) return false;
  if (values.zero) return true;
  const std::uint64_t low = values.nonzero_low, high = values.nonzero_high;
  switch (array.item_size) {
    case 1:
      return any_between<std::uint8_t>(array, low, high);
    case 2:
      return any_between<std::uint16_t>(array, low, high);
    case 4:
      return any_between<std::uint32_t>(array, low, high);
    default:
      return any_between<std::uint64_t>(array, low, high);
  }
}
