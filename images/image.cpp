// Records for the program's stages, which end the run when memory runs out.
#include "images/image.h"

#include "cli/errors.h"

namespace {
image* make_record(std::int32_t width, std::int32_t height, std::int32_t channels, bool zeroed) {
  TM_ASSERT(size_product(width, height, channels) >= 0);
  image* im = try_alloc_image(width, height, channels, zeroed);
  if (im == nullptr) fail_out_of_memory();
  return im;
}
}  // namespace

image* alloc_image(std::int32_t width, std::int32_t height, std::int32_t channels) {
  return make_record(width, height, channels, true);
}

image* alloc_image_uninitialised(std::int32_t width, std::int32_t height, std::int32_t channels) {
  return make_record(width, height, channels, false);
}
