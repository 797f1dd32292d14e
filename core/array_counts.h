// Box counts of a mask read in place from a strided array, counted while its levels are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image.h"
#include "core/measure.h"

// A 2-D array of 1, 2, 4 or 8-byte integer elements seen through byte strides (either may be
// negative), as the buffer protocol or a typed array hands it over. Nothing is copied.
struct array_view {
  const std::uint8_t* data = nullptr;  // element (row 0, column 0)
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t column_stride = 0;
  std::int32_t item_size = 1;
};

// Which elements are shape: every non-zero one, or those equal to one label. A label is
// compared bit for bit in the element's width, so signed labels must not be negative.
struct array_mask {
  array_view array;
  bool match_label = false;
  std::uint64_t label = 0;
};

// Which element values a mask held, as bit patterns in the element's width (noted on request).
struct array_values {
  bool zero = false;                  // some element is 0
  std::uint64_t nonzero_low = ~0ULL;  // the smallest and largest non-zero elements
  std::uint64_t nonzero_high = 0;
};

struct array_counts {
  std::vector<std::int64_t> counts;  // occupied boxes per level, level 0 first
  bool shape_on_border = false;      // a shape element in the first or last row or column
  bool cancelled = false;            // the control's flag was raised: the counts are incomplete
};

// The counts of the core's pyramid of the same mask (with `edge`, of its outline), without the
// padding and without any level held whole: the array is read once, a row at a time, into the
// level stream of core/pyramid.h. With `background_around` the outline is found as if a margin
// of background surrounded the array; otherwise, as edge_into does, what lies outside the array
// is no neighbour.
// `control`'s flag is looked at every few million elements. With `values`, the elements' values
// are noted there while they are read (a mask's, not a label's).
array_counts count_array_levels(const array_mask& mask, bool edge, bool background_around,
                                const measure_control& control = {},
                                array_values* values = nullptr);

// Whether a mask holds more than two distinct element values, from what count_array_levels
// noted; looks at the array again only when it holds no 0 and two non-zero values differ.
bool has_many_values(const array_view& array, const array_values& values);

// Writes the mask as the program's masks are made, 0 for shape and 255 for background, into a
// 1-channel record of the array's size.
void write_array_mask(const array_mask& mask, image* out, array_values* values = nullptr);
