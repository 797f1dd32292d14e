// Box counting: background mask, power-of-two padding, the level pyramid, counts, dimension.
#pragma once

#include <cstdint>

#include "core/fit.h"
#include "core/pyramid.h"
#include "images/image.h"

// One level of the pyramid, finest first. The list owns its nodes and every level's mask.
struct mipmap {
  mipmap* next;        // the next coarser level, null after the 1 x 1 level
  ::image* image;      // the level's mask: pixel (i, j) is the box of side 2^level at (i, j)
  std::int32_t level;  // k: boxes of 2^k x 2^k pixels
  std::int32_t count;  // occupied boxes, set by count_boxes
};

// A new mask: 255 where the pixel equals `colour` exactly, 0 elsewhere.
image* mask_image(const image* in, const std::uint8_t colour[3]);

// A new square mask of power-of-two side holding `in` at its top left, background elsewhere.
image* pad_image(const image* in);

// A new mask of half the width and height: a pixel is shape when any of its four is.
image* downscale_image(const image* in);

// The level list built on a padded mask, which becomes (and is owned as) level 0: the core's
// pyramid (core/pyramid.h) of the mask, each level's samples taken over by its node.
mipmap* generate_mipmaps(image* in);

// Stores in every level the number of its shape pixels.
void count_boxes(mipmap* list);

// |slope| of log2(count) against level over args.start_radius..args.end_radius; a radius
// outside the pyramid ends the run with an error naming the allowed range.
double compute_dimension(const mipmap* list);

// Releases every node of the list and every level's mask. The run keeps its list until the
// process ends; tests and the fuzz target, which build many, release them.
void free_mipmaps(mipmap* list);
