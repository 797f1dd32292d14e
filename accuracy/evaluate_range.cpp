// How near the theory the suggested scaling range comes, against the default radii and every
// fixed range, on a set of fractals of known dimension drawn off the examples' sizes and places.
//
//   evaluate_range              prints the table of the test set (Markdown)
//   evaluate_range --counts     prints the test set's counts, one picture a line
//   evaluate_range FILE.png...  prints per file: levels, suggested start, end and dimension
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/measure.h"
#include "examples/drawing.h"

namespace {

// The quadratic Koch curve: each segment becomes eight of a quarter of its length.
void draw_quadratic_koch(image* im, double x0, double y0, double x1, double y1, int depth) {
  if (depth == 0) {
    draw_line(im, x0, y0, x1, y1);
    return;
  }
  const double ux = (x1 - x0) / 4, uy = (y1 - y0) / 4;
  const double nx = -uy, ny = ux;  // a quarter turned by 90 degrees
  const double px[9] = {x0,          x0 + ux,          x0 + ux + nx,     x0 + 2 * ux + nx,
                        x0 + 2 * ux, x0 + 2 * ux - nx, x0 + 3 * ux - nx, x0 + 3 * ux,
                        x1};
  const double py[9] = {y0,          y0 + uy,          y0 + uy + ny,     y0 + 2 * uy + ny,
                        y0 + 2 * uy, y0 + 2 * uy - ny, y0 + 3 * uy - ny, y0 + 3 * uy,
                        y1};
  for (int i = 0; i < 8; ++i)
    draw_quadratic_koch(im, px[i], py[i], px[i + 1], py[i + 1], depth - 1);
}

// The Cantor dust: of the 3 x 3 cells keep the four corners.
bool in_cantor_dust(std::int64_t x, std::int64_t y, int depth) {
  for (int i = 0; i < depth; ++i, x /= 3, y /= 3)
    if (x % 3 == 1 || y % 3 == 1) return false;
  return true;
}

struct shape_kind {
  const char* name;
  double pieces, scale;  // similarity dimension log(pieces) / log(scale)
};

const shape_kind kinds[] = {{"koch", 4, 3},
                            {"quadratic-koch", 8, 4},
                            {"carpet", 8, 3},
                            {"cantor-dust", 4, 3},
                            {"sierpinski", 3, 2}};
const std::int32_t sides[] = {900, 1900, 3500, 6200};

// A shape of about `side` pixels at (left, top) on a white picture with margins: cells of the
// self-similar shapes are not whole pixels, and nothing lines up with the box grid.
image* draw_test_shape(const shape_kind& kind, std::int32_t side, std::int32_t left,
                       std::int32_t top, std::int32_t right, std::int32_t bottom) {
  const std::int32_t width = left + side + right, height = top + side + bottom;
  image* im = alloc_image(width, height, 3);
  std::memset(im->data, 255, std::size_t(width) * std::size_t(height) * 3);
  const std::string name = kind.name;
  if (name == "koch") {
    int depth = 0;
    for (double segment = side; segment > 3; segment /= 3) ++depth;
    const double y = top + side * (0.5 + std::sqrt(3.0) / 12);
    draw_koch(im, left, y, left + side - 1, y, depth);
  } else if (name == "quadratic-koch") {
    int depth = 0;
    for (double segment = side; segment > 4; segment /= 4) ++depth;
    const double y = top + side * 0.5;
    draw_quadratic_koch(im, left, y, left + side - 1, y, depth);
  } else if (name == "carpet" || name == "cantor-dust") {
    int depth = 0;
    std::int64_t cells = 1;
    while (cells * 3 <= side) cells *= 3, ++depth;
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x < side; ++x) {
        const std::int64_t cx = x * cells / side, cy = y * cells / side;
        if (name == "carpet" ? in_carpet(cx, cy) : in_cantor_dust(cx, cy, depth))
          set_black(im, left + x, top + y);
      }
  } else {
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x <= y; ++x)
        if ((x & (y - x)) == 0) set_black(im, left + x, top + y);
  }
  return im;
}

struct result_row {
  std::string shape;
  std::int32_t side, width, height;
  double theory;
  std::vector<std::int64_t> counts;
  double default_dimension;
  std::optional<line_fit> suggested;
};

