// The background mask of an RGB picture.
#include "analysis/box_counting.h"
#include "cli/errors.h"

image* mask_image(const image* in, const std::uint8_t colour[3]) {
  TM_ASSERT(in);
  TM_ASSERT(in->channels == 3);
  image* out = alloc_image_uninitialised(in->width, in->height, 1);
  const std::uint8_t r = colour[0];
  const std::uint8_t g = colour[1];
  const std::uint8_t b = colour[2];
  const std::uint8_t* from = in->data;
  std::uint8_t* to = out->data;
  const std::int32_t pixels = in->width * in->height;
  for (std::int32_t i = 0; i < pixels; ++i, from += 3) {
    const bool is_background = (from[0] == r) & (from[1] == g) & (from[2] == b);
    to[i] = is_background ? background : shape;
  }
  return out;
}
