// How near the theory the suggested scaling range comes, against the default radii and every
// fixed range, on a set of fractals of known dimension drawn off the examples' sizes and places.
//
//   evaluate_range              prints the table of the test set (Markdown), then the
//                               interval's coverage on the study set (see study_set)
//   evaluate_range --counts     prints the test set's counts, one picture a line
//   evaluate_range --study      prints the study set picture by picture, then its summary
//   evaluate_range --check      fails unless the study set meets the interval's goals
//   evaluate_range FILE.png...  prints per file: levels, suggested start, end and dimension
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/measure.h"
#include "examples/drawing.h"

namespace {

// The quadratic Koch curve: each segment becomes eight of a quarter of its length.
void draw_quadratic_koch(image* im, double x0, double y0, double x1, double y1, int depth) {
  // Each level of recursion multiplies the number of strokes by eight, so a call with depth 4 ends
  // in 8^4 = 4096 calls of draw_line. Nothing is drawn at the levels above zero.
  if (depth == 0) {
    draw_line(im, x0, y0, x1, y1);
    return;
  }
  const double ux = (x1 - x0) / 4, uy = (y1 - y0) / 4;
  // A quarter turn maps (ux, uy) to (-uy, ux). As y grows downwards in the picture, a segment
  // running right gets its first bump below itself and its second above.
  const double nx = -uy, ny = ux;  // a quarter turned by 90 degrees
  // The nine corners in drawing order. From (0, 0) to (4, 0) they are (0,0), (1,0), (1,1), (2,1),
  // (2,0), (2,-1), (3,-1), (3,0), (4,0). The last one is x1, y1 itself rather than a sum, so
  // rounding cannot shift the end of the segment.
  const double px[9] = {x0,          x0 + ux,          x0 + ux + nx,     x0 + 2 * ux + nx,
                        x0 + 2 * ux, x0 + 2 * ux - nx, x0 + 3 * ux - nx, x0 + 3 * ux,
                        x1};
  const double py[9] = {y0,          y0 + uy,          y0 + uy + ny,     y0 + 2 * uy + ny,
                        y0 + 2 * uy, y0 + 2 * uy - ny, y0 + 3 * uy - ny, y0 + 3 * uy,
                        y1};
  // Neighbouring pieces take their common corner from the same array entry, so the curve stays
  // joined at every depth.
  for (int i = 0; i < 8; ++i)
    draw_quadratic_koch(im, px[i], py[i], px[i + 1], py[i + 1], depth - 1);
}

// The Cantor dust: of the 3 x 3 cells keep the four corners.
bool in_cantor_dust(std::int64_t x, std::int64_t y, int depth) {
  // Each round looks at one base-3 digit of x and y, the finest first; a digit 1 in either means a
  // middle row or column at that scale. With depth 2, cell (6, 2) has the digits 0, 2 and 2, 0 and
  // stays, while (3, 0) fails in the second round. The coordinates must not be negative, since
  // their remainders would never equal 1.
  for (int i = 0; i < depth; ++i, x /= 3, y /= 3)
    if (x % 3 == 1 || y % 3 == 1) return false;
  return true;
}

// A row of the table that ties a shape's name to its exact dimension. Koch with 4 pieces at scale
// 3 gives log 4 / log 3 = 1.2619, the quadratic curve log 8 / log 4 = 1.5.
struct shape_kind {
  const char* name;
  double pieces, scale;  // similarity dimension log(pieces) / log(scale)
};

// draw_test_shape chooses its branch by these names, and a name it does not compare falls through
// to the Sierpinski branch. A new row here therefore needs a branch there as well. The rows also
// enter the test set, with one picture per side.
const shape_kind kinds[] = {{"koch", 4, 3},
                            {"quadratic-koch", 8, 4},
                            {"carpet", 8, 3},
                            {"cantor-dust", 4, 3},
                            {"sierpinski", 3, 2}};
// Five kinds at four sides make the 20 pictures of the test set.
const std::int32_t sides[] = {900, 1900, 3500, 6200};

// A shape of about `side` pixels at (left, top) on a white picture with margins: cells of the
// self-similar shapes are not whole pixels, and nothing lines up with the box grid.
image* draw_test_shape(const shape_kind& kind, std::int32_t side, std::int32_t left,
                       std::int32_t top, std::int32_t right, std::int32_t bottom) {
  // The margins are added outside the shape, so `side` stays the shape's own extent whatever the
  // margins are. The caller owns the image returned and has to free it.
  const std::int32_t width = left + side + right, height = top + side + bottom;
  image* im = alloc_image(width, height, 3);
  std::memset(im->data, 255, std::size_t(width) * std::size_t(height) * 3);
  const std::string name = kind.name;
  if (name == "koch") {
    int depth = 0;
    // Divides until a stroke is at most 3 pixels long. Side 900 goes through 300, 100, 33.3, 11.1
    // and 3.7 to 1.23, which makes depth 6.
    for (double segment = side; segment > 3; segment /= 3) ++depth;
    // A Koch curve on a base of length s is s * sqrt(3) / 6 high. Setting the base half of that
    // below the middle centres a curve that bulges upwards; for side 900 the base lies about 580
    // pixels below `top`.
    const double y = top + side * (0.5 + std::sqrt(3.0) / 12);
    draw_koch(im, left, y, left + side - 1, y, depth);
  } else if (name == "quadratic-koch") {
    int depth = 0;
    // The same rule with quarters and a limit of 4 pixels: 900 goes through 225, 56.25 and 14.06
    // to 3.52, so the depth is 4.
    for (double segment = side; segment > 4; segment /= 4) ++depth;
    // This curve reaches equally far above and below its base, so the base lies in the middle
    // without a correction.
    const double y = top + side * 0.5;
    draw_quadratic_koch(im, left, y, left + side - 1, y, depth);
  } else if (name == "carpet" || name == "cantor-dust") {
    int depth = 0;
    // Becomes the largest power of three that fits into the side, with depth as its exponent: side
    // 900 gives 729 cells and depth 6. in_cantor_dust needs that depth to know how many digits to
    // test.
    std::int64_t cells = 1;
    while (cells * 3 <= side) cells *= 3, ++depth;
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x < side; ++x) {
        // Scales a pixel to its cell, rounding down. With 729 cells on 900 pixels a cell is one or
        // two pixels wide, and pixel 899 falls into cell 728, the last one. As there are never
        // more cells than pixels, no cell is skipped.
        const std::int64_t cx = x * cells / side, cy = y * cells / side;
        if (name == "carpet" ? in_carpet(cx, cy) : in_cantor_dust(cx, cy, depth))
          set_black(im, left + x, top + y);
      }
  } else {
    // Pascal's triangle modulo 2: the entry x of row y is odd exactly when x and y - x share no
    // binary digit. Row 3 is full, while row 4 keeps just x = 0 and x = 4. The pattern is drawn
    // one entry per pixel without scaling, so a side that is no power of two cuts it off in
    // mid-generation.
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x <= y; ++x)
        if ((x & (y - x)) == 0) set_black(im, left + x, top + y);
  }
  return im;
}

