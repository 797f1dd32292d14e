// Overlay pictures: the input with every occupied box of a level tinted and outlined.
#include "core/overlay.h"

#include <algorithm>
#include <cstring>

#include "core/check.h"
#include "core/pyramid.h"

namespace {

// (colour x alpha + pixel x (255 - alpha)) / 255 for every pixel value, per channel.
struct blend_table {
  std::uint8_t channel[3][256];
};

blend_table make_blend_table(const std::uint8_t colour[4]) {
  blend_table table;
  const unsigned alpha = colour[3];
  // Division truncates and the result fits a byte: even colour 255 over pixel 255 gives 255 x 255
  // / 255 = 255. With alpha 128, colour 255 over pixel 0 gives 32640 / 255 = 128; alpha 0 leaves
  // the pixel as it was.
  for (int n = 0; n < 3; ++n)
    for (unsigned p = 0; p < 256; ++p)
      table.channel[n][p] =
          static_cast<std::uint8_t>((colour[n] * alpha + p * (255 - alpha)) / 255);
  return table;
}

// Both pointers advance three bytes a pixel, so they must point at a pixel's first channel. A
// count of 0 touches neither buffer.
void blend(const blend_table& table, const std::uint8_t* from, std::uint8_t* to,
           std::int32_t pixels) {
  for (std::int32_t i = 0; i < pixels; ++i, from += 3, to += 3) {
    to[0] = table.channel[0][from[0]];
    to[1] = table.channel[1][from[1]];
    to[2] = table.channel[2][from[2]];
  }
}

}  // namespace

image* render_overlay(const image* in, const image* mask, std::int32_t level,
                      const std::uint8_t fill_colour[4], const std::uint8_t border_colour[4]) {
  CORE_ASSERT(in->channels == 3);
  CORE_ASSERT(mask->channels == 1);
  CORE_ASSERT(level >= 0 && level <= 30);
  // Widened to 64 bits before the shift: a mask 4 wide at level 30 gives 2^32. The two bounds on
  // the mask's size keep x >> level and y >> level inside it for every pixel.
  CORE_ASSERT((std::int64_t{mask->width} << level) >= in->width);
  CORE_ASSERT((std::int64_t{mask->height} << level) >= in->height);
  const blend_table fill = make_blend_table(fill_colour);
  const blend_table border = make_blend_table(border_colour);

  const std::int32_t width = in->width;
  const std::int32_t side = std::int32_t{1} << level;
  const std::int32_t within = side - 1;  // x & within is x mod side
  image* out = try_alloc_image(width, in->height, 3, false);
  if (out == nullptr) return nullptr;
  for (std::int32_t y = 0; y < in->height; ++y) {
    const std::size_t row_offset =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
    const std::uint8_t* from = in->data + row_offset;
    std::uint8_t* to = out->data + row_offset;
    const std::uint8_t* boxes =
        mask->data + static_cast<std::size_t>(y >> level) * static_cast<std::size_t>(mask->width);
    // Rows that start or end a box on the grid: with side 4 these are 0, 3, 4, 7 and so on. The
    // picture's height plays no part, so a box cut off at the bottom has no lower outline.
    const bool border_row = (y & within) == 0 || ((y + 1) & within) == 0;
    // One box at a time; a box cut off by the picture's right side has no right outline.
    for (std::int32_t x = 0; x < width; x += side) {
      const std::int32_t end = std::min(width, x + side);
      const std::size_t at = static_cast<std::size_t>(x) * 3;
      if (boxes[x >> level] != shape) {
        std::memcpy(to + at, from + at, static_cast<std::size_t>(end - x) * 3);
      } else if (border_row) {
        blend(border, from + at, to + at, end - x);
      } else {
        // With side 4 and width 10, the box at 4 gets border at 4, fill at 5 and 6, border at 7.
        // The box at 8 ends at 10: border at 8, fill at 9. A box cut to one column gets a fill
        // count of 0.
        const bool has_right_side = side > 1 && end == x + side;
        const std::int32_t inner_end = has_right_side ? end - 1 : end;
        blend(border, from + at, to + at, 1);
        blend(fill, from + at + 3, to + at + 3, inner_end - x - 1);
        if (has_right_side)
          blend(border, from + at + 3 * std::size_t(inner_end - x),
                to + at + 3 * std::size_t(inner_end - x), 1);
      }
    }
  }
  return out;
}
