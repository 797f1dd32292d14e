// Counts made while reducing an array, against boxes counted pixel by pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <memory>

#include "core/array_counts.h"
#include "testing/test_support.h"

namespace {

// Element values of a picture, row by row, stored in a buffer with any layout and width.
struct stored_array {
  // The view points into this buffer. Moving the vector keeps its heap block and so the view; a
  // copied stored_array would still look into the original's buffer.
  std::vector<std::uint8_t> buffer;
  array_view view;
};

enum class layout { rows, columns, every_other_column, rows_upside_down };

// Sets the strides and the place of element (0, 0), then writes each value there. For width 3,
// height 2 and 2-byte items, the row and column steps are 6 and 2 bytes for rows, 2 and 4 for
// columns, and 12 and 4 for every_other_column; rows_upside_down starts at byte 6 and steps -6 and
// 2.
stored_array store(const std::vector<std::uint64_t>& values, std::int64_t width,
                   std::int64_t height, std::int32_t item_size, layout how) {
  stored_array out;
  const std::ptrdiff_t item = item_size;
  const auto w = static_cast<std::ptrdiff_t>(width);
  const auto h = static_cast<std::ptrdiff_t>(height);
  std::ptrdiff_t row_stride = w * item;
  std::ptrdiff_t column_stride = item;
  std::ptrdiff_t origin = 0;
  std::size_t size = static_cast<std::size_t>(w * h * item);
  switch (how) {
    case layout::rows:
      break;
    case layout::columns:
      row_stride = item;
      column_stride = h * item;
      break;
    case layout::every_other_column:
      column_stride = 2 * item;
      row_stride = 2 * w * item;
      // Each element is followed by a gap of its own size, so the buffer needs twice the bytes.
      size *= 2;
      break;
    case layout::rows_upside_down:
      origin = (h - 1) * w * item;
      row_stride = -w * item;
      break;
  }
  // Filler between the elements must never be read: make it non-zero.
  out.buffer.assign(size, 0xa5);
  for (std::ptrdiff_t y = 0; y < h; ++y)
    for (std::ptrdiff_t x = 0; x < w; ++x) {
      const std::uint64_t value = values[static_cast<std::size_t>(y * w + x)];
      // Takes the leading bytes of the 64-bit value, which are its low bytes on a little-endian
      // machine.
      std::memcpy(out.buffer.data() + origin + y * row_stride + x * column_stride, &value,
                  static_cast<std::size_t>(item));
    }
  out.view = {out.buffer.data() + origin, width, height, row_stride, column_stride, item_size};
  return out;
}

struct record_deleter {
  void operator()(image* im) const { free_image(im); }
};
using record = std::unique_ptr<image, record_deleter>;

// Builds the reference picture straight from the values, without strides or the readers under
// test. It needs one value per pixel, row by row.
record mask_of(const std::vector<std::uint64_t>& values, std::int32_t width, std::int32_t height) {
  record mask(alloc_image(width, height, 1));
  for (std::size_t i = 0; i < values.size(); ++i)
    mask->data[i] = values[i] != 0 ? shape : background;
  return mask;
}

struct size_case {
  std::int32_t width, height;
};
// Single pixels, lone rows and columns, and sides at or next to powers of two. Odd heights also
// reach the lone last row that feed_plain_bytes passes twice and halves again.
const size_case sizes[] = {{1, 1},  {1, 2},   {2, 1},   {1, 9},   {9, 1},    {3, 3},    {5, 7},
                           {17, 4}, {33, 31}, {64, 64}, {65, 63}, {100, 37}, {129, 257}};

// A non-zero value whose low byte may be zero, so that a reader looking at one byte fails.
std::uint64_t random_value(std::mt19937_64& random, std::int32_t item_size) {
  const int bits = 8 * item_size;
  // Shifting a 64-bit value by 64 is undefined, so the 8-byte mask is given apart.
  const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  // Clearing the low byte turns 0x12a5 into 0x1200. A 1-byte item would always end up as 1, so the
  // caller draws those itself.
  std::uint64_t value = random() & mask & ~std::uint64_t{0xff};
  if (value == 0) value = 1;
  return value;
}

}  // namespace

// Stores each random picture in a layout, counts it in place and compares with boxes counted on a
// plain image of the same values. The fixed seed repeats the sequence of random numbers. Without
// edge, bytes that lie next to each other take feed_plain_bytes once there is more than one level;
// the rest go through feed_rows or, with edge, feed_outline.
TEST(ArrayCounts, EqualBruteForceOnRandomMasksOfEveryLayoutAndWidth) {
  std::mt19937_64 random(14);
  const layout layouts[] = {layout::rows, layout::columns, layout::every_other_column,
                            layout::rows_upside_down};
  for (const size_case& size : sizes)
    for (double density : {0.0, 0.03, 0.5, 0.97, 1.0})
      for (std::int32_t item_size : {1, 2, 4, 8})
        for (layout how : layouts)
          for (bool edge : {false, true}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                         " density " + std::to_string(density) + " item " +
                         std::to_string(item_size) + " layout " +
                         std::to_string(static_cast<int>(how)) + (edge ? " edge" : ""));
            std::bernoulli_distribution is_shape(density);
            std::vector<std::uint64_t> values(static_cast<std::size_t>(size.width) *
                                              static_cast<std::size_t>(size.height));
            for (auto& value : values)
              value = is_shape(random)
                          ? (item_size == 1 ? 1 + random() % 255 : random_value(random, item_size))
                          : 0;
            const stored_array stored = store(values, size.width, size.height, item_size, how);
            const array_counts counts = count_array_levels({stored.view, false, 0}, edge, false);
            EXPECT_EQ(counts.counts,
                      brute_force_counts(mask_of(values, size.width, size.height).get(), edge));
          }
}

