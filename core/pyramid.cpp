// Padding to a power-of-two square, the halving from level to level and the box counts.
#include "core/pyramid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/check.h"
#include "core/memory.h"

// Doubles from 1 until `a` is reached, so 5 gives 8, 8 stays 8, and zero or a negative number
// gives 1.
std::int32_t roundup2(std::int32_t a) {
  // Above 2^30 the loop would have to double 2^30 once more, which overflows a signed 32-bit
  // integer.
  CORE_ASSERT(a <= (1 << 30));
  std::int32_t value = 1;
  while (value < a) value *= 2;
  return value;
}

// The picture keeps the top left corner of the square. A 3x2 picture in a square of side 4 gets
// two rows of 3 picture bytes and 1 background byte, then 2 x 4 background bytes below. The two
// buffers must not overlap, as the rows go over by memcpy.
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
  // Zero when the picture is as high as the square; the memset below then writes nothing.
  const std::size_t rows_below = static_cast<std::size_t>(side - in->height);
  std::memset(out->data + static_cast<std::size_t>(in->height) * stride, background,
              rows_below * stride);
}

// Pads like pad_into, but for a picture whose rows already lie in `out`, spaced by the side of the
// square. Only cells outside width x height are written, so the picture's own cells may be filled
// before or after.
void fill_padding(image* out, std::int32_t width, std::int32_t height) {
  const std::int32_t side = out->width;
  CORE_ASSERT(out->channels == 1 && out->height == side && side >= width && side >= height);
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t stride = static_cast<std::size_t>(side);
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
    std::memset(out->data + y * stride + w, background, stride - w);
  std::memset(out->data + static_cast<std::size_t>(height) * stride, background,
              (stride - static_cast<std::size_t>(height)) * stride);
}

namespace {

// One row of the next level. Pairs of bytes are read as 16-bit words so that every load is
// contiguous: WebAssembly's vectoriser turns byte-strided loads into lane-by-lane gathers. A
// call per row lets a JIT that compiles in tiers switch to its optimised code between rows.
[[gnu::noinline]] void downscale_row(const std::uint8_t* top, const std::uint8_t* bottom,
                                     std::uint8_t* to, std::int32_t width) {
  // `width` counts the cells written, so each input row must hold at least 2 * width bytes.
  for (std::int32_t i = 0; i < width; ++i) {
    std::uint16_t upper, lower;
    // Copying through memcpy keeps the load valid at an odd address, which a cast to a 16-bit
    // pointer would not.
    std::memcpy(&upper, top + 2 * i, sizeof upper);
    std::memcpy(&lower, bottom + 2 * i, sizeof lower);
    // Four bytes sum to 4 x 255 exactly when all four are 255, that is when their AND is.
    // 16-bit arithmetic keeps the vectors' lanes as narrow as the words.
    const auto pair = static_cast<std::uint16_t>(upper & lower);
    // Folds the high byte onto the low one, so the byte order of the machine does not matter:
    // 0xFFFF folds to 0xFF, while 0xFF00 and 0x00FF both fold to 0 and give shape.
    const auto all = static_cast<std::uint8_t>(pair & (pair >> 8));
    to[i] = all == background ? background : shape;
  }
}

}  // namespace

// Halves a pair of rows of any width, rounding up: with width 5, two cells come from pairs and the
// third from column 4 alone. A row without a partner is passed as both `top` and `bottom`, which
// leaves the result unchanged because x & x is x.
void downscale_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width,
                    std::uint8_t* out) {
  const std::size_t pairs = width / 2;
  downscale_row(top, bottom, out, static_cast<std::int32_t>(pairs));
  if (width % 2 != 0)
    out[pairs] = (top[width - 1] & bottom[width - 1]) == background ? background : shape;
}

// Rounds down, unlike downscale_level: an odd last row or column is not looked at. The
// power-of-two squares made by padding have even sides until side 1, so nothing is lost on them.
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
  // Within max_samples, so the count fits.
  return static_cast<std::int32_t>(
      count_shape_cells(mask->data, std::int64_t{mask->width} * mask->height));
}

// Cells are released with free, so whatever a level owns must come from malloc or a compatible
// allocator.
void release_cells::operator()(std::uint8_t* cells) const {
  std::free(cells);
}

std::int64_t count_cells(const pyramid_level& level) {
  return level.size[0] * level.size[1] * level.size[2];
}

// Reports failure through null `cells` instead of throwing, so callers must test them. The cells
// of a new level are uninitialised.
pyramid_level try_make_level(std::int32_t dimensions, std::int64_t width, std::int64_t height,
                             std::int64_t depth) {
  CORE_ASSERT((dimensions == 2 && depth == 1) || dimensions == 3);
  pyramid_level level;
  level.dimensions = dimensions;
  level.size[0] = width;
  level.size[1] = height;
  level.size[2] = depth;
  const auto cells = static_cast<std::size_t>(count_cells(level));
  // malloc(0) may return null, which would look like a failed allocation, so an empty level asks
  // for one byte.
  level.cells.reset(static_cast<std::uint8_t*>(std::malloc(cells == 0 ? 1 : cells)));
  if (level.cells) advise_large_block(level.cells.get(), cells);
  return level;
}

