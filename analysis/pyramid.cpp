// The program's padded mask and its level list, made with the core's steps.
#include "analysis/box_counting.h"
#include "cli/errors.h"
#include "cli/settings.h"

image* pad_image(const image* in) {
  TM_ASSERT(in->channels == 1);
  const std::int32_t side = max(roundup2(in->width), roundup2(in->height));
  TM_ASSERT(size_product(side, side) >= 0);
  image* out = alloc_image_uninitialised(side, side, 1);
  pad_into(in, out);
  return out;
}

image* downscale_image(const image* in) {
  TM_ASSERT(in->channels == 1);
  image* out = alloc_image_uninitialised(in->width >> 1, in->height >> 1, 1);
  downscale_into(in, out);
  return out;
}

mipmap* generate_mipmaps(image* in) {
  TM_ASSERT(in->channels == 1);
  TM_ASSERT(in->width == in->height);
  TM_ASSERT(in->width == roundup2(in->width));
  auto* first = static_cast<mipmap*>(allocate(sizeof(mipmap)));
  *first = {nullptr, in, 0, 0};
  mipmap* last = first;
  for (std::int32_t side = in->width, k = 1; side > 1; side >>= 1, ++k) {
    auto* node = static_cast<mipmap*>(allocate(sizeof(mipmap)));
    *node = {nullptr, downscale_image(last->image), k, 0};
    last->next = node;
    last = node;
  }
  return first;
}

void count_boxes(mipmap* list) {
  for (mipmap* node = list; node != nullptr; node = node->next)
    node->count = count_shape(node->image);
}
