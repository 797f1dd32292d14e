// The program's edge filter stage.
#include "analysis/box_counting.h"
#include "analysis/edge.h"
#include "cli/errors.h"

// The outline goes into a new, uninitialised mask that edge_into must fill completely; the caller
// frees it.
image* edge_image(const image* in) {
  TM_ASSERT(in);
  TM_ASSERT(in->channels == 1);
  image* out = alloc_image_uninitialised(in->width, in->height, in->channels);
  edge_into(in, out);
  return out;
}
