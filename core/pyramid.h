// Masks, their padding to a power-of-two square and the halving from level to level: the steps
// every measurement shares, each writing into a record its caller made.
#pragma once

#include <cstdint>
#include <memory>

#include "core/image.h"

// Mask bytes: 0 marks a shape pixel, 255 a background pixel.
constexpr std::uint8_t shape = 0;
constexpr std::uint8_t background = 255;

// The smallest power of two not below a; 1 for anything up to 1. a must not exceed 2^30.
std::int32_t roundup2(std::int32_t a);

// `in` at the top left of the square record `out` of power-of-two side, background elsewhere.
void pad_into(const image* in, image* out);

// The next level into a record of half the width and height: a pixel is shape when any of its
// four is.
void downscale_into(const image* in, image* out);

// The number of shape pixels of one mask.
std::int32_t count_shape(const image* mask);

// One level of a pyramid of 2 or 3 dimensions, kept without padding: the padding of a
// power-of-two square or cube is background, which never adds a box, so a level of the padded
// pyramid is this record with background beyond `size`. Cells are shape or background, planes
// then rows then columns, without gaps; in 2-D size[2] is 1.
struct pyramid_level {
  std::int32_t dimensions = 2;
  std::int64_t size[3] = {0, 0, 1};  // columns, rows, planes
  std::unique_ptr<std::uint8_t[]> cells;
};

// The number of cells of a level.
std::int64_t count_cells(const pyramid_level& level);

// A level of that size, its cells unset. Throws std::bad_alloc when memory runs out.
pyramid_level make_level(std::int32_t dimensions, std::int64_t width, std::int64_t height,
                         std::int64_t depth = 1);

// The size of the next level: every side halved, rounding up.
pyramid_level make_next_level(const pyramid_level& in);

// The next level into `out` (made by make_next_level): a cell is shape when any of the 2^d
// cells it covers is; a last odd column, row or plane covers only what lies inside.
void downscale_level(const pyramid_level& in, pyramid_level& out);

// One plane of a 3-D level from two planes of the level below, width x height cells each; a
// last odd plane is passed as both. The rows of `out` are (width + 1) / 2 cells long.
void downscale_planes(const std::uint8_t* upper, const std::uint8_t* lower, std::int64_t width,
                      std::int64_t height, std::uint8_t* out);

// The number of shape cells among `size` cells, in 64 bits.
std::int64_t count_shape_cells(const std::uint8_t* cells, std::int64_t size);