pyramid_level make_level(std::int32_t dimensions, std::int64_t width, std::int64_t height,
                         std::int64_t depth) {
  pyramid_level level = try_make_level(dimensions, width, height, depth);
  if (!level.cells) throw std::bad_alloc();
  return level;
}

// Rounding up keeps a side from falling below 1: 5 goes to 3, 2, 1 and then stays. Null cells from
// a failed allocation are passed on to the caller.
pyramid_level make_next_level(const pyramid_level& in) {
  auto half = [](std::int64_t side) { return (side + 1) / 2; };
  return try_make_level(in.dimensions, half(in.size[0]), half(in.size[1]),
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
    // An odd last column has no right-hand neighbour, so its cell comes from four cells instead of
    // eight.
    const auto last = static_cast<std::size_t>(width - 1);
    out[pairs] = static_cast<std::uint8_t>(a[last] & b[last] & c[last] & d[last]);
  }
}

}  // namespace

// Halves two neighbouring planes into one. The caller passes the same plane twice when there is no
// second one.
void downscale_planes(const std::uint8_t* upper, const std::uint8_t* lower, std::int64_t width,
                      std::int64_t height, std::uint8_t* out) {
  const auto w = static_cast<std::size_t>(width);
  const auto out_width = static_cast<std::size_t>((width + 1) / 2);
  for (std::int64_t y = 0; y < height; y += 2) {
    const std::size_t top = static_cast<std::size_t>(y) * w;
    // With an odd height the last row is paired with itself, so nothing past the plane is read.
    const std::size_t bottom = y + 1 < height ? top + w : top;
    downscale_row4(upper + top, upper + bottom, lower + top, lower + bottom, width,
                   out + static_cast<std::size_t>(y / 2) * out_width);
  }
}

// `out` must already have its cells, at half the size rounded up, as make_next_level allocates
// them.
void downscale_level(const pyramid_level& in, pyramid_level& out) {
  CORE_ASSERT(out.dimensions == in.dimensions && out.size[0] == (in.size[0] + 1) / 2 &&
              out.size[1] == (in.size[1] + 1) / 2);
  const std::int64_t width = in.size[0], height = in.size[1];
  if (in.dimensions == 2) {
    const auto w = static_cast<std::size_t>(width);
    for (std::int64_t y = 0; y < height; y += 2) {
      const std::uint8_t* top = in.cells.get() + static_cast<std::size_t>(y) * w;
      downscale_rows(top, y + 1 < height ? top + w : top, w,
                     out.cells.get() + static_cast<std::size_t>(y / 2 * out.size[0]));
    }
    return;
  }
  const auto plane = static_cast<std::size_t>(width * height);
  const auto out_plane = static_cast<std::size_t>(out.size[0] * out.size[1]);
  for (std::int64_t z = 0; z < out.size[2]; ++z) {
    const std::uint8_t* upper = in.cells.get() + static_cast<std::size_t>(2 * z) * plane;
    // With depth 5, output plane 2 is made from plane 4 alone, since plane 5 does not exist.
    const std::uint8_t* lower = 2 * z + 1 < in.size[2] ? upper + plane : upper;
    downscale_planes(upper, lower, width, height,
                     out.cells.get() + static_cast<std::size_t>(z) * out_plane);
  }
}

// The longer side decides: a 5x3 mask becomes an 8x8 level. Null cells in the result mean that
// memory ran out.
pyramid_level pad_level(const image* mask) {
  const std::int32_t side = std::max(roundup2(mask->width), roundup2(mask->height));
  pyramid_level level = try_make_level(2, side, side);
  if (!level.cells) return level;
  // The view shares the level's cells, so pad_into writes straight into the level.
  image out = view_level(level);
  pad_into(mask, &out);
  return level;
}

// Takes over the mask's buffer without copying, so it must already be a power-of-two square. The
// fields not set here keep their defaults.
pyramid_level adopt_level(image* mask) {
  CORE_ASSERT(mask->channels == 1 && mask->width == mask->height &&
              mask->width == roundup2(mask->width));
  pyramid_level level;
  level.size[0] = mask->width;
  level.size[1] = mask->height;
  level.cells.reset(mask->data);
  // The level now owns the buffer; leaving the pointer in the mask would give it two owners.
  mask->data = nullptr;
  return level;
}

