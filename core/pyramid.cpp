// Padding to a power-of-two square, the halving from level to level and the box counts.
#include "core/pyramid.h"

#include <cstring>

#include "core/check.h"

std::int32_t roundup2(std::int32_t a) {
  CORE_ASSERT(a <= (1 << 30));
  std::int32_t value = 1;
  while (value < a) value *= 2;
  return value;
}

void pad_into(const image* in, image* out) {
  CORE_ASSERT(in->channels == 1);
  const std::int32_t side = out->width;
  CORE_ASSERT(out->height == side && side >= in->width && side >= in->height);
  const std::size_t width = static_cast<std::size_t>(in->width);
  const std::size_t stride = static_cast<std::size_t>(side);
  // Each byte is written once: the picture's rows with their background tails, then the
  // background rows below them.
  for (std::int32_t y = 0; y < in->height; ++y) {
    std::uint8_t* row = out->data + static_cast<std::size_t>(y) * stride;
    std::memcpy(row, in->data + static_cast<std::size_t>(y) * width, width);
    std::memset(row + width, background, stride - width);
  }
  const std::size_t rows_below = static_cast<std::size_t>(side - in->height);
  std::memset(out->data + static_cast<std::size_t>(in->height) * stride, background,
              rows_below * stride);
}

namespace {

// One row of the next level. Pairs of bytes are read as 16-bit words so that every load is
// contiguous: WebAssembly's vectoriser turns byte-strided loads into lane-by-lane gathers. A
// call per row lets a JIT that compiles in tiers switch to its optimised code between rows.
[[gnu::noinline]] void downscale_row(const std::uint8_t* top, const std::uint8_t* bottom,
                                     std::uint8_t* to, std::int32_t width) {
  for (std::int32_t i = 0; i < width; ++i) {
    std::uint16_t upper, lower;
    std::memcpy(&upper, top + 2 * i, sizeof upper);
    std::memcpy(&lower, bottom + 2 * i, sizeof lower);
    // Four bytes sum to 4 x 255 exactly when all four are 255, that is when their AND is.
    // 16-bit arithmetic keeps the vectors' lanes as narrow as the words.
    const auto pair = static_cast<std::uint16_t>(upper & lower);
    const auto all = static_cast<std::uint8_t>(pair & (pair >> 8));
    to[i] = all == background ? background : shape;
  }
}

}  // namespace

void downscale_into(const image* in, image* out) {
  CORE_ASSERT(in->channels == 1);
  const std::int32_t width = in->width >> 1;
  const std::int32_t height = in->height >> 1;
  CORE_ASSERT(out->width == width && out->height == height);
  const std::size_t in_stride = static_cast<std::size_t>(in->width);
  for (std::int32_t j = 0; j < height; ++j) {
    const std::uint8_t* top = in->data + 2 * static_cast<std::size_t>(j) * in_stride;
    downscale_row(top, top + in_stride,
                  out->data + static_cast<std::size_t>(j) * static_cast<std::size_t>(width), width);
  }
}

std::int32_t count_shape(const image* mask) {
  const std::uint8_t* data = mask->data;
  const std::int32_t size = mask->width * mask->height;
  // Byte counters within a block of fewer than 256 bytes: sums in vector lanes of the bytes'
  // own width, which WebAssembly's vectoriser otherwise widens lane by lane.
  constexpr std::int32_t block = 240;
  std::int32_t count = 0, i = 0;
  for (; i + block <= size; i += block) {
    std::uint8_t in_block = 0;
    for (std::int32_t k = 0; k < block; ++k)
      in_block = static_cast<std::uint8_t>(in_block + (data[i + k] == shape));
    count += in_block;
  }
  for (; i < size; ++i) count += data[i] == shape;
  return count;
}
