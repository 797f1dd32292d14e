// The outline of a shape: shape pixels with background directly beside them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image.h"

// One row of the outline: the shape cells (0) of `row` with a non-zero neighbour in `above`,
// `below` or beside them stay, everything else becomes 255. `outside` stands for the missing
// neighbour of the first and last cell: 0 where nothing lies beyond the row (no neighbour is
// like a shape neighbour), 255 where background surrounds it.
void outline_row(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                 std::size_t width, std::uint8_t outside, std::uint8_t* out);

// Keeps in `out` (of `in`'s size) the shape pixels (0) with a non-zero neighbour above, below,
// left or right inside the picture; everything else becomes 255.
void edge_into(const image* in, image* out);
