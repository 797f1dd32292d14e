// The one picture record: RGB pictures, masks and overlays alike.
#pragma once

#include <cstdint>

// width x height pixels of `channels` 8-bit samples, rows top to bottom without gaps.
struct image {
  std::int32_t width;
  std::int32_t height;
  std::int32_t channels;
  std::uint8_t* data;
};

// The largest sample count of one record: sizes are 32-bit signed throughout.
constexpr std::int32_t max_samples = INT32_MAX;

// a x b x c when it fits in max_samples, else -1. Every size is checked here where it arises: a
// record being made, a picture about to be decoded. Products of the width, height and channels
// so checked, formed later for strides, counts and offsets, stay within max_samples.
std::int32_t size_product(std::int32_t a, std::int32_t b, std::int32_t c = 1);

// A new record, its samples zeroed or left unset; null when memory runs out or the size exceeds
// max_samples.
image* try_alloc_image(std::int32_t width, std::int32_t height, std::int32_t channels, bool zeroed);

// Releases the samples, then the record.
void free_image(image* im);
