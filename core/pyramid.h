// Masks, their padding to a power-of-two square and the pyramid of levels that halves them: the
// one pyramid every measurement builds, and the steps it is built of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/image.h"

// Mask bytes: 0 marks a shape pixel, 255 a background pixel.
constexpr std::uint8_t shape = 0;
constexpr std::uint8_t background = 255;

// The smallest power of two not below a; 1 for anything up to 1. a must not exceed 2^30.
std::int32_t roundup2(std::int32_t a);

// `in` at the top left of the square record `out` of power-of-two side, background elsewhere.
void pad_into(const image* in, image* out);

// Fills the square record `out` of power-of-two side with background beyond the width x height
// rectangle at its top left, which holds a mask already.
void fill_padding(image* out, std::int32_t width, std::int32_t height);

// The next level into a record of half the width and height: a pixel is shape when any of its
// four is.
void downscale_into(const image* in, image* out);

// The number of shape pixels of one mask.
std::int32_t count_shape(const image* mask);

// Cells of a level, from the C heap so that a level can become an image record's samples.
struct release_cells {
  void operator()(std::uint8_t* cells) const;
};
using level_cells = std::unique_ptr<std::uint8_t[], release_cells>;

// One level of a pyramid of 2 or 3 dimensions: cell (x, y, z) is the box of side 2^k at
// (x, y, z). Cells are shape or background, planes then rows then columns, without gaps; in
// 2-D size[2] is 1. A picture's levels are padded squares of power-of-two side; a volume's are
// kept without padding, which is background and never adds a box.
struct pyramid_level {
  std::int32_t dimensions = 2;
  std::int64_t size[3] = {0, 0, 1};  // columns, rows, planes
  level_cells cells;
};

// The levels of one mask, finest first, down to a single cell: levels[i] is level first + i.
// A pyramid streamed from its finest level may leave the levels below `first` out.
struct box_pyramid {
  std::int32_t first = 0;
  std::vector<pyramid_level> levels;
};

// The number of cells of a level.
std::int64_t count_cells(const pyramid_level& level);

// A level of that size, its cells unset, or with null cells when memory runs out.
pyramid_level try_make_level(std::int32_t dimensions, std::int64_t width, std::int64_t height,
                             std::int64_t depth = 1);

// try_make_level, throwing std::bad_alloc when memory runs out.
pyramid_level make_level(std::int32_t dimensions, std::int64_t width, std::int64_t height,
                         std::int64_t depth = 1);

// The size of the next level (every side halved, rounding up), or null cells without memory.
pyramid_level make_next_level(const pyramid_level& in);

// The next level into `out` (made by make_next_level): a cell is shape when any of the 2^d
// cells it covers is; a last odd column, row or plane covers only what lies inside.
void downscale_level(const pyramid_level& in, pyramid_level& out);

// One plane of a 3-D level from two planes of the level below, width x height cells each; a
// last odd plane is passed as both. The rows of `out` are (width + 1) / 2 cells long.
void downscale_planes(const std::uint8_t* upper, const std::uint8_t* lower, std::int64_t width,
                      std::int64_t height, std::uint8_t* out);

// Level 0 of a picture's pyramid: `mask` (1 channel) at the top left of the smallest
// power-of-two square that holds it, background elsewhere. Null cells without memory.
pyramid_level pad_level(const image* mask);

// A square mask of power-of-two side as a level: the level takes its samples and leaves the
// record with none (its caller still owns the record).
pyramid_level adopt_level(image* mask);

// Adds the levels above the last one until a single cell is left. False when memory runs out;
// the levels made until then stay.
bool add_levels(box_pyramid& pyramid);

// The number of shape cells of every level, finest first.
std::vector<std::int64_t> count_levels(const box_pyramid& pyramid);

// A 2-D level seen as a mask record, for what reads masks; the level keeps its cells.
image view_level(const pyramid_level& level);

// One row of the next level of a 2-D level from two of its rows, `width` cells each: a cell is
// shape when any of the four it covers is; a last odd column covers two, and a last odd row is
// passed as both rows.
void downscale_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width,
                    std::uint8_t* out);

// The counts of a 2-D pyramid made row by row as the rows of level 0 arrive, without any level
// held whole: each level keeps two rows, the second waiting for its pair, so all stay in the
// cache. Sides are the mask's own; the padding, background, adds no box.
struct level_stream {
  static constexpr std::size_t most_levels = 64;
  std::size_t levels = 0;
  std::vector<std::int64_t> counts;               // shape cells per level, level 0 first
  std::array<std::size_t, most_levels> widths{};  // of each level's rows
  std::array<std::uint8_t*, most_levels> rows{};  // two rows per level, in `block`
  std::array<bool, most_levels> waiting{};        // a level's first row waits for its second
  std::vector<std::uint8_t> block;
};

// A stream for a width x height mask, levels 0 up to the single box. Throws std::bad_alloc.
level_stream make_level_stream(std::size_t width, std::size_t height);

// Where the next row of level k is to be written: rows of level 0 from a reader, or rows of
// level 1 from one that halves as it reads.
std::uint8_t* stream_row(level_stream& stream, std::size_t k);

// The row just written at stream_row(k) is complete: it is counted, and with its pair halved
// into the next level.
void take_row(level_stream& stream, std::size_t k);

// After the last row of level 0: a row left waiting at the bottom of a level of odd height
// stands alone, from the finest level up.
void finish_stream(level_stream& stream);

// The number of shape cells among `size` cells, in 64 bits.
std::int64_t count_shape_cells(const std::uint8_t* cells, std::int64_t size);