// Appends levels until every side is 1: an 8x8 base gains 4x4, 2x2 and 1x1. On false the levels
// built so far stay in the pyramid, which then lacks its top.
bool add_levels(box_pyramid& pyramid) {
  CORE_ASSERT(!pyramid.levels.empty());
  for (;;) {
    const pyramid_level& last = pyramid.levels.back();
    if (last.size[0] <= 1 && last.size[1] <= 1 && last.size[2] <= 1) return true;
    pyramid_level next = make_next_level(last);
    if (!next.cells) return false;
    downscale_level(last, next);
    pyramid.levels.push_back(std::move(next));
  }
}

std::vector<std::int64_t> count_levels(const box_pyramid& pyramid) {
  std::vector<std::int64_t> counts;
  counts.reserve(pyramid.levels.size());
  for (const pyramid_level& level : pyramid.levels)
    counts.push_back(count_shape_cells(level.cells.get(), count_cells(level)));
  return counts;
}

// The image borrows the cells: it must not free them or outlive the level. The sides are narrowed
// to 32 bits, so they must fit.
image view_level(const pyramid_level& level) {
  CORE_ASSERT(level.dimensions == 2);
  return {static_cast<std::int32_t>(level.size[0]), static_cast<std::int32_t>(level.size[1]), 1,
          level.cells.get()};
}

// Prepares halving a picture row by row, with room for just two rows per level. A 5x3 picture has
// widths 5, 3, 2 and 1, so the block holds 2 x 11 = 22 bytes.
level_stream make_level_stream(std::size_t width, std::size_t height) {
  level_stream stream;
  std::size_t total = 0;
  for (std::size_t w = width, h = height;; w = (w + 1) / 2, h = (h + 1) / 2) {
    stream.widths[stream.levels++] = w;
    total += 2 * w;
    if (w <= 1 && h <= 1) break;
  }
  stream.counts.assign(stream.levels, 0);
  stream.block.resize(total);
  // Taken after the resize, because the row pointers lead into the block and a later change of its
  // size could invalidate them.
  std::uint8_t* at = stream.block.data();
  for (std::size_t k = 0; k < stream.levels; ++k) {
    stream.rows[k] = at;
    at += 2 * stream.widths[k];
  }
  return stream;
}

// Where the next row of level k must be written: the second slot while a first row waits for its
// partner, otherwise the first.
std::uint8_t* stream_row(level_stream& stream, std::size_t k) {
  return stream.rows[k] + (stream.waiting[k] ? stream.widths[k] : 0);
}

// Call this after writing a row to stream_row of the same level. Rows carry upwards like digits of
// a binary counter: row 2 of level 0 completes a row of level 1, and row 4 completes another,
// which in turn yields a row of level 2.
void take_row(level_stream& stream, std::size_t k) {
  const std::size_t top = stream.levels - 1;
  for (;; ++k) {
    // Counting comes before the change of `waiting`, since that flag tells stream_row which slot
    // holds the new row.
    stream.counts[k] +=
        count_shape_cells(stream_row(stream, k), static_cast<std::int64_t>(stream.widths[k]));
    if (k == top) return;
    if (!stream.waiting[k]) {
      stream.waiting[k] = true;
      return;
    }
    // Frees both slots for the rows that follow; their bytes stay intact for the halving below.
    stream.waiting[k] = false;
    const std::uint8_t* first = stream.rows[k];
    downscale_rows(first, first + stream.widths[k], stream.widths[k], stream_row(stream, k + 1));
  }
}

// Call once after the last row. A row still waiting is paired with itself, as downscale_level does
// with an odd height. Levels go upwards because each row passed on may complete a pair above or be
// left waiting there, to be handled in its turn.
void finish_stream(level_stream& stream) {
  for (std::size_t k = 0; k + 1 < stream.levels; ++k) {
    if (!stream.waiting[k]) continue;
    stream.waiting[k] = false;
    const std::uint8_t* alone = stream.rows[k];
    downscale_rows(alone, alone, stream.widths[k], stream_row(stream, k + 1));
    take_row(stream, k + 1);
  }
}

std::int64_t count_shape_cells(const std::uint8_t* cells, std::int64_t size) {
  // Byte counters within a block of fewer than 256 cells, summed into 64 bits: sums in vector
  // lanes of the bytes' own width, which WebAssembly's vectoriser otherwise widens lane by lane.
  constexpr std::int64_t block = 240;
  std::int64_t count = 0, i = 0;
  for (; i + block <= size; i += block) {
    // A 32-bit index inside the block keeps WebAssembly's vectoriser on narrow lanes.
    const std::uint8_t* at = cells + i;
    std::uint8_t in_block = 0;
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(block); ++k)
      in_block = static_cast<std::uint8_t>(in_block + (at[k] == shape));
    count += in_block;
  }
  // The cells left after the last full block: of 500 cells, two blocks take 480 and this loop the
  // other 20.
  for (; i < size; ++i) count += cells[i] == shape;
  return count;
}
