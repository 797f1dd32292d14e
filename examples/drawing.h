// Drawing helpers shared by the example pictures and the accuracy test set: black on white RGB.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "images/image.h"

// Blackens pixels in a three-channel picture. Lines and Koch curves reach the samples through one
// setter that drops points outside the picture, so callers may pass coordinates past the border.
// The carpet and Vicsek tests touch no picture: they compare the base-3 digits of x and y, lowest
// first.
inline void set_black(image* im, std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= im->width || y >= im->height) return;
  std::uint8_t* p = im->data + (y * im->width + x) * 3;
  p[0] = p[1] = p[2] = 0;
}

inline void draw_line(image* im, double x0, double y0, double x1, double y1) {
  // The added 1 keeps the divisor above zero for a single point and the samples less than a pixel
  // apart, so the line has no gaps.
  const double steps = std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
  for (double i = 0; i <= steps; ++i) {
    const double t = i / steps;
    set_black(im, std::llround(x0 + (x1 - x0) * t), std::llround(y0 + (y1 - y0) * t));
  }
}

inline void draw_koch(image* im, double x0, double y0, double x1, double y1, int depth) {
  if (depth == 0) {
    draw_line(im, x0, y0, x1, y1);
    return;
  }
  const double dx = (x1 - x0) / 3, dy = (y1 - y0) / 3;
  const double ax = x0 + dx, ay = y0 + dy, bx = x0 + 2 * dx, by = y0 + 2 * dy;
  // The peak of the bump: the middle third turned by 60 degrees.
  const double px = ax + dx * 0.5 + dy * std::sqrt(3.0) / 2;
  // From (0, 9) to (9, 9) the peak is about (4.5, 6.4): upwards, as y grows downwards.
  const double py = ay + dy * 0.5 - dx * std::sqrt(3.0) / 2;
  draw_koch(im, x0, y0, ax, ay, depth - 1);
  draw_koch(im, ax, ay, px, py, depth - 1);
  draw_koch(im, px, py, bx, by, depth - 1);
  draw_koch(im, bx, by, x1, y1, depth - 1);
}

// (4, 3) passes at the ones digit but has 1 and 1 at the threes, so it is a hole.
inline bool in_carpet(std::int64_t x, std::int64_t y) {
  for (; x > 0 || y > 0; x /= 3, y /= 3)
    if (x % 3 == 1 && y % 3 == 1) return false;
  return true;
}

inline bool in_vicsek(std::int64_t x, std::int64_t y) {
  for (; x > 0 || y > 0; x /= 3, y /= 3) {
    const std::int64_t a = x % 3, b = y % 3;
    if (!((a == 1 && b == 1) || (a != 1 && b != 1))) return false;
  }
  return true;
}
