// tessimeter's PNG files: its input read, and its overlays written, with libpng's defaults.
#pragma once

#include "core/png.h"
#include "images/image.h"

// A new 3-channel 8-bit RGB record of the picture in `filename`, or null when it cannot be read.
// Prints nothing itself (libpng's default handlers may); when `why` is given it says why.
image* read_image(const char* filename, read_failure* why = nullptr);

// Writes a 3-channel record as an 8-bit truecolour PNG; 0 on success, 2 when memory ran out,
// 1 on any other failure.
int write_image(const image* im, const char* filename);
