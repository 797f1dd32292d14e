// The program's outline stage.
#pragma once

#include "core/edge.h"
#include "images/image.h"

// A new mask keeping the shape pixels (0) with a non-zero neighbour above, below, left or right
// inside the picture; everything else becomes 255.
image* edge_image(const image* in);