// One object of a label image: its bounding box, its own pixels on background, the outline as
// if background surrounded the box, the grid from the box's corner.
TEST(ArrayCounts, ALabelInItsBoxWithBackgroundAround) {
  std::mt19937_64 random(41);
  for (const size_case& size : sizes)
    for (std::int32_t item_size : {1, 2, 4, 8}) {
      const auto w = static_cast<std::size_t>(size.width);
      const auto h = static_cast<std::size_t>(size.height);
      std::vector<std::uint64_t> labels(w * h);
      // Labels 0 to 3, and a high one whose low byte is that of label 1.
      const std::uint64_t high = item_size == 1 ? 200 : 257;
      for (auto& label : labels) {
        // Picks 0 to 4 give labels 0, 1, 2, 3 and 0 again, so 0 comes up about twice as often as
        // each other label.
        const auto pick = random() % 6;
        label = pick == 5 ? high : pick % 4;
      }
      const stored_array stored = store(labels, size.width, size.height, item_size, layout::rows);
      for (std::uint64_t label : {std::uint64_t{1}, std::uint64_t{3}, high}) {
        // The box starts inside out and grows with each match; x1 and y1 are exclusive. A single
        // match at x = 4 gives x0 = 4, x1 = 5 and a width of 1.
        std::size_t x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (std::size_t y = 0; y < h; ++y)
          for (std::size_t x = 0; x < w; ++x)
            if (labels[y * w + x] == label) {
              x0 = std::min(x0, x);
              y0 = std::min(y0, y);
              x1 = std::max(x1, x + 1);
              y1 = std::max(y1, y + 1);
            }
        // A label that never occurs leaves x0 at w and x1 at 0. A 1x1 picture, for one, lacks at
        // least two of the three.
        if (x0 >= x1) continue;
        const auto bw = static_cast<std::int32_t>(x1 - x0);
        const auto bh = static_cast<std::int32_t>(y1 - y0);
        for (bool edge : {false, true}) {
          SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " item " +
                       std::to_string(item_size) + " label " + std::to_string(label) +
                       (edge ? " edge" : ""));
          // The label's pixels in its box, background beyond it.
          record box(alloc_image(bw, bh, 1));
          for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x)
              box->data[(y - y0) * static_cast<std::size_t>(bw) + (x - x0)] =
                  labels[y * w + x] == label ? shape : background;

          array_view view = stored.view;
          // Only the start and the size change; the strides stay those of the whole picture, so a
          // row step still crosses its full width. In a picture 5 wide with 2-byte items, the
          // corner at x = 2, y = 1 lies 1 * 10 + 2 * 2 = 14 bytes in.
          view.data += static_cast<std::ptrdiff_t>(y0) * view.row_stride +
                       static_cast<std::ptrdiff_t>(x0) * view.column_stride;
          view.width = bw;
          view.height = bh;
          // Other labels within the box must count as background, and 257 must not pass for 1,
          // which it would if only the low byte were compared. The last argument puts background
          // beyond the box, whatever the picture holds there.
          const array_counts counts = count_array_levels({view, true, label}, edge, true);
          EXPECT_EQ(counts.counts, brute_force_counts(box.get(), edge, true));
        }
      }
    }
}

// Each side of a 3x3 picture is touched by a single shape pixel in turn, against a pixel in the
// middle that touches none; in a 1x1 picture the only pixel is on the border.
TEST(ArrayCounts, ShapeOnTheBorder) {
  struct border_case {
    std::vector<std::string> rows;
    bool on_border;
  };
  const border_case cases[] = {
      {{"...", ".#.", "..."}, false},
      {{"#..", "...", "..."}, true},
      {{"...", "...", ".#."}, true},
      {{"...", "..#", "..."}, true},
      {{"...", "#..", "..."}, true},
      {{"#"}, true},
      {{"."}, false},
  };
  for (const border_case& c : cases) {
    SCOPED_TRACE(c.rows[0]);
    // The first row sets the width, so every case needs at least one row and all its rows the same
    // length.
    const auto width = static_cast<std::int64_t>(c.rows[0].size());
    const auto height = static_cast<std::int64_t>(c.rows.size());
    std::vector<std::uint64_t> values;
    for (const std::string& row : c.rows)
      for (char pixel : row) values.push_back(pixel == '#');
    const stored_array stored = store(values, width, height, 1, layout::rows);
    // The flag describes the mask, not its outline, so both runs must agree. For the 3x3 pictures
    // they test different code: note_border_bytes without edge, note_border with it.
    for (bool edge : {false, true})
      EXPECT_EQ(count_array_levels({stored.view, false, 0}, edge, false).shape_on_border,
                c.on_border);
  }
}
