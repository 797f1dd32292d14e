// The transformations the reader asks of libpng, shared with the benchmark of its decode floor.
#pragma once

#include <png.h>

// After png_read_info: asks for 8-bit samples, grey as RGB, palettes and transparency expanded
// and the passes of an interlaced picture combined, then updates `info` to match. Alpha stays,
// and gamma and colour space are left alone so that the samples are the values as stored.
// libpng may raise an error here: call it inside the frame that catches libpng's long jump.
inline void set_read_transforms(png_structp png, png_infop info) {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}