// What is kept of a test picture once its image is freed: enough for the --counts lines, the
// search for the best fixed range and the table. The interval's ends are read for the table only
// when `suggested` holds a fit.
struct result_row {
  std::string shape;
  std::int32_t side, width, height;
  double theory;
  std::vector<std::int64_t> counts;
  double default_dimension;
  std::optional<line_fit> suggested;
  double ci_low, ci_high;
};

// Gives the dimension to six significant digits and then the range, as in "1.26186 (2 to 7)".
std::string format_range(const std::optional<line_fit>& fit) {
  if (!fit) return "none";
  char text[64];
  std::snprintf(text, sizeof text, "%.6g (%d to %d)", fit->dimension, fit->start, fit->end);
  return text;
}

int print_files(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    measure_settings settings;
    // The same number of grid positions as in the test and study sets, so that a file's figures
    // can be compared with theirs.
    settings.grids = suggested_grids;
    const measurement m = measure_file(argv[i], settings);
    // The first file that cannot be measured ends the run with status 1. Lines already printed
    // stay, and the files after it are not looked at.
    if (!m.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], m.error.c_str());
      return 1;
    }
    // A line has seven fields with a suggestion and three without; the number of levels comes
    // second in both, so a reader can tell them apart by the third field.
    if (m.suggested)
      std::printf("%s %zu %d %d %.6g %.4f %.4f\n", argv[i], m.counts.size(), m.suggested->start,
                  m.suggested->end, m.suggested->dimension, m.suggested_ci_low,
                  m.suggested_ci_high);
    else
      std::printf("%s %zu none\n", argv[i], m.counts.size());
  }
  return 0;
}

