// Box counts straight from an array: readers turn its rows into mask rows as they are read, once
// each, and feed the core's level stream, so neither the padded square nor any whole level ever
// exists.
#include "core/array_counts.h"

#include <algorithm>
#include <cstring>

#include "core/edge.h"
#include "core/progress.h"
#include "core/pyramid.h"

namespace {

// Rows become mask cells (shape 0, background 255) before anything else looks at them; a row is
// small enough to stay in the cache while it is reduced. With `seen`, the values are noted too.
using row_reader = void (*)(const array_mask& mask, const std::uint8_t* row, std::uint8_t* out,
                            array_values* seen);

// 0 for true, 255 for false, without a branch.
std::uint8_t cell_of(bool is_shape) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(is_shape) - 1U);
}

// A contiguous row lets the compiler see a fixed step and vectorise the loop.
// `out` never overlaps the array, which lets the compiler vectorise the loops.
template <class T, bool contiguous, bool noting>
void read_row(const array_mask& mask, const std::uint8_t* row, std::uint8_t* __restrict out,
              array_values* seen) {
  const auto width = static_cast<std::ptrdiff_t>(mask.array.width);
  const std::ptrdiff_t step =
      contiguous ? static_cast<std::ptrdiff_t>(sizeof(T)) : mask.array.column_stride;
  const T label = static_cast<T>(mask.label);
  if (mask.match_label) {
    for (std::ptrdiff_t x = 0; x < width; ++x) {
      T value;
      std::memcpy(&value, row + x * step, sizeof(T));
      out[x] = cell_of(value == label);
    }
    return;
  }
  T low = static_cast<T>(~T{0}), high = 0;
  unsigned zero = 0;
  for (std::ptrdiff_t x = 0; x < width; ++x) {
    T value;
    std::memcpy(&value, row + x * step, sizeof(T));
    out[x] = cell_of(value != 0);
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

// Two contiguous rows of bytes, any non-zero one shape, straight to one row of level 1; returns
// how many of them are shape. Reading and halving in one pass lets the compiler vectorise the
// common case (a bool or uint8 mask) over the input once instead of three times.
std::int64_t halve_byte_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width,
                             std::uint8_t* out) {
  const std::size_t pairs = width / 2;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const unsigned a = top[2 * i] != 0, b = top[2 * i + 1] != 0;
    const unsigned c = bottom[2 * i] != 0, d = bottom[2 * i + 1] != 0;
    count += a + b + c + d;
    out[i] = static_cast<std::uint8_t>((a | b | c | d) - 1U);
  }
  std::int64_t total = count;
  if (width % 2 != 0) {
    const unsigned a = top[width - 1] != 0, c = bottom[width - 1] != 0;
    total += a + c;
    out[pairs] = static_cast<std::uint8_t>((a | c) - 1U);
  }
  return total;
}

// What every reader of one array shares: its rows, the level stream they feed, the cancel
// flag looked at every few million elements, and whether a shape element lies on the border.
struct array_feed {
  const array_mask& mask;
  const measure_control& control;
  std::size_t width, height;
  std::size_t rows_per_check;
  level_stream levels;
  bool on_border = false;
  bool cancelled = false;

  array_feed(const array_mask& m, const measure_control& c)
      : mask(m),
        control(c),
        width(static_cast<std::size_t>(m.array.width)),
        height(static_cast<std::size_t>(m.array.height)),
        rows_per_check(std::max<std::size_t>(1, (std::size_t{1} << 22) / width)),
        levels(make_level_stream(width, height)) {}

  const std::uint8_t* row_of(std::size_t y) const {
    return mask.array.data + static_cast<std::ptrdiff_t>(y) * mask.array.row_stride;
  }
  bool stopped(std::size_t y) {
    if (y % rows_per_check != 0) return false;
    tell_progress(control, static_cast<double>(y) / static_cast<double>(height));
    if (!control.cancelled()) return false;
    cancelled = true;
    return true;
  }
  // Looks at row y of the mask (cells) for shape in the first or last row or column.
  void note_border(std::size_t y, const std::uint8_t* row) {
    if (on_border) return;
    if (y == 0 || y + 1 == height)
      on_border = count_shape_cells(row, static_cast<std::int64_t>(width)) != 0;
    else
      on_border = row[0] == shape || row[width - 1] == shape;
  }
  // Notes shape on the border of row y of plain bytes (any non-zero byte shape).
  void note_border_bytes(std::size_t y, const std::uint8_t* row) {
    if (on_border) return;
    if (y == 0 || y + 1 == height)
      on_border = std::any_of(row, row + width, [](std::uint8_t b) { return b != 0; });
    else
      on_border = row[0] != 0 || row[width - 1] != 0;
  }
};

