// Overlay pictures: a picture with every occupied box of one level tinted and outlined.
#pragma once

#include <cstdint>

#include "core/image.h"

// A new RGB picture of `in`'s size (3 channels); the boxes of side 2^level whose byte in `mask`
// is 0 are blended with the RGBA fill colour inside and the border colour on their outline.
// Null when memory runs out.
image* render_overlay(const image* in, const image* mask, std::int32_t level,
                      const std::uint8_t fill_colour[4], const std::uint8_t border_colour[4]);
