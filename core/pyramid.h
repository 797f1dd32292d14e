// Masks, their padding to a power-of-two square and the halving from level to level: the steps
// every measurement shares, each writing into a record its caller made.
#pragma once

#include <cstdint>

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
