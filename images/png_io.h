// PNG files in and out of image records.
#pragma once

#include <cstdint>

#include "images/image.h"

// The widest and highest picture the analysis can pad to a power-of-two square whose sample
// count still fits 32-bit sizes.
constexpr std::int32_t max_picture_side = 32768;

enum class read_failure {
  unreadable,  // not a PNG picture, damaged, or beyond the record's 32-bit size bound
  too_large,   // wider or higher than max_picture_side
};

// A new 3-channel 8-bit RGB record of the picture in `filename`, or null when it cannot be read.
// Prints nothing itself (libpng's default handlers may); when `why` is given it says why.
image* read_image(const char* filename, read_failure* why = nullptr);

// Writes a 3-channel record as an 8-bit truecolour PNG; 0 on success, 1 on any failure.
int write_image(const image* im, const char* filename);