// The study set: pictures of known dimension drawn to the pixel (sides 1024 to 8192 with their
// margins, lines 1 pixel wide, the finest generation at most 3 pixels), moved copies of some of
// them, and pictures with no single dimension, measured with the report's grid positions.
struct study_picture {
  // A picture to be drawn later, with what report_study needs to judge it. The group "dark" is
  // checked for a warning alone; otherwise a finite theory sends the picture to the drawn tally
  // when the group is empty and to the copies when it is not.
  std::string name;
  double theory;      // NaN: no single dimension
  std::string group;  // the picture a moved copy was moved from, empty for the others
  // Makes a new image at each call, which the caller frees. Holding the recipe instead of the
  // pixels keeps the 126 pictures of the set from being in memory together.
  std::function<image*()> draw;
};

image* blank_picture(std::int32_t width, std::int32_t height) {
  image* im = alloc_image(width, height, 3);
  std::memset(im->data, 255, std::size_t(width) * std::size_t(height) * 3);
  return im;
}

// The shape `kind` of `side` pixels at margin (left, top), drawn with draw_test_shape's rules.
image* draw_kind(const char* kind, std::int32_t side, std::int32_t left, std::int32_t top,
                 std::int32_t margin) {
  // Names in `kinds` go to draw_test_shape with the one margin used both right and below; the
  // others are drawn here. A name known to neither yields a blank picture, not an error.
  const std::string name = kind;
  for (const shape_kind& k : kinds)
    if (name == k.name) return draw_test_shape(k, side, left, top, margin, margin);
  image* im = blank_picture(left + side + margin, top + side + margin);
  if (name == "vicsek") {
    // The depth is not needed here, because in_vicsek takes the cell alone.
    std::int64_t cells = 1;
    while (cells * 3 <= side) cells *= 3;
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x < side; ++x)
        if (in_vicsek(x * cells / side, y * cells / side)) set_black(im, left + x, top + y);
  } else if (name == "disc") {
    // Distances are taken from pixel centres, hence the 0.5, which makes the disc symmetric for
    // even and odd sides. At side 1000 the top row satisfies the test for 44 pixels.
    const double r = side / 2.0;
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x < side; ++x)
        if ((double(x) + 0.5 - r) * (double(x) + 0.5 - r) +
                (double(y) + 0.5 - r) * (double(y) + 0.5 - r) <=
            r * r)
          set_black(im, left + x, top + y);
  } else if (name == "square") {
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x < side; ++x) set_black(im, left + x, top + y);
  } else if (name == "line") {
    // The two lines climb by 0.37 and run sideways by 0.21 of their length, so neither follows a
    // row, a column or a diagonal of the boxes. The canvas stays square all the same.
    draw_line(im, left, top, left + side - 1, top + (side - 1) * 0.37);
  } else if (name == "steep-line") {
    draw_line(im, left, top, left + (side - 1) * 0.21, top + side - 1);
  }
  return im;
}

// The picture moved right by dx and down by dy on a canvas `grow` pixels wider and higher.
image* moved(const image* from, std::int32_t dx, std::int32_t dy, std::int32_t grow) {
  // dx and dy must lie between 0 and `grow`. A larger dx would let a row run on into the next one,
  // and a larger dy would write below the canvas.
  image* im = blank_picture(from->width + grow, from->height + grow);
  // Copied row by row, since the two pictures differ in width and their rows start at different
  // offsets.
  for (std::int32_t y = 0; y < from->height; ++y)
    std::memcpy(im->data + (std::size_t(y + dy) * std::size_t(im->width) + std::size_t(dx)) * 3,
                from->data + std::size_t(y) * std::size_t(from->width) * 3,
                std::size_t(from->width) * 3);
  return im;
}

