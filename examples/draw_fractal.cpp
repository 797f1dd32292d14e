// Draws classic shapes of known dimension as black on white PNG pictures.
//
//   draw_fractal KIND SIDE OUT.png
//
// KIND: sierpinski (log2 3), koch (log3 4), carpet (log3 8), vicsek (log3 5), hilbert (2),
// square (2), line (1). carpet and vicsek use the largest power of 3 not above SIDE; hilbert
// joins cells 4 pixels apart.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "examples/drawing.h"
#include "images/image.h"
#include "images/png_io.h"

namespace {

// Cell of the Hilbert curve of order n (side 2^n) at distance d along it.
void hilbert_cell(std::int64_t side, std::int64_t d, std::int64_t* x, std::int64_t* y) {
  *x = *y = 0;
  for (std::int64_t s = 1; s < side; s *= 2) {
    const std::int64_t rx = 1 & (d / 2);
    const std::int64_t ry = 1 & (d ^ rx);
    if (ry == 0) {
      if (rx == 1) {
        *x = s - 1 - *x;
        *y = s - 1 - *y;
      }
      std::swap(*x, *y);
    }
    *x += s * rx;
    *y += s * ry;
    d /= 4;
  }
}

std::int32_t power_of_three_below(std::int32_t side) {
  std::int32_t p = 1;
  while (p * 3 <= side) p *= 3;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s sierpinski|koch|carpet|vicsek|hilbert|square|line SIDE OUT.png\n",
                 argv[0]);
    return 2;
  }
  const std::string_view kind = argv[1];
  std::int32_t side = static_cast<std::int32_t>(std::atol(argv[2]));
  if (side < 1 || side > 16384) {
    std::fprintf(stderr, "%s: SIDE must be 1 to 16384\n", argv[0]);
    return 2;
  }
  if (kind == "carpet" || kind == "vicsek") side = power_of_three_below(side);
  image* im = alloc_image(side, side, 3);
  std::memset(im->data, 255, static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3);

  if (kind == "sierpinski") {
    // Pascal's triangle mod 2: exact on every power-of-two grid.
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x <= y; ++x)
        if ((x & (y - x)) == 0) set_black(im, x, y);
  } else if (kind == "koch") {
    int depth = 0;
    for (double segment = side; segment > 3; segment /= 3) ++depth;
    const double y = side * (0.5 + std::sqrt(3.0) / 12);
    draw_koch(im, 0, y, side - 1, y, depth);
  } else if (kind == "carpet" || kind == "vicsek") {
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x < side; ++x)
        if (kind == "carpet" ? in_carpet(x, y) : in_vicsek(x, y)) set_black(im, x, y);
  } else if (kind == "hilbert") {
    // Cells 4 pixels apart, joined through their centres: the curve stays a curve, with 3 pixels
    // of background between its runs. Boxes below 4 pixels see lines; boxes of 4 pixels and more
    // see the filled square that the curve tends to.
    std::int64_t cells = 1;
    while (cells * 2 <= side / 4) cells *= 2;
    std::int64_t px = 0, py = 0;
    for (std::int64_t d = 0; d < cells * cells; ++d) {
      std::int64_t x, y;
      hilbert_cell(cells, d, &x, &y);
      if (d > 0)
        draw_line(im, double(4 * px + 2), double(4 * py + 2), double(4 * x + 2), double(4 * y + 2));
      px = x;
      py = y;
    }
  } else if (kind == "square") {
    for (std::int64_t y = side / 4; y < side - side / 4; ++y)
      for (std::int64_t x = side / 4; x < side - side / 4; ++x) set_black(im, x, y);
  } else if (kind == "line") {
    draw_line(im, 0, 0, side - 1, (side - 1) / 3.0);
  } else {
    std::fprintf(stderr, "%s: unknown shape '%s'\n", argv[0], argv[1]);
    return 2;
  }
  if (write_image(im, argv[3]) != 0) {
    std::fprintf(stderr, "%s: failed writing %s\n", argv[0], argv[3]);
    return 1;
  }
  free_image(im);
  return 0;
}
