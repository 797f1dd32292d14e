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
  // The core's pyramid holds the levels; the list takes each level's samples over, level 0's
  // back into `in` itself.
  box_pyramid pyramid;
  pyramid.levels.push_back(adopt_level(in));
  if (!add_levels(pyramid)) fail_out_of_memory();
  mipmap* first = nullptr;
  mipmap** link = &first;
  for (std::size_t k = 0; k < pyramid.levels.size(); ++k) {
    pyramid_level& level = pyramid.levels[k];
    image* record = in;
    if (k > 0) {
      record = static_cast<image*>(allocate(sizeof(image)));
      *record = view_level(level);
    } else {
      in->data = level.cells.get();
    }
    level.cells.release();
    auto* node = static_cast<mipmap*>(allocate(sizeof(mipmap)));
    *node = {nullptr, record, static_cast<std::int32_t>(k), 0};
    *link = node;
    link = &node->next;
  }
  return first;
}

void count_boxes(mipmap* list) {
  for (mipmap* node = list; node != nullptr; node = node->next)
    node->count = count_shape(node->image);
}