// Every shape pixel grown into a square of 2r + 1 pixels: the outline of a drawing made thick.
void thicken(image* im, std::int32_t r) {
  // The square is grown along the rows first and along the columns after that. For r = 7 a pixel
  // looks at no more than 15 + 15 neighbours instead of 15 * 15 = 225.
  const std::int32_t w = im->width, h = im->height;
  std::vector<std::uint8_t> ink(std::size_t(w) * std::size_t(h)), grown(ink.size());
  // The shape is read off the first channel, where black is 0, before set_black touches the
  // picture. The second pass then reads `grown`, so pixels blackened there do not grow in their
  // turn.
  for (std::size_t i = 0; i < ink.size(); ++i) ink[i] = im->data[3 * i] == 0;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      // The window is cut at the picture's edges and the search stops at the first shape pixel.
      std::uint8_t any = 0;
      for (std::int32_t i = std::max(0, x - r); i <= std::min(w - 1, x + r) && !any; ++i)
        any = ink[std::size_t(y) * std::size_t(w) + std::size_t(i)];
      grown[std::size_t(y) * std::size_t(w) + std::size_t(x)] = any;
    }
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t any = 0;
      for (std::int32_t j = std::max(0, y - r); j <= std::min(h - 1, y + r) && !any; ++j)
        any = grown[std::size_t(j) * std::size_t(w) + std::size_t(x)];
      if (any) set_black(im, x, y);
    }
}

