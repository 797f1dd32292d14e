// tessimeter's overlays: the core writer, at libpng's strongest compression.
#include "images/png_io.h"

int write_image(const image* im, const char* filename) {
  return write_png_file(im, filename);
}
