// Making and releasing image records.
#include "core/image.h"

#include <cstdlib>

#include "core/memory.h"

std::int32_t size_product(std::int32_t a, std::int32_t b, std::int32_t c) {
  if (a < 0 || b < 0 || c < 0) return -1;
  // Each step stays below 2^62, so the 64-bit products cannot overflow.
  const std::int64_t ab = std::int64_t{a} * b;
  if (ab > max_samples) return -1;
  const std::int64_t abc = ab * c;
  if (abc > max_samples) return -1;
  return static_cast<std::int32_t>(abc);
}

image* try_alloc_image(std::int32_t width, std::int32_t height, std::int32_t channels,
                       bool zeroed) {
  const std::int32_t samples = size_product(width, height, channels);
  if (samples < 0) return nullptr;
  auto* im = static_cast<image*>(std::malloc(sizeof(image)));
  if (im == nullptr) return nullptr;
  // calloc gets zero pages straight from the system for large records.
  void* data = zeroed ? std::calloc(samples == 0 ? 1 : static_cast<std::size_t>(samples), 1)
                      : std::malloc(samples == 0 ? 1 : static_cast<std::size_t>(samples));
  if (data == nullptr) {
    std::free(im);
    return nullptr;
  }
  advise_large_block(data, static_cast<std::size_t>(samples));
  *im = {width, height, channels, static_cast<std::uint8_t*>(data)};
  return im;
}

void free_image(image* im) {
  std::free(im->data);
  std::free(im);
}
