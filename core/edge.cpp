// The edge filter, run between the mask and the padding.
#include "core/edge.h"

#include <vector>

#include "core/check.h"
#include "core/pyramid.h"

namespace {

// One output row. Outside the picture there is no neighbour, which for the rule "a background
// neighbour makes an edge" is the same as a shape neighbour: callers pass a row of zeros for a
// missing row above or below, and the first and last pixel use 0 for their missing side.
void edge_row(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
              std::uint8_t* out, std::int32_t width) {
  auto decide = [](std::uint8_t self, unsigned neighbours) -> std::uint8_t {
    return self == shape && neighbours != 0 ? shape : background;
  };
  if (width == 1) {
    out[0] = decide(row[0], unsigned{above[0]} | below[0]);
    return;
  }
  out[0] = decide(row[0], unsigned{above[0]} | below[0] | row[1]);
  for (std::int32_t x = 1; x < width - 1; ++x)
    out[x] = decide(row[x], unsigned{above[x]} | below[x] | row[x - 1] | row[x + 1]);
  const std::int32_t last = width - 1;
  out[last] = decide(row[last], unsigned{above[last]} | below[last] | row[last - 1]);
}

}  // namespace

void edge_into(const image* in, image* out) {
  CORE_ASSERT(in->channels == 1);
  CORE_ASSERT(out->width == in->width && out->height == in->height && out->channels == 1);
  const std::size_t width = static_cast<std::size_t>(in->width);
  const std::vector<std::uint8_t> outside(width, 0);
  for (std::int32_t y = 0; y < in->height; ++y) {
    const std::uint8_t* row = in->data + static_cast<std::size_t>(y) * width;
    const std::uint8_t* above = y > 0 ? row - width : outside.data();
    const std::uint8_t* below = y + 1 < in->height ? row + width : outside.data();
    edge_row(above, row, below, out->data + static_cast<std::size_t>(y) * width, in->width);
  }
}
