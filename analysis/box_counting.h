// Box counting: background mask, power-of-two padding, the level pyramid, counts, dimension.
#pragma once

#include <cstdint>
#include <span>

#include "images/image.h"

// Mask bytes: 0 marks a shape pixel, 255 a background pixel.
constexpr std::uint8_t shape = 0;
constexpr std::uint8_t background = 255;

// One level of the pyramid, finest first. The list owns its nodes and every level's mask.
struct mipmap {
  mipmap* next;        // the next coarser level, null after the 1 x 1 level
  ::image* image;      // the level's mask: pixel (i, j) is the box of side 2^level at (i, j)
  std::int32_t level;  // k: boxes of 2^k x 2^k pixels
  std::int32_t count;  // occupied boxes, set by count_boxes
};

// A new mask: 255 where the pixel equals `colour` exactly, 0 elsewhere.
image* mask_image(const image* in, const std::uint8_t colour[3]);
// The same into a 1-channel record of the same size.
void mask_into(const image* in, const std::uint8_t colour[3], image* out);

// The smallest power of two not below a; 1 for anything up to 1. a must not exceed 2^30.
std::int32_t roundup2(std::int32_t a);

// A new square mask of power-of-two side holding `in` at its top left, background elsewhere.
image* pad_image(const image* in);
// The same into a square record of that side.
void pad_into(const image* in, image* out);

// A new mask of half the width and height: a pixel is shape when any of its four is.
image* downscale_image(const image* in);
// The same into a record of half the width and height.
void downscale_into(const image* in, image* out);

// The level list built on a padded mask, which becomes (and is owned as) level 0.
mipmap* generate_mipmaps(image* in);

// Stores in every level the number of its shape pixels.
void count_boxes(mipmap* list);
// The number of shape pixels of one mask.
std::int32_t count_shape(const image* mask);

// The least-squares slope of values[i] against i.
double simple_linear_regression(std::span<const double> values);

// |slope| of log2(count) against level over args.start_radius..args.end_radius; a radius
// outside the pyramid ends the run with an error naming the allowed range.
double compute_dimension(const mipmap* list);

// Releases every node of the list and every level's mask. The run keeps its list until the
// process ends; tests and the fuzz target, which build many, release them.
void free_mipmaps(mipmap* list);