// Contiguous bytes, halved as they are read: level 1 is the first level the stream sees.
void feed_plain_bytes(array_feed& feed) {
  for (std::size_t y = 0; y < feed.height; y += 2) {
    if (feed.stopped(y)) return;
    const std::uint8_t* upper = feed.row_of(y);
    const std::uint8_t* lower = upper;
    feed.note_border_bytes(y, upper);
    if (y + 1 < feed.height) {
      lower = feed.row_of(y + 1);
      feed.note_border_bytes(y + 1, lower);
    }
    // A lone last row is passed as both rows, so it is counted twice.
    const std::int64_t counted =
        halve_byte_rows(upper, lower, feed.width, stream_row(feed.levels, 1));
    feed.levels.counts[0] += lower == upper ? counted / 2 : counted;
    take_row(feed.levels, 1);
  }
}

// Any other array, each row read into level 0.
void feed_rows(array_feed& feed, row_reader read, array_values* values) {
  for (std::size_t y = 0; y < feed.height; ++y) {
    if (feed.stopped(y)) return;
    std::uint8_t* row = stream_row(feed.levels, 0);
    read(feed.mask, feed.row_of(y), row, values);
    feed.note_border(y, row);
    take_row(feed.levels, 0);
  }
}

// The outline of the array's rows into level 0, three rows of the mask kept to find it. Outside
// the array lies background with `background_around`, otherwise no neighbour.
void feed_outline(array_feed& feed, row_reader read, array_values* values, bool background_around) {
  const std::size_t width = feed.width;
  const std::uint8_t outside_value = background_around ? background : shape;
  const std::vector<std::uint8_t> outside(width, outside_value);
  std::vector<std::uint8_t> buffer(3 * width);
  std::uint8_t* rows[3] = {buffer.data(), buffer.data() + width, buffer.data() + 2 * width};
  const std::uint8_t* above = outside.data();
  const std::uint8_t* current = rows[0];
  read(feed.mask, feed.row_of(0), rows[0], values);
  feed.note_border(0, current);
  for (std::size_t y = 0; y < feed.height; ++y) {
    if (feed.stopped(y)) return;
    const std::uint8_t* below = outside.data();
    if (y + 1 < feed.height) {
      std::uint8_t* next = rows[0];
      for (std::uint8_t* candidate : rows)
        if (candidate != above && candidate != current) next = candidate;
      read(feed.mask, feed.row_of(y + 1), next, values);
      feed.note_border(y + 1, next);
      below = next;
    }
    outline_row(above, current, below, width, outside_value, stream_row(feed.levels, 0));
    take_row(feed.levels, 0);
    above = current;
    current = below;
  }
}

}  // namespace

array_counts count_array_levels(const array_mask& mask, bool edge, bool background_around,
                                const measure_control& control, array_values* values) {
  array_counts result;
  if (mask.array.width <= 0 || mask.array.height <= 0) return result;
  array_feed feed(mask, control);
  const row_reader read = choose_reader(mask.array, values != nullptr);
  const bool plain_bytes = mask.array.item_size == 1 && mask.array.column_stride == 1 &&
                           !mask.match_label && values == nullptr && feed.levels.counts.size() > 1;
  if (edge)
    feed_outline(feed, read, values, background_around);
  else if (plain_bytes)
    feed_plain_bytes(feed);
  else
    feed_rows(feed, read, values);
  if (feed.cancelled) {
    result.cancelled = true;
    return result;
  }
  finish_stream(feed.levels);
  result.counts = std::move(feed.levels.counts);
  result.shape_on_border = feed.on_border;
  return result;
}

void write_array_mask(const array_mask& mask, image* out, array_values* values) {
  const row_reader read = choose_reader(mask.array, values != nullptr);
  const auto width = static_cast<std::size_t>(out->width);
  for (std::int32_t y = 0; y < out->height; ++y) {
    std::uint8_t* row = out->data + static_cast<std::size_t>(y) * width;
    read(mask, mask.array.data + static_cast<std::ptrdiff_t>(y) * mask.array.row_stride, row,
         values);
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