std::string format_range(const std::optional<line_fit>& fit) {
  if (!fit) return "none";
  char text[64];
  std::snprintf(text, sizeof text, "%.6g (%d to %d)", fit->dimension, fit->start, fit->end);
  return text;
}

int print_files(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const measurement m = measure_file(argv[i], measure_settings{});
    if (!m.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], m.error.c_str());
      return 1;
    }
    if (m.suggested)
      std::printf("%s %zu %d %d %.6g\n", argv[i], m.counts.size(), m.suggested->start,
                  m.suggested->end, m.suggested->dimension);
    else
      std::printf("%s %zu none\n", argv[i], m.counts.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool counts_only = argc == 2 && std::strcmp(argv[1], "--counts") == 0;
  if (argc > 1 && !counts_only) return print_files(argc, argv);
  // Margins from a fixed sequence, so that every run draws the same set.
  std::uint32_t seed = 12345;
  auto next_margin = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::int32_t>((seed >> 16) % 97) + 3;
  };
  std::vector<result_row> rows;
  for (const shape_kind& kind : kinds)
    for (std::int32_t side : sides) {
      const std::int32_t left = next_margin(), top = next_margin(), right = next_margin(),
                         bottom = next_margin();
      image* im = draw_test_shape(kind, side, left, top, right, bottom);
      const measurement m = measure_picture(view_of(im), measure_settings{});
      rows.push_back({kind.name, side, im->width, im->height,
                      std::log(kind.pieces) / std::log(kind.scale), m.counts, m.fit.dimension,
                      m.suggested});
      free_image(im);
    }

  if (counts_only) {
    for (const result_row& r : rows) {
      std::printf("%s %d %d %d %.17g", r.shape.c_str(), r.side, r.width, r.height, r.theory);
      for (std::int64_t c : r.counts) std::printf(" %lld", static_cast<long long>(c));
      std::printf("\n");
    }
    return 0;
  }

  // The best fixed range in hindsight: start a counted from the bottom or the top, end counted
  // from the top, the same for every picture.
  double best_error = INFINITY;
  std::string best_name;
  for (int from_top = 0; from_top < 2; ++from_top)
    for (std::int32_t a = 0; a < 8; ++a)
      for (std::int32_t b = 1; b < 8; ++b) {
        double total = 0;
        bool valid = true;
        for (const result_row& r : rows) {
          const std::int32_t top = static_cast<std::int32_t>(r.counts.size()) - 1;  // L
          const std::int32_t start = from_top ? top - a : a, end = top - b;
          if (start < 0 || end <= start || end >= top) {
            valid = false;
            break;
          }
          total += std::fabs(fit_counts(r.counts, start, end).dimension - r.theory);
        }
        if (valid && total / double(rows.size()) < best_error) {
          best_error = total / double(rows.size());
          best_name = (from_top ? "L - " + std::to_string(a) : std::to_string(a)) + " to L - " +
                      std::to_string(b);
        }
      }

  double default_total = 0, suggested_total = 0;
  std::printf(
      "| shape | side (px) | picture (px) | theory | radii 1 to 3 | error | suggested | error |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const result_row& r : rows) {
    const double default_error = std::fabs(r.default_dimension - r.theory);
    // A picture where the rule finds nothing counts with the default's error.
    const double suggested_error =
        r.suggested ? std::fabs(r.suggested->dimension - r.theory) : default_error;
    default_total += default_error;
    suggested_total += suggested_error;
    char error[32] = "";
    if (r.suggested) std::snprintf(error, sizeof error, "%+.4f", r.suggested->dimension - r.theory);
    std::printf("| %s | %d | %d x %d | %.5f | %.6g | %+.4f | %s | %s |\n", r.shape.c_str(), r.side,
                r.width, r.height, r.theory, r.default_dimension, r.default_dimension - r.theory,
                format_range(r.suggested).c_str(), error);
  }
  const double n = double(rows.size());
  std::printf(
      "\nMean distance from the theory over %zu pictures: radii 1 to 3 %.4f; best fixed "
      "range (%s) %.4f, %.2f times nearer; suggested range %.4f, %.2f times nearer.\n",
      rows.size(), default_total / n, best_name.c_str(), best_error, default_total / n / best_error,
      suggested_total / n, default_total / suggested_total);
  return 0;
}
