// The outline of a shape: shape pixels with background directly beside them.
#pragma once

#include "core/image.h"

// Keeps in `out` (of `in`'s size) the shape pixels (0) with a non-zero neighbour above, below,
// left or right inside the picture; everything else becomes 255.
void edge_into(const image* in, image* out);