// The order of the entries matters: report_study finds the copies of a picture as a run of
// neighbours with equal group. The margins and moves come from one running sequence, so an entry
// put in the middle changes those drawn after it.
std::vector<study_picture> study_set() {
  std::vector<study_picture> set;
  // The table's shapes get log(pieces) / log(scale), Vicsek log 5 / log 3 = 1.465 and the filled
  // shapes 2. Any other name counts as a line with dimension 1, a misspelt one included.
  const auto theory = [](const char* kind) {
    const std::string k = kind;
    for (const shape_kind& s : kinds)
      if (k == s.name) return std::log(s.pieces) / std::log(s.scale);
    if (k == "vicsek") return std::log(5.0) / std::log(3.0);
    if (k == "disc" || k == "square") return 2.0;
    return 1.0;
  };
  const char* all[] = {"koch",   "quadratic-koch", "carpet", "cantor-dust", "sierpinski",
                       "vicsek", "disc",           "square", "line",        "steep-line"};
  const std::int32_t sides_of_set[] = {1000, 2300, 4100, 7900};
  std::uint32_t seed = 2026;
  // A linear congruential step modulo 2^32, where unsigned overflow wraps by definition. The upper
  // 16 bits are used because the low bits of such a generator repeat after short periods. The
  // result lies in 0 to n - 1, so n must be positive.
  auto next = [&seed](std::int32_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::int32_t>((seed >> 16) % std::uint32_t(n));
  };
  for (const char* kind : all)
    for (const std::int32_t side : sides_of_set) {
      // The left and top margins are 3 to 92 pixels, the other two 3 to 62, so the largest picture
      // is at most 8054 pixels wide. Declarators are initialised from left to right, which fixes
      // the value each margin takes from the sequence.
      const std::int32_t left = next(90) + 3, top = next(90) + 3, margin = next(60) + 3;
      // The function captures by value because it runs after the loop variables are gone.
      set.push_back({std::string(kind) + " " + std::to_string(side), theory(kind), "",
                     [=] { return draw_kind(kind, side, left, top, margin); }});
    }
  // Moved copies: seven pictures, each moved by 0 to 30 pixels eleven times.
  const std::pair<const char*, std::int32_t> bases[] = {
      {"koch", 4000},       {"quadratic-koch", 2500}, {"carpet", 3000}, {"cantor-dust", 2200},
      {"sierpinski", 3000}, {"vicsek", 2000},         {"disc", 1500}};
  for (const auto& [kind, side] : bases)
    for (int move = 0; move < 11; ++move) {
      // Moves of 0 to 30 pixels match the 30 passed to moved as `grow`. As that canvas is the same
      // for each copy, the position of the shape is what differs.
      const std::int32_t dx = next(31), dy = next(31);
      const std::string base = std::string(kind) + " " + std::to_string(side);
      set.push_back({base + " moved " + std::to_string(dx) + "," + std::to_string(dy), theory(kind),
                     base, [=] {
                       // moved copies the pixels into its own image, so the first drawing can be
                       // released before the copy is returned.
                       image* drawn = draw_kind(kind, side, 5, 5, 5);
                       image* im = moved(drawn, dx, dy, 30);
                       free_image(drawn);
                       return im;
                     }});
    }
  // No single dimension: drawings made thick (an area below their thickness), noise.
  const struct {
    const char* kind;
    std::int32_t side, radius;
  } thick[] = {{"koch", 4000, 7}, {"koch", 2500, 5}, {"quadratic-koch", 3000, 7}};
  // The margin of 20 pixels exceeds the largest radius, so no growth is cut off at the edge.
  // Radius 7 makes a stroke of one pixel 15 pixels thick.
  for (const auto& t : thick)
    set.push_back({std::string("thick ") + t.kind + " " + std::to_string(t.side) + " r" +
                       std::to_string(t.radius),
                   not_a_number, "", [=] {
                     image* im = draw_kind(t.kind, t.side, 20, 20, 20);
                     thicken(im, t.radius);
                     return im;
                   }});
  for (const int per_mille : {5, 30, 100, 300, 500})
    set.push_back({"noise " + std::to_string(per_mille) + "/1000 2000", not_a_number, "", [=] {
                     image* im = blank_picture(2000, 2000);
                     // Seeding with the density gives each picture its own repeatable noise. The
                     // engine's output is fixed by the standard, unlike that of the library's
                     // distributions, so a plain remainder is taken.
                     std::mt19937 random{std::uint32_t(per_mille)};
                     // At 5 per mille about 20,000 of the 4,000,000 pixels become shape.
                     for (std::int64_t p = 0; p < 2000 * 2000; ++p)
                       if (std::int64_t(random() % 1000) < per_mille)
                         set_black(im, p % 2000, p / 2000);
                     return im;
                   }});
  // A fluorescence picture: bright cells on black, measured against the white default.
  set.push_back({"bright cells on black 1500", not_a_number, "dark", [] {
                   image* im = alloc_image(1500, 1500, 3);
                   // Black differs from the white background colour, so here the dark surroundings
                   // are the shape. The 60 cells of radius 20 cover at most about 3.4 % of the
                   // picture, and the expected outcome is the warning that it is full.
                   std::memset(im->data, 0, std::size_t(1500) * 1500 * 3);
                   std::mt19937 random{11};
                   for (int cell = 0; cell < 60; ++cell) {
                     const auto cx = std::int64_t(random() % 1500),
                                cy = std::int64_t(random() % 1500);
                     // A cell near the edge is clipped by the bounds test. Each pixel inside the
                     // radius (20 * 20 = 400) gets its own grey between 200 and 255.
                     for (std::int64_t y = cy - 20; y <= cy + 20; ++y)
                       for (std::int64_t x = cx - 20; x <= cx + 20; ++x)
                         if (x >= 0 && y >= 0 && x < 1500 && y < 1500 &&
                             (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 400)
                           std::memset(im->data + (y * 1500 + x) * 3, 200 + int(random() % 56), 3);
                   }
                   return im;
                 }});
  return set;
}

// Measures every picture of the set on all cores, in the set's order.
std::vector<measurement> measure_set(const std::vector<study_picture>& set,
                                     const measure_settings& settings) {
  // Sized before the threads start: each worker writes to the slot of its picture and the vector
  // never grows, so no lock is needed and the order is that of the set.
  std::vector<measurement> results(set.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  // hardware_concurrency may return 0, which the maximum turns into one worker. The limit of eight
  // also bounds the memory, since each worker holds a drawn picture of up to about 195 MB.
  const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < n; ++t)
    workers.emplace_back([&] {
      // The atomic counter hands each index to one worker. Quick and slow pictures even out this
      // way, because a worker that finishes early takes the next index.
      for (std::size_t i = next++; i < set.size(); i = next++) {
        image* im = set[i].draw();
        // The view refers to the image's own pixels, so the image is freed after the measurement
        // and not before.
        results[i] = measure_picture(view_of(im), settings);
        free_image(im);
      }
    });
  // The workers use this function's locals by reference and must end before it returns.
  for (std::thread& t : workers) t.join();
  return results;
}

// Takes a copy, so sorting leaves the caller's order alone. Of 4, 1, 3 it gives 3, of 1, 3 the
// mean 2, and of nothing NaN, which fails every comparison made with it in meets and report_study.
double median(std::vector<double> v) {
  if (v.empty()) return not_a_number;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A running tally for one part of the study set. Pictures without a suggestion count in `pictures`
// alone, so they lower the share of suggestions but neither the coverage nor the mean distance.
struct coverage {
  std::size_t pictures = 0, suggested = 0, covered = 0;
  double distance = 0;
  std::vector<double> widths;
  void add(const measurement& m, double theory) {
    ++pictures;
    if (!m.suggested) return;
    ++suggested;
    distance += std::fabs(m.suggested->dimension - theory);
    // The comparison adds 1 or 0, and a theory exactly on either end counts as held.
    covered += m.suggested_ci_low <= theory && theory <= m.suggested_ci_high;
    widths.push_back(m.suggested_ci_high - m.suggested_ci_low);
  }
  std::string text() const {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%zu pictures, %zu suggested (%.0f %%); interval holds the theory for %zu "
                  "(%.0f %%), median width %.3f; mean distance %.4f",
                  pictures, suggested, 100.0 * double(suggested) / double(pictures), covered,
                  100.0 * double(covered) / double(std::max<std::size_t>(suggested, 1)),
                  median(widths), distance / double(std::max<std::size_t>(suggested, 1)));
    return line;
  }
  // For the 40 drawn pictures this asks for at least 36 suggestions and, if all 40 have one, 36
  // intervals that hold the theory. With no suggestion at all the median is NaN and the goal is
  // missed.
  bool meets() const {
    return double(suggested) >= 0.9 * double(pictures) &&
           double(covered) >= 0.9 * double(suggested) && median(widths) <= 0.12 &&
           distance / double(std::max<std::size_t>(suggested, 1)) <= 0.03;
  }
};

// Prints the study set's summary (and with `each` every picture); false when a goal is missed.
bool report_study(bool each) {
  const std::vector<study_picture> set = study_set();
  measure_settings settings;
  settings.grids = suggested_grids;
  const std::vector<measurement> results = measure_set(set, settings);
  coverage drawn, copies;
  std::size_t single = 0, single_flagged = 0;
  bool steady = true, full_found = false;
  std::string steadiness;
  for (std::size_t i = 0; i < set.size(); ++i) {
    const study_picture& p = set[i];
    const measurement& m = results[i];
    if (each && std::getenv("EVALUATE_SLOPES") != nullptr) {
      // The local slopes of the counts averaged over the positions, and their spreads.
      std::printf("%-34s", "");
      // Box sides double from level k to k + 1, so the drop in mean log2 count is the local
      // dimension: 64 boxes followed by 16 give 6 - 4 = 2.
      for (std::size_t k = 0; k + 1 < m.position_counts.size(); ++k) {
        double a = 0, b = 0;
        for (auto c : m.position_counts[k]) a += std::log2(double(c));
        for (auto c : m.position_counts[k + 1]) b += std::log2(double(c));
        std::printf(" %.3f", a / double(m.position_counts[k].size()) -
                                 b / double(m.position_counts[k + 1].size()));
      }
      std::printf("\n");
    }
    if (each) {
      std::string warnings;
      for (const std::string& w : m.warnings) warnings += " " + w;
      if (m.suggested)
        std::printf("%-34s %.4f  %2d-%-2d %.4f [%.4f, %.4f] se %.4f%s\n", p.name.c_str(), p.theory,
                    m.suggested->start, m.suggested->end, m.suggested->dimension,
                    m.suggested_ci_low, m.suggested_ci_high, m.suggested_stderr, warnings.c_str());
      else
        std::printf("%-34s %.4f  none (%s)%s\n", p.name.c_str(), p.theory,
                    m.suggested_reason.c_str(), warnings.c_str());
    }
    // Has to come before the test for a finite theory, as this picture's theory is NaN too and it
    // would otherwise be counted among the thick drawings and noise.
    if (p.group == "dark") {
      full_found =
          std::find(m.warnings.begin(), m.warnings.end(), warning_full) != m.warnings.end();
      continue;
    }
    if (!std::isfinite(p.theory)) {
      ++single;
      const bool two =
          std::find(m.warnings.begin(), m.warnings.end(), warning_two_regimes) != m.warnings.end();
      // Either outcome passes, no suggestion or a suggestion with the two-regimes warning, and a
      // picture with both counts once.
      single_flagged += !m.suggested || two;
      continue;
    }
    (p.group.empty() ? drawn : copies).add(m, p.theory);
  }
  // Moved copies of one picture: the spread of their dimensions against the stated errors.
  for (std::size_t i = 0; i < set.size();) {
    // Entries i to j - 1 share this group. The inner loop accepts entry i itself, so i = j moves
    // on by at least one.
    const std::string group = set[i].group;
    std::size_t j = i;
    std::vector<double> dims, errors;
    for (; j < set.size() && set[j].group == group; ++j)
      if (results[j].suggested) {
        dims.push_back(results[j].suggested->dimension);
        errors.push_back(results[j].suggested_stderr);
      }
    // The runs with an empty group are unrelated pictures and are passed over. Two dimensions are
    // the least for a standard deviation, which divides by n - 1.
    if (!group.empty() && group != "dark" && dims.size() > 1) {
      double mean = 0, ss = 0;
      for (const double d : dims) mean += d;
      mean /= double(dims.size());
      for (const double d : dims) ss += (d - mean) * (d - mean);
      const double sd = std::sqrt(ss / double(dims.size() - 1));
      char line[160];
      std::snprintf(line, sizeof line, "%s%s: spread %.4f, median standard error %.4f",
                    steadiness.empty() ? "" : "; ", group.c_str(), sd, median(errors));
      steadiness += line;
      // Moving a picture must not scatter its dimension by more than the error stated for it. One
      // group above its median error is enough to fail the whole set.
      steady = steady && sd <= median(errors);
    }
    i = j;
  }
  std::printf("- drawn: %s\n", drawn.text().c_str());
  std::printf("- moved copies: %s\n", copies.text().c_str());
  std::printf(
      "- moved copies, standard deviation of the dimension against the median standard "
      "error: %s\n",
      steadiness.c_str());
  std::printf("- no single dimension: %zu of %zu without a suggestion or warned two-regimes\n",
              single_flagged, single);
  std::printf("- bright cells on black, measured against white: %s\n",
              full_found ? "warned full" : "not warned full");
  // No goal offsets another: both tallies, each group's spread, all eight pictures without a
  // single dimension and the full warning have to pass.
  return drawn.meets() && copies.meets() && steady && single_flagged == single && full_found;
}

}  // namespace

