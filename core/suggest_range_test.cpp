// The suggested range over grid positions: its interval, its reasons, the warnings that follow
// from the counts' lines, and the common range of a study.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/measure.h"
#include "examples/drawing.h"
#include "images/png_io.h"

namespace {

struct record_deleter {
  void operator()(image* im) const { free_image(im); }
};
using record = std::unique_ptr<image, record_deleter>;

record white_picture(std::int32_t width, std::int32_t height) {
  record im(alloc_image(width, height, 3));
  std::memset(im->data, 255, std::size_t(width) * std::size_t(height) * 3);
  return im;
}

// A Sierpinski carpet of 3^depth pixels at (left, top) on a white picture of `side`.
record carpet(std::int32_t depth, std::int32_t left, std::int32_t top, std::int32_t side) {
  record im = white_picture(side, side);
  std::int32_t cells = 1;
  for (int i = 0; i < depth; ++i) cells *= 3;
  for (std::int32_t y = 0; y < cells; ++y)
    for (std::int32_t x = 0; x < cells; ++x)
      if (in_carpet(x, y)) set_black(im.get(), left + x, top + y);
  return im;
}

measurement with_grids(const image* im, std::int32_t grids = suggested_grids) {
  measure_settings s;
  s.grids = grids;
  return measure_picture(view_of(im), s);
}

bool warned(const measurement& m, const char* code) {
  return std::find(m.warnings.begin(), m.warnings.end(), code) != m.warnings.end();
}

measurement of_counts(std::vector<std::int64_t> counts) {
  measurement m;
  m.counts = std::move(counts);
  return m;
}

// Counts from local slopes, level 0 first, ending in the single box.
measurement from_slopes(const std::vector<double>& slopes, double top) {
  measurement m;
  std::vector<double> logs{std::log2(top)};
  for (auto s = slopes.rbegin(); s != slopes.rend(); ++s) logs.insert(logs.begin(), logs[0] + *s);
  for (const double v : logs) m.counts.push_back(std::llround(std::exp2(v)));
  m.counts.push_back(1);
  return m;
}

TEST(SuggestedInterval, HoldsAndStaysPutWhenThePictureMoves) {
  // The same carpet moved by a few pixels: the intervals overlap and hold log3 8, and each
  // is the dimension ± 1.96 standard errors.
  const double theory = std::log(8.0) / std::log(3.0);
  std::vector<measurement> moved;
  for (const auto& [x, y] : {std::pair{11, 7}, std::pair{26, 3}, std::pair{4, 29}}) {
    record im = carpet(6, x, y, 780);
    moved.push_back(with_grids(im.get()));
    const measurement& m = moved.back();
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    ASSERT_TRUE(m.suggested);
    EXPECT_EQ(m.suggested_reason, "");
    EXPECT_LE(m.suggested_ci_low, theory);
    EXPECT_GE(m.suggested_ci_high, theory);
    EXPECT_NEAR(m.suggested_ci_high - m.suggested->dimension, 1.96 * m.suggested_stderr, 1e-12);
    EXPECT_LT(m.suggested_ci_high - m.suggested_ci_low, 0.2);
    // The dimension itself is the unshifted counts' fit over the range.
    EXPECT_EQ(m.suggested->dimension,
              fit_counts(m.counts, m.suggested->start, m.suggested->end).dimension);
  }
  for (const measurement& a : moved)
    for (const measurement& b : moved) EXPECT_LE(a.suggested_ci_low, b.suggested_ci_high);
}

TEST(SuggestedInterval, ExactCasesStayExact) {
  // Pascal's triangle mod 2 on a 2^k grid, counted at 16 positions: all levels, log2 3.
  record triangle = white_picture(512, 512);
  for (std::int64_t y = 0; y < 512; ++y)
    for (std::int64_t x = 0; x <= y; ++x)
      if ((x & (y - x)) == 0) set_black(triangle.get(), x, y);
  const measurement t = with_grids(triangle.get());
  ASSERT_TRUE(t.suggested);
  EXPECT_EQ(t.suggested->start, 0);
  EXPECT_EQ(t.suggested->end, 8);
  EXPECT_NEAR(t.suggested->dimension, std::log2(3.0), 1e-12);
  EXPECT_LE(t.suggested_ci_low, std::log2(3.0));
  // A square that fills its power-of-two picture: full, and still exactly 2.
  record square(alloc_image(64, 64, 3));
  std::memset(square->data, 0, 64 * 64 * 3);
  const measurement s = with_grids(square.get());
  ASSERT_TRUE(s.suggested);
  EXPECT_EQ(s.suggested->dimension, 2);
  EXPECT_TRUE(warned(s, warning_full));
}

TEST(SuggestedInterval, ReasonsForNoSuggestion) {
  const struct {
    const char* name;
    measurement m;
    const char* reason;
  } cases[] = {
      {"8 x 8", of_counts({64, 16, 4, 1}), reason_too_few_levels},
      {"blank", of_counts({0, 0, 0, 0, 0, 0}), reason_too_few_levels},
      {"area, then a line", from_slopes({2, 2, 1.5, 1, 1, 1}, 8), reason_two_regimes},
      {"zigzag", from_slopes({1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 2), reason_no_straight_run},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    suggest_for(c.m);
    EXPECT_FALSE(c.m.suggested);
    EXPECT_EQ(c.m.suggested_reason, c.reason);
    EXPECT_TRUE(std::isnan(c.m.suggested_stderr));
  }
  // Half the pixels shape at random: every run of levels reaches one where every box is full.
  record noise = white_picture(600, 600);
  std::uint32_t seed = 1;
  for (std::int32_t p = 0; p < 600 * 600; ++p) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) % 2) set_black(noise.get(), p % 600, p / 600);
  }
  const measurement n = with_grids(noise.get());
  EXPECT_FALSE(n.suggested);
  EXPECT_EQ(n.suggested_reason, reason_saturated);
}

