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

std::int64_t count_cells(const pyramid_level& level) {
  return level.size[0] * level.size[1] * level.size[2];
}

pyramid_level make_level(std::int32_t dimensions, std::int64_t width, std::int64_t height,
                         std::int64_t depth) {
  CORE_ASSERT((dimensions == 2 && depth == 1) || dimensions == 3);
  pyramid_level level;
  level.dimensions = dimensions;
  level.size[0] = width;
  level.size[1] = height;
  level.size[2] = depth;
  const auto cells = static_cast<std::size_t>(count_cells(level));
  level.cells.reset(new std::uint8_t[cells == 0 ? 1 : cells]);
  return level;
}

pyramid_level make_next_level(const pyramid_level& in) {
  auto half = [](std::int64_t side) { return (side + 1) / 2; };
  return make_level(in.dimensions, half(in.size[0]), half(in.size[1]),
                    in.dimensions == 3 ? half(in.size[2]) : 1);
}

namespace {

// One row of the next level from four rows of this one (two rows of two planes). Cells are 0
// or 255, so their AND is the next cell: background only when all eight are.
void downscale_row4(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                    const std::uint8_t* d, std::int64_t width, std::uint8_t* out) {
  const auto pairs = static_cast<std::size_t>(width / 2);
  for (std::size_t i = 0; i < pairs; ++i)
    out[i] = static_cast<std::uint8_t>(a[2 * i] & a[2 * i + 1] & b[2 * i] & b[2 * i + 1] &
                                       c[2 * i] & c[2 * i + 1] & d[2 * i] & d[2 * i + 1]);
  if (width % 2 != 0) {
    const auto last = static_cast<std::size_t>(width - 1);
    out[pairs] = static_cast<std::uint8_t>(a[last] & b[last] & c[last] & d[last]);
  }
}

}  // namespace

void downscale_planes(const std::uint8_t* upper, const std::uint8_t* lower, std::int64_t width,
                      std::int64_t height, std::uint8_t* out) {
  const auto w = static_cast<std::size_t>(width);
  const auto out_width = static_cast<std::size_t>((width + 1) / 2);
  for (std::int64_t y = 0; y < height; y += 2) {
    const std::size_t top = static_cast<std::size_t>(y) * w;
    const std::size_t bottom = y + 1 < height ? top + w : top;
    downscale_row4(upper + top, upper + bottom, lower + top, lower + bottom, width,
                   out + static_cast<std::size_t>(y / 2) * out_width);
  }
}

void downscale_level(const pyramid_level& in, pyramid_level& out) {
  CORE_ASSERT(out.dimensions == in.dimensions && out.size[0] == (in.size[0] + 1) / 2 &&
              out.size[1] == (in.size[1] + 1) / 2);
  const auto plane = static_cast<std::size_t>(in.size[0] * in.size[1]);
  const auto out_plane = static_cast<std::size_t>(out.size[0] * out.size[1]);
  for (std::int64_t z = 0; z < out.size[2]; ++z) {
    const std::uint8_t* upper = in.cells.get() + static_cast<std::size_t>(2 * z) * plane;
    const std::uint8_t* lower = 2 * z + 1 < in.size[2] ? upper + plane : upper;
    downscale_planes(upper, lower, in.size[0], in.size[1],
                     out.cells.get() + static_cast<std::size_t>(z) * out_plane);
  }
}

std::int64_t count_shape_cells(const std::uint8_t* cells, std::int64_t size) {
  // Byte counters per block of fewer than 256 cells, summed into 64 bits.
  constexpr std::int64_t block = 240;
  std::int64_t count = 0, i = 0;
  for (; i + block <= size; i += block) {
    std::uint8_t in_block = 0;
    for (std::int64_t k = 0; k < block; ++k)
      in_block = static_cast<std::uint8_t>(in_block + (cells[i + k] == shape));
    count += in_block;
  }
  for (; i < size; ++i) count += cells[i] == shape;
  return count;
}