int main(int argc, char** argv) {
  // --study and --check judge alike and return the same status; they differ in the lines per
  // picture. Either must stand alone, since with further arguments it is taken for a file name.
  if (argc == 2 && std::strcmp(argv[1], "--study") == 0) return report_study(true) ? 0 : 1;
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) return report_study(false) ? 0 : 1;
  const bool counts_only = argc == 2 && std::strcmp(argv[1], "--counts") == 0;
  if (argc > 1 && !counts_only) return print_files(argc, argv);
  // Margins from a fixed sequence, so that every run draws the same set.
  std::uint32_t seed = 12345;
  // Margins of 3 to 99 pixels, from the same generator step as in study_set but with a seed of its
  // own, so the two sets do not shift each other.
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
      measure_settings settings;
      settings.grids = suggested_grids;
      const measurement m = measure_picture(view_of(im), settings);
      rows.push_back({kind.name, side, im->width, im->height,
                      std::log(kind.pieces) / std::log(kind.scale), m.counts, m.fit.dimension,
                      m.suggested, m.suggested_ci_low, m.suggested_ci_high});
      free_image(im);
    }

  if (counts_only) {
    for (const result_row& r : rows) {
      // Seventeen significant digits are enough to read the same double back.
      std::printf("%s %d %d %d %.17g", r.shape.c_str(), r.side, r.width, r.height, r.theory);
      for (std::int64_t c : r.counts) std::printf(" %lld", static_cast<long long>(c));
      std::printf("\n");
    }
    return 0;
  }

  // The best fixed range in hindsight: start a counted from the bottom or the top, end counted
  // from the top, the same for every picture.
  double best_error = INFINITY;
  // Names the range with the least mean error so far. Ranges are compared with a strict less-than,
  // so the first of equals stays.
  std::string best_name;
  for (int from_top = 0; from_top < 2; ++from_top)
    for (std::int32_t a = 0; a < 8; ++a)
      for (std::int32_t b = 1; b < 8; ++b) {
        double total = 0;
        bool valid = true;
        for (const result_row& r : rows) {
          // L is the index of the coarsest level. With 11 levels L is 10, so a = 2 and b = 3 mean
          // levels 2 to 7 counted from the bottom, while from the top they would mean 8 to 7,
          // which is no range.
          const std::int32_t top = static_cast<std::int32_t>(r.counts.size()) - 1;  // L
          const std::int32_t start = from_top ? top - a : a, end = top - b;
          // A range has to fit every picture. One that is empty or leaves the levels of a single
          // picture is dropped, or its mean would rest on fewer pictures than the others.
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
      "| shape | side (px) | picture (px) | theory | radii 1 to 3 | error | suggested | error | "
      "95 %% interval |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const result_row& r : rows) {
    const double default_error = std::fabs(r.default_dimension - r.theory);
    // A picture where the rule finds nothing counts with the default's error.
    const double suggested_error =
        r.suggested ? std::fabs(r.suggested->dimension - r.theory) : default_error;
    default_total += default_error;
    suggested_total += suggested_error;
    // Stays empty without a suggestion, as does the interval below, which leaves blank cells in
    // the row while the default's error still enters the mean.
    char error[32] = "";
    if (r.suggested) std::snprintf(error, sizeof error, "%+.4f", r.suggested->dimension - r.theory);
    char interval[64] = "";
    if (r.suggested)
      std::snprintf(interval, sizeof interval, "%.4f to %.4f%s", r.ci_low, r.ci_high,
                    r.ci_low <= r.theory && r.theory <= r.ci_high ? "" : " (misses)");
    std::printf("| %s | %d | %d x %d | %.5f | %.6g | %+.4f | %s | %s | %s |\n", r.shape.c_str(),
                r.side, r.width, r.height, r.theory, r.default_dimension,
                r.default_dimension - r.theory, format_range(r.suggested).c_str(), error, interval);
  }
  // The factors divide the default's error by the other one: means of 0.06 and 0.02 read as 3.00
  // times nearer.
  const double n = double(rows.size());
  std::printf(
      "\nMean distance from the theory over %zu pictures: radii 1 to 3 %.4f; best fixed "
      "range (%s) %.4f, %.2f times nearer; suggested range %.4f, %.2f times nearer.\n",
      rows.size(), default_total / n, best_name.c_str(), best_error, default_total / n / best_error,
      suggested_total / n, default_total / suggested_total);
  std::printf(
      "\nThe study set (`evaluate_range --study`: pictures of known dimension drawn to the pixel, "
      "moved copies, thick drawings and noise), counted at %d grid positions:\n\n",
      suggested_grids);
  // The exit status comes from the study set alone; the table above does not influence it.
  return report_study(false) ? 0 : 1;
}