TEST(SuggestedInterval, WarningsFromTheLines) {
  // 99 % shape: full, most likely a dark picture measured against white; 98.99 % is not.
  for (const auto& [white, full] : {std::pair{100, true}, std::pair{101, false}}) {
    record dark(alloc_image(100, 100, 3));
    std::memset(dark->data, 20, 100 * 100 * 3);
    std::memset(dark->data, 255, std::size_t(white) * 3);
    EXPECT_EQ(warned(with_grids(dark.get()), warning_full), full) << white;
  }
  // A fit over -r/-R that misses the suggested interval, and one that meets it.
  record im = carpet(6, 9, 5, 760);
  const measurement m = with_grids(im.get());
  ASSERT_TRUE(m.suggested);
  const bool apart = m.fit.ci_high < m.suggested_ci_low || m.fit.ci_low > m.suggested_ci_high;
  EXPECT_EQ(warned(m, warning_range_differs), apart);
  measure_settings over;
  over.grids = suggested_grids;
  over.start = m.suggested->start;
  over.end = m.suggested->end;
  EXPECT_FALSE(warned(measure_picture(view_of(im.get()), over), warning_range_differs));
  // Two straight regimes of four levels each: warned, whichever range is suggested.
  measurement two = from_slopes({2, 2, 2, 2, 2, 1, 1, 1, 1, 1}, 4);
  suggest_for(two);
  EXPECT_TRUE(warned(two, warning_two_regimes));
}

TEST(CommonRange, ChosenByMostPicturesAndAppliedToEach) {
  std::vector<measurement> study;
  for (const auto& [x, y] : {std::pair{3, 17}, std::pair{20, 8}}) {
    record im = carpet(6, x, y, 770);
    study.push_back(with_grids(im.get()));
  }
  const std::optional<level_range> range = choose_common_range(study);
  ASSERT_TRUE(range);
  EXPECT_GE(range->end - range->start, 3);
  for (const measurement& m : study) EXPECT_TRUE(accepts_range(m, range->start, range->end));
  measure_settings s;
  s.common_start = range->start;
  s.common_end = range->end;
  for (measurement& m : study) {
    apply_common_range(m, s);
    EXPECT_EQ(m.common_start, range->start);
    EXPECT_EQ(m.common_dimension, fit_counts(m.counts, range->start, range->end).dimension);
    EXPECT_LE(m.common_ci_low, m.common_dimension);
    EXPECT_FALSE(warned(m, warning_common_outside));
  }
  // Past the picture's levels: no dimension and the warning, the range still named.
  s.common_start = 6;
  s.common_end = 10;
  apply_common_range(study[0], s);
  EXPECT_TRUE(std::isnan(study[0].common_dimension));
  EXPECT_EQ(study[0].common_end, 10);
  EXPECT_TRUE(warned(study[0], warning_common_outside));
  // Nothing accepts a run: no range.
  EXPECT_FALSE(choose_common_range(std::vector<measurement>{of_counts({4, 1})}));
}

}  // namespace
