// The edge filter, run between the mask and the padding.
#include "core/edge.h"

#include <vector>

#include "core/check.h"
#include "core/pyramid.h"

// Finds the shape pixels that touch background, reading three input rows for each output row.
// edge_into walks the picture and supplies the rows; outline_row ORs a cell's four neighbours, so
// one non-zero neighbour is enough. Input and output must be separate buffers, since a finished
// row is read again as the next one's `above`.
void outline_row(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                 std::size_t width, std::uint8_t outside, std::uint8_t* out) {
  auto decide = [](std::uint8_t self, unsigned neighbours) -> std::uint8_t {
    return self == shape && neighbours != 0 ? shape : background;
  };
  // A lone cell is both first and last, so row[1] and row[last - 1] would fall outside the row.
  // The width must be at least 1.
  if (width == 1) {
    out[0] = decide(row[0], unsigned{above[0]} | below[0] | outside);
    return;
  }
  out[0] = decide(row[0], unsigned{above[0]} | below[0] | row[1] | outside);
  for (std::size_t x = 1; x < width - 1; ++x)
    out[x] = decide(row[x], unsigned{above[x]} | below[x] | row[x - 1] | row[x + 1]);
  const std::size_t last = width - 1;
  out[last] = decide(row[last], unsigned{above[last]} | below[last] | row[last - 1] | outside);
}

void edge_into(const image* in, image* out) {
  CORE_ASSERT(in->channels == 1);
  CORE_ASSERT(out->width == in->width && out->height == in->height && out->channels == 1);
  const std::size_t width = static_cast<std::size_t>(in->width);
  // Zeros read as shape, so the picture's border alone never puts a pixel on the outline.
  const std::vector<std::uint8_t> outside(width, 0);
  for (std::int32_t y = 0; y < in->height; ++y) {
    const std::uint8_t* row = in->data + static_cast<std::size_t>(y) * width;
    const std::uint8_t* above = y > 0 ? row - width : outside.data();
    const std::uint8_t* below = y + 1 < in->height ? row + width : outside.data();
    // Outside the picture there is no neighbour: a row of zeros above and below, 0 beside.
    outline_row(above, row, below, width, 0, out->data + static_cast<std::size_t>(y) * width);
  }
}
