// The outline of a shape: shape pixels with background directly beside them.
#pragma once

#include "images/image.h"

// A new mask keeping the shape pixels (0) with a non-zero neighbour above, below, left or right
// inside the picture; everything else becomes 255.
image* edge_image(const image* in);
// The same into a record of the same size.
void edge_into(const image* in, image* out);
