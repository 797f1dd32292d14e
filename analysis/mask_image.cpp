// The background mask of an RGB picture.
#include "analysis/box_counting.h"
#include "cli/errors.h"
#include "core/clones.h"

namespace {

// One pass over the samples. Indexed by pixel so the vectoriser sees the three interleaved
// channels as one group; it turns 3 * i into a pointer step.
TM_VECTOR_CLONES void mask_pixels(const std::uint8_t* rgb, std::uint8_t* out, std::size_t pixels,
                                  std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const bool is_background = (rgb[3 * i] == r) & (rgb[3 * i + 1] == g) & (rgb[3 * i + 2] == b);
    out[i] = is_background ? background : shape;
  }
}

}  // namespace

image* mask_image(const image* in, const std::uint8_t colour[3]) {
  TM_ASSERT(in);
  TM_ASSERT(in->channels == 3);
  image* out = alloc_image_uninitialised(in->width, in->height, 1);
  const auto pixels = static_cast<std::size_t>(in->width) * static_cast<std::size_t>(in->height);
  mask_pixels(in->data, out->data, pixels, colour[0], colour[1], colour[2]);
  return out;
}
