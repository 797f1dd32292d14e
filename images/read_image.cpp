// tessimeter's input: the core reader with libpng's own handlers, limits and chunk handling.
#include "images/png_io.h"

image* read_image(const char* filename, read_failure* why) {
  return read_whole_png(filename, false, png_read_settings{}, why);
}
