// The measurement as a call: counts and dimensions equal tessimeter's, errors come back as values.
#include "core/measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/box_counting.h"
#include "analysis/edge.h"
#include "cli/settings.h"
#include "core/grids.h"
#include "examples/drawing.h"
#include "images/png_io.h"
#include "testing/test_support.h"

namespace {

struct record_deleter {
  void operator()(image* im) const { free_image(im); }
};
using record = std::unique_ptr<image, record_deleter>;

// tessimeter's dimension for one radius pair, through the settings record it reads.
double tessimeter_dimension(const mipmap* levels, std::int32_t start, std::int32_t end) {
  const settings saved = args;
  args.start_radius = start;
  args.end_radius = end;
  const double d = compute_dimension(levels);
  args = saved;
  return d;
}

// Every valid radius pair gives tessimeter's counts and the very same double.
void expect_same_as_tessimeter(const image* picture, bool edge, const std::string& name) {
  mipmap* levels = nullptr;
  const std::vector<std::int64_t> expected =
      count_like_tessimeter(mask_image(picture, args.mask_colour), edge, &levels);
  const std::int32_t number = static_cast<std::int32_t>(expected.size());
  for (std::int32_t start = 0; start + 1 < number - 1; ++start)
    for (std::int32_t end = start + 1; end + 1 < number; ++end) {
      measure_settings s;
      s.edge = edge;
      s.start = start;
      s.end = end;
      const measurement m = measure_picture(view_of(picture), s);
      ASSERT_EQ(m.error, "") << name;
      ASSERT_EQ(m.counts, expected) << name;
      ASSERT_TRUE(m.fitted);
      const double d = tessimeter_dimension(levels, start, end);
      // Bit for bit: NaN only for a blank picture, where both are NaN.
      if (std::isnan(d))
        EXPECT_TRUE(std::isnan(m.fit.dimension)) << name;
      else
        EXPECT_EQ(m.fit.dimension, d) << name << " " << start << ".." << end;
    }
  free_mipmaps(levels);
}

}  // namespace

TEST(StudentT, KnownQuantiles) {
  struct row {
    double p;
    std::int32_t degrees;
    double t;
  };
  // Published two-sided 95 % and other values, to the digits the tables give.
  const row rows[] = {{0.975, 1, 12.706204736}, {0.975, 2, 4.302652730},
                      {0.975, 3, 3.182446305},  {0.975, 10, 2.228138852},
                      {0.975, 11, 2.200985160}, {0.995, 5, 4.032142984},
                      {0.95, 30, 1.697260887},  {0.5, 4, 0},
                      {0.025, 2, -4.302652730}};
  for (const row& r : rows)
    EXPECT_NEAR(student_t_quantile(r.p, r.degrees), r.t, 1e-8) << r.p << " " << r.degrees;
  EXPECT_TRUE(std::isnan(student_t_quantile(0.975, 0)));
}

TEST(FitCounts, HandWorkedTables) {
  const double nan = not_a_number;
  struct row {
    std::vector<std::int64_t> counts;
    std::int32_t start, end;
    double dimension, intercept, r2, std_error, ci_low, ci_high;
  };
  // One bent point: log2 counts 6, 4, 3 over levels 0..2 (64, 16, 8). Slope -1.5, mean 13/3,
  // intercept 13/3 + 1.5 = 35/6; residuals 1/6, -1/3, 1/6: SS_res 1/6, SS_tot 14/3, R² 27/28;
  // std error sqrt((1/6) / 1 / 2) = sqrt(1/12); t(0.975, 1) = 12.7062047.
  const double se = std::sqrt(1.0 / 12);
  const double t1 = 12.706204736174707;
  const row rows[] = {
      // A perfect power law: 4^(6-k) over levels 1..4; intercept at level 0 is 12.
      {{4096, 1024, 256, 64, 16, 4, 1}, 1, 4, 2, 12, 1, 0, 2, 2},
      {{64, 16, 8, 1}, 0, 2, 1.5, 35.0 / 6, 27.0 / 28, se, 1.5 - t1 * se, 1.5 + t1 * se},
      // Two levels: the line through both points, no spread.
      {{81, 27, 9, 3, 1},
       2,
       3,
       std::log2(3.0),
       std::log2(9.0) + 2 * std::log2(3.0),
       1,
       nan,
       nan,
       nan},
      // Equal counts: a flat line through every point.
      {{5, 5, 5, 5, 1}, 0, 3, 0, std::log2(5.0), 1, 0, 0, 0},
      // A blank picture: no line at all.
      {{0, 0, 0, 0}, 0, 2, nan, nan, nan, nan, nan, nan},
  };
  auto near = [](double a, double b) {
    return std::isnan(b) ? std::isnan(a) : std::fabs(a - b) < 1e-12;
  };
  for (const row& r : rows) {
    const line_fit f = fit_counts(r.counts, r.start, r.end);
    const std::string where = std::to_string(r.counts[0]) + " " + std::to_string(r.start);
    EXPECT_EQ(f.start, r.start);
    EXPECT_EQ(f.end, r.end);
    EXPECT_TRUE(near(f.dimension, r.dimension)) << where << " " << f.dimension;
    EXPECT_TRUE(near(f.intercept, r.intercept)) << where << " " << f.intercept;
    EXPECT_TRUE(near(f.r2, r.r2)) << where << " " << f.r2;
    EXPECT_TRUE(near(f.std_error, r.std_error)) << where << " " << f.std_error;
    EXPECT_TRUE(near(f.ci_low, r.ci_low)) << where << " " << f.ci_low;
    EXPECT_TRUE(near(f.ci_high, r.ci_high)) << where << " " << f.ci_high;
  }
}

TEST(MeasurePicture, SameCountsAndDimensionsAsTessimeterOnTheExamples) {
  for (const char* name : {"sierpinski", "koch", "carpet", "vicsek", "hilbert", "square", "line"})
    for (bool edge : {false, true}) {
      const std::string path = std::string(TESSIMETER_SOURCE_DIR) + "/examples/" + name + ".png";
      record picture(read_image(path.c_str()));
      ASSERT_TRUE(picture);
      expect_same_as_tessimeter(picture.get(), edge, name);
      // The file path gives the same counts.
      measure_settings s;
      s.edge = edge;
      EXPECT_EQ(measure_file(path.c_str(), s).counts,
                measure_picture(view_of(picture.get()), s).counts);
    }
}

TEST(MeasurePicture, SameCountsAndDimensionsAsTessimeterOnRandomPictures) {
  std::mt19937 random(12);
  for (int i = 0; i < 40; ++i) {
    const auto width = static_cast<std::int32_t>(1 + random() % 90);
    const auto height = static_cast<std::int32_t>(1 + random() % 90);
    record picture(alloc_image(width, height, 3));
    const auto density = random() % 100;
    for (std::int32_t p = 0; p < width * height; ++p) {
      const std::uint8_t v = random() % 100 < density ? 0 : 255;
      for (int c = 0; c < 3; ++c) picture->data[3 * p + c] = v;
    }
    expect_same_as_tessimeter(picture.get(), i % 2 == 1, "random " + std::to_string(i));
  }
}

TEST(MeasureFile, FailuresComeBackAsValues) {
  measure_settings s;
  const std::string dir = make_temp_dir();
  EXPECT_EQ(measure_file((dir + "/missing.png").c_str(), s).error,
            "couldn't open the file: No such file or directory");
  write_file(dir + "/text.png", "hello, not a picture");
  EXPECT_EQ(measure_file((dir + "/text.png").c_str(), s).error, "not a PNG file");
  write_file(dir + "/huge.png", png_claiming_size(40000, 40000, 8, 2));
  EXPECT_EQ(measure_file((dir + "/huge.png").c_str(), s).error,
            "picture too large: at most 32768 pixels wide and high can be measured");
  // Damaged files give libpng's own message, and nothing is printed.
  struct row {
    const char* file;
    const char* message;
  };
  const row rows[] = {{"xcrn0g04.png", "not a PNG file"},
                      {"xhdn0g08.png", "couldn't read the PNG file: IHDR: CRC error"},
                      {"xd0n2c08.png", "couldn't read the PNG file: Invalid IHDR data"}};
  for (const row& r : rows) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const measurement m = measure_file(test_file(std::string("pngsuite/") + r.file).c_str(), s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m.error, r.message) << r.file;
    EXPECT_TRUE(m.counts.empty());
  }
}

TEST(MeasureFile, EveryDamagedFileOfTheSuiteFailsQuietly) {
  measure_settings s;
  for (const char* name :
       {"xc1n0g08", "xc9n2c08", "xcrn0g04", "xcsn0g01", "xd0n2c08", "xd3n2c08", "xd9n2c08",
        "xdtn0g01", "xhdn0g08", "xlfn0g04", "xs1n0g01", "xs2n0g01", "xs4n0g01", "xs7n0g01"}) {
    testing::internal::CaptureStderr();
    const measurement m =
        measure_file(test_file(std::string("pngsuite/") + name + ".png").c_str(), s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
    EXPECT_NE(m.error, "") << name;
  }
}

// measure_file masks the rows as they are decoded; interlaced files are decoded whole first.
// Either way it must say what measuring the whole picture read first says.
TEST(MeasureFile, RowByRowAsTheWholePicture) {
  std::vector<measure_settings> settings(8);
  settings[1].edge = true;
  settings[5].grids = 4;
  settings[2].background[0] = settings[2].background[1] = settings[2].background[2] = 0;
  settings[2].tolerance = 40;
  settings[3].crop = true;
  settings[3].crop_x = 3;
  settings[3].crop_y = 5;
  settings[3].crop_width = 20;
  settings[3].crop_height = 17;
  settings[4] = settings[3];
  settings[4].crop_x = 20;  // beyond the 32 pixels of the suite's pictures
  settings[6] = settings[3];
  settings[6].threshold = 256;  // Otsu's, over the crop
  settings[7].threshold = 100;
  settings[7].edge = true;
  for (const char* name :
       {"basn0g01", "basi0g01", "basn2c08", "basi2c08", "basn3p04", "basi3p04", "basn4a16",
        "basi6a08", "tbrn2c08", "tbbn3p08", "s01n3p01", "s09i3p02", "s40n3p04", "s40i3p04"}) {
    const std::string path = test_file(std::string("pngsuite/") + name + ".png");
    read_report report;
    record picture(read_picture(path.c_str(), true, &report));
    ASSERT_TRUE(picture) << name;
    for (std::size_t k = 0; k < settings.size(); ++k) {
      const std::string where = std::string(name) + " settings " + std::to_string(k);
      const measurement whole = measure_picture(view_of(picture.get()), settings[k]);
      const measurement rows = measure_file(path.c_str(), settings[k]);
      EXPECT_EQ(rows.error, whole.error) << where;
      EXPECT_EQ(rows.width, whole.width) << where;
      EXPECT_EQ(rows.height, whole.height) << where;
      EXPECT_EQ(rows.counts, whole.counts) << where;
      EXPECT_EQ(rows.warnings, whole.warnings) << where;
      EXPECT_EQ(rows.min_counts, whole.min_counts) << where;
      EXPECT_EQ(rows.threshold, whole.threshold) << where;
      // Bit for bit, NaN (no fit) included.
      EXPECT_EQ(std::memcmp(&rows.fit.dimension, &whole.fit.dimension, sizeof(double)), 0) << where;
    }
  }
}

// A damaged file's error comes before a crop that lies outside it, as when the picture was
// read first.
TEST(MeasureFile, ADamagedFileSaysSoBeforeItsCrop) {
  measure_settings s;
  s.crop = true;
  s.crop_x = 100;
  s.crop_width = s.crop_height = 4;
  testing::internal::CaptureStderr();
  const measurement damaged = measure_file(test_file("pngsuite/xcsn0g01.png").c_str(), s);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(damaged.error.find("couldn't read the PNG file"), std::string::npos) << damaged.error;
  const measurement whole = measure_file(test_file("pngsuite/basn0g01.png").c_str(), s);
  EXPECT_EQ(whole.error, "crop 100,0,4,4 lies outside the picture (32 x 32)");
}

TEST(MeasurePicture, SettingsThatCannotBeUsed) {
  record picture(picture_from_rows({"#."}));
  struct row {
    void (*change)(measure_settings&);
    const char* error;
  };
  const row rows[] = {
      {[](measure_settings& s) { s.start = 3; }, "start level must be less than end level"},
      {[](measure_settings& s) { s.start = -1; }, "start level -1 is negative"},
      {[](measure_settings& s) { s.tolerance = 256; }, "tolerance 256 is not 0 to 255"},
      {[](measure_settings& s) { s.grids = 0; }, "grid positions 0: at least 1"},
      {[](measure_settings& s) { s.crop = true; }, "crop 0,0,0,0 is empty"},
      {[](measure_settings& s) {
         s.crop = true;
         s.crop_x = 1;
         s.crop_width = 2;
         s.crop_height = 1;
       },
       "crop 1,0,2,1 lies outside the picture (2 x 1)"},
  };
  for (const row& r : rows) {
    measure_settings s;
    r.change(s);
    EXPECT_EQ(measure_picture(view_of(picture.get()), s).error, r.error);
  }
}

TEST(MeasurePicture, TooSmallForTheRangeKeepsItsCounts) {
  record picture(picture_from_rows({"#...", "....", "....", "...."}));
  const measurement m = measure_picture(view_of(picture.get()), measure_settings{});
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.counts, (std::vector<std::int64_t>{1, 1, 1}));
  EXPECT_FALSE(m.fitted);
  EXPECT_TRUE(std::isnan(m.fit.dimension));
  EXPECT_EQ(m.warnings, std::vector<std::string>{warning_too_small});
}

namespace {

record read_example(const char* name) {
  const std::string path = std::string(TESSIMETER_SOURCE_DIR) + "/examples/" + name + ".png";
  return record(read_image(path.c_str()));
}

void koch_points(double x0, double y0, double x1, double y1, int depth,
                 std::vector<std::pair<double, double>>& points) {
  if (depth == 0) {
    points.push_back({x1, y1});
    return;
  }
  const double dx = (x1 - x0) / 3, dy = (y1 - y0) / 3;
  const double px = x0 + 1.5 * dx + dy * std::sqrt(3.0) / 2;
  const double py = y0 + 1.5 * dy - dx * std::sqrt(3.0) / 2;
  koch_points(x0, y0, x0 + dx, y0 + dy, depth - 1, points);
  koch_points(x0 + dx, y0 + dy, px, py, depth - 1, points);
  koch_points(px, py, x0 + 2 * dx, y0 + 2 * dy, depth - 1, points);
  koch_points(x0 + 2 * dx, y0 + 2 * dy, x1, y1, depth - 1, points);
}

// A Koch curve across a white picture of `side` pixels: crisp (drawn pixel by pixel), or
// anti-aliased as a renderer draws a line of about one pixel, each pixel as dark as it is near
// the curve.
record koch_curve(std::int32_t side, bool anti_aliased) {
  record out(alloc_image(side, side, 3));
  std::memset(out->data, 255, std::size_t(side) * std::size_t(side) * 3);
  const double y = side * 0.6;
  if (!anti_aliased) {
    draw_koch(out.get(), 0, y, side - 1, y, 5);
    return out;
  }
  std::vector<std::pair<double, double>> points{{0, y}};
  koch_points(0, y, side - 1, y, 5, points);
  std::vector<double> distance(std::size_t(side) * std::size_t(side), 9);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const auto [ax, ay] = points[i];
    const auto [bx, by] = points[i + 1];
    const double lx = bx - ax, ly = by - ay, length2 = lx * lx + ly * ly;
    for (auto py = std::int32_t(std::min(ay, by)) - 2; py <= std::int32_t(std::max(ay, by)) + 2;
         ++py)
      for (auto px = std::int32_t(std::min(ax, bx)) - 2; px <= std::int32_t(std::max(ax, bx)) + 2;
           ++px) {
        if (px < 0 || py < 0 || px >= side || py >= side) continue;
        const double t = std::clamp(((px - ax) * lx + (py - ay) * ly) / length2, 0.0, 1.0);
        const double d = std::hypot(px - ax - t * lx, py - ay - t * ly);
        double& kept = distance[std::size_t(py) * std::size_t(side) + std::size_t(px)];
        kept = std::min(kept, d);
      }
  }
  for (std::size_t p = 0; p < distance.size(); ++p)
    std::memset(out->data + 3 * p,
                static_cast<int>(std::lround(255 * std::min(1.0, distance[p] / 1.5))), 3);
  return out;
}

}  // namespace

TEST(SuggestRange, KnownAnswers) {
  // The Sierpinski triangle on the box grid: an exact power law over every level.
  record sierpinski = read_example("sierpinski");
  const measurement s = measure_picture(view_of(sierpinski.get()), measure_settings{});
  ASSERT_TRUE(s.suggested);
  EXPECT_EQ(s.suggested->start, 0);
  EXPECT_EQ(s.suggested->end, static_cast<std::int32_t>(s.counts.size()) - 2);
  EXPECT_NEAR(s.suggested->dimension, std::log2(3.0), 1e-12);
  // The Hilbert drawing: lines below 4 pixels, a filled square above. No one line.
  record hilbert = read_example("hilbert");
  EXPECT_FALSE(measure_picture(view_of(hilbert.get()), measure_settings{}).suggested);
  // Noise of any density: no scaling at all.
  std::mt19937 random(3);
  for (int density : {1, 10, 50, 90})
    for (std::int32_t side : {300, 1000}) {
      record noise(alloc_image(side, side, 3));
      for (std::int32_t p = 0; p < side * side; ++p)
        std::memset(noise->data + 3 * p, random() % 100 < unsigned(density) ? 0 : 255, 3);
      const measurement m = measure_picture(view_of(noise.get()), measure_settings{});
      EXPECT_FALSE(m.suggested) << density << "% of " << side << ": " << m.suggested->start
                                << " to " << m.suggested->end;
    }
  // A table alone: a bend between two straight parts is no line; a blank one has none.
  std::vector<std::int64_t> zigzag{1};
  for (int k = 0; k < 12; ++k) zigzag.insert(zigzag.begin(), zigzag.front() << (1 + k % 2));
  EXPECT_FALSE(suggest_range(zigzag));
  EXPECT_FALSE(suggest_range(std::vector<std::int64_t>{0, 0, 0, 0, 0, 0}));
  // An exact power law on too few levels to judge a line by: 8 x 8 filled, 0..2 below the box.
  EXPECT_FALSE(suggest_range(std::vector<std::int64_t>{64, 16, 4, 1}));
  EXPECT_TRUE(suggest_range(std::vector<std::int64_t>{256, 64, 16, 4, 1}));
}

TEST(GridPositions, SpreadInsideOneBox) {
  using offsets = std::vector<std::pair<std::int32_t, std::int32_t>>;
  auto positions = [](std::int32_t level, std::int32_t grids) {
    offsets out;
    for (const grid_offset& o : grid_positions(level, grids)) out.push_back({o.x, o.y});
    return out;
  };
  EXPECT_EQ(positions(0, 16), (offsets{{0, 0}}));
  EXPECT_EQ(positions(1, 16), (offsets{{0, 0}, {1, 1}, {1, 0}, {0, 1}}));
  EXPECT_EQ(positions(3, 2), (offsets{{0, 0}, {4, 4}}));
  EXPECT_EQ(positions(3, 4), (offsets{{0, 0}, {4, 4}, {4, 0}, {0, 4}}));
  const offsets five = positions(3, 5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[4], (std::pair<std::int32_t, std::int32_t>{2, 2}));
}

TEST(GridPositions, ShiftedCountsMatchBruteForce) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 30; ++trial) {
    const auto width = static_cast<std::int32_t>(1 + random() % 40);
    const auto height = static_cast<std::int32_t>(1 + random() % 40);
    record mask(alloc_image(width, height, 1));
    const auto density = random() % 30;
    for (std::int32_t p = 0; p < width * height; ++p)
      mask->data[p] = random() % 100 < density ? shape : background;
    image* padded = pad_image(mask.get());
    mipmap* levels = generate_mipmaps(padded);
    std::vector<const image*> masks;
    for (const mipmap* node = levels; node != nullptr; node = node->next)
      masks.push_back(node->image);
    for (std::int32_t level = 0; level < static_cast<std::int32_t>(masks.size()); ++level) {
      const std::int32_t side = 1 << level;
      for (const grid_offset& o : grid_positions(level, 16)) {
        // Boxes [bx * side - o.x, (bx + 1) * side - o.x) across and the same down.
        std::set<std::pair<std::int32_t, std::int32_t>> boxes;
        for (std::int32_t y = 0; y < height; ++y)
          for (std::int32_t x = 0; x < width; ++x)
            if (mask->data[y * width + x] == shape)
              boxes.insert({(x + o.x) / side, (y + o.y) / side});
        EXPECT_EQ(count_shifted(masks, width, height, level, o), std::int64_t(boxes.size()))
            << width << "x" << height << " level " << level << " at " << o.x << "," << o.y;
      }
    }
    free_mipmaps(levels);
  }
}

TEST(GridPositions, ASquareAcrossABoxBorder) {
  // Two by two pixels at (3, 3): across the borders of the boxes of 2, 4 and 8 pixels.
  record picture(picture_from_rows({"........", "........", "........", "...##...", "...##...",
                                    "........", "........", "........"}));
  measure_settings s;
  s.start = 0;
  s.end = 2;
  const measurement one = measure_picture(view_of(picture.get()), s);
  EXPECT_EQ(one.counts, (std::vector<std::int64_t>{4, 4, 4, 1}));
  EXPECT_TRUE(one.min_counts.empty());
  EXPECT_TRUE(std::isnan(one.grid_spread));
  s.grids = 2;
  const measurement two = measure_picture(view_of(picture.get()), s);
  EXPECT_EQ(two.counts, one.counts);  // the unshifted grid's counts stay tessimeter's
  EXPECT_EQ(two.min_counts, (std::vector<std::int64_t>{4, 1, 1, 1}));
  EXPECT_DOUBLE_EQ(two.min_count_dimension, 1);  // log2 4 over two levels
  EXPECT_EQ(two.fit.dimension, 0);
  // Position 2 (half a box right and down) counts 4, 1, 1: dimension 1; the unshifted 0.
  EXPECT_DOUBLE_EQ(two.grid_spread, 1);
}

TEST(Warnings, AntiAliasedKochCurve) {
  record crisp = koch_curve(486, false);
  record smooth = koch_curve(486, true);
  measure_settings s;
  const measurement c = measure_picture(view_of(crisp.get()), s);
  const measurement a = measure_picture(view_of(smooth.get()), s);
  EXPECT_EQ(c.warnings, std::vector<std::string>{});
  EXPECT_EQ(a.warnings, std::vector<std::string>{warning_near_background});
  EXPECT_GT(a.fit.dimension - c.fit.dimension, 0.25);
  // Pale pixels (those more than 0.6 pixels from the curve) count as background: near the crisp
  // curve again (1.48 without, 1.21 with, 1.18 crisp), and no warning.
  s.tolerance = 150;
  const measurement t = measure_picture(view_of(smooth.get()), s);
  EXPECT_EQ(t.warnings, std::vector<std::string>{});
  EXPECT_NEAR(t.fit.dimension, c.fit.dimension, 0.05);
}

TEST(Warnings, TransparentBlankAndBorder) {
  // RGBA: a black pixel left transparent, one opaque black pixel.
  std::vector<std::uint8_t> rgba(4 * 4 * 4, 255);
  auto set = [&](int x, int y, std::uint8_t v, std::uint8_t alpha) {
    std::uint8_t* p = rgba.data() + 4 * (4 * y + x);
    p[0] = p[1] = p[2] = v;
    p[3] = alpha;
  };
  set(1, 1, 0, 0);
  set(2, 2, 0, 255);
  picture_view view{rgba.data(), 4, 4, 4, 16, 4, 1};
  measure_settings s;
  s.start = 0;
  s.end = 1;
  const measurement plain = measure_picture(view, s);
  EXPECT_EQ(plain.counts[0], 2);
  EXPECT_EQ(plain.warnings, std::vector<std::string>{warning_transparent});
  s.alpha = true;
  const measurement alpha = measure_picture(view, s);
  EXPECT_EQ(alpha.counts[0], 1);
  EXPECT_EQ(alpha.warnings, std::vector<std::string>{});

  record white(picture_from_rows({"....", "....", "....", "...."}));
  const measurement blank = measure_picture(view_of(white.get()), s);
  EXPECT_EQ(blank.counts, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_TRUE(blank.fitted);
  EXPECT_TRUE(std::isnan(blank.fit.dimension) && std::isnan(blank.fit.intercept));
  EXPECT_EQ(blank.warnings, std::vector<std::string>{warning_blank});

  s.edge = true;
  record inside(picture_from_rows({"....", ".##.", ".##.", "...."}));
  record along(picture_from_rows({"##..", "##..", "....", "...."}));
  EXPECT_EQ(measure_picture(view_of(inside.get()), s).warnings, std::vector<std::string>{});
  EXPECT_EQ(measure_picture(view_of(along.get()), s).warnings,
            std::vector<std::string>{warning_edge_border});
}

TEST(Warnings, NearBackgroundColoursWhereverTheyLie) {
  // Eight distinct pale colours, 63 down to 56 from white, on rows 0 and 2 of a picture 70 wide:
  // at either end of a row and on both sides of columns 32 and 64.
  const std::int32_t columns[8] = {0, 5, 31, 32, 33, 63, 64, 69};
  const struct {
    const char* name;
    std::int32_t channels;
    bool repeat_first;  // the last of the eight is the first colour again: seven distinct
    std::int32_t tolerance;
    bool alpha;  // the last of the eight is transparent in RGBA
    std::vector<std::string> warnings;
  } cases[] = {
      {"rgb", 3, false, 0, false, {warning_near_background}},
      {"rgb, seven distinct", 3, true, 0, false, {}},
      {"rgb, tolerance 55", 3, false, 55, false, {warning_near_background}},
      {"rgb, tolerance 56", 3, false, 56, false, {}},
      {"rgba", 4, false, 0, false, {warning_near_background, warning_transparent}},
      {"rgba, alpha", 4, false, 0, true, {}},
  };
  for (const auto& c : cases) {
    const std::int32_t width = 70, height = 3;
    std::vector<std::uint8_t> pixels(std::size_t(width * height * c.channels), 255);
    for (int i = 0; i < 8; ++i) {
      const int colour = c.repeat_first && i == 7 ? 0 : i;
      std::uint8_t* p =
          pixels.data() + std::size_t(((i % 2) * 2 * width + columns[i]) * c.channels);
      p[0] = 250;
      p[1] = 245;
      p[2] = static_cast<std::uint8_t>(192 + colour);
      if (c.channels == 4 && i == 7) p[3] = 0;
    }
    const picture_view view{pixels.data(),      width,      height, c.channels,
                            width * c.channels, c.channels, 1};
    measure_settings s;
    s.start = 0;
    s.end = 1;
    s.tolerance = c.tolerance;
    s.alpha = c.alpha;
    EXPECT_EQ(measure_picture(view, s).warnings, c.warnings) << c.name;
  }
}

TEST(MeasurePicture, ToleranceCropAndStrides) {
  // Grey levels as a threshold: 200 is within 55 of white, 199 is not.
  std::vector<std::uint8_t> grey = {200, 199, 255, 0};
  measure_settings s;
  s.start = 0;
  s.end = 1;
  s.tolerance = 55;
  const picture_view one_channel{grey.data(), 4, 1, 1, 4, 1, 1};
  EXPECT_EQ(measure_picture(one_channel, s).counts[0], 2);
  s.tolerance = 0;
  EXPECT_EQ(measure_picture(one_channel, s).counts[0], 3);

  // A crop measures the rectangle as a picture of its own, its corner the grid's origin.
  record picture(picture_from_rows({"#.......", ".#..#...", "..##....", "..#.##..", "........"}));
  record part(picture_from_rows({"#..#", ".##.", ".#.#"}));
  measure_settings c;
  c.start = 0;
  c.end = 1;
  c.crop = true;
  c.crop_x = 1;
  c.crop_y = 1;
  c.crop_width = 4;
  c.crop_height = 3;
  const measurement cropped = measure_picture(view_of(picture.get()), c);
  measure_settings whole = c;
  whole.crop = false;
  EXPECT_EQ(cropped.width, 4);
  EXPECT_EQ(cropped.height, 3);
  EXPECT_EQ(cropped.counts, measure_picture(view_of(part.get()), whole).counts);
  // The same picture seen through strides: planar channels, rows upside down.
  std::vector<std::uint8_t> planar(3 * 8 * 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x)
      for (int ch = 0; ch < 3; ++ch)
        planar[std::size_t(ch * 40 + (4 - y) * 8 + x)] = picture->data[(y * 8 + x) * 3 + ch];
  const picture_view flipped{planar.data() + 4 * 8, 8, 5, 3, -8, 1, 40};
  EXPECT_EQ(measure_picture(flipped, c).counts, cropped.counts);
}

TEST(MeasureFile, ThreadsShareNothing) {
  std::vector<std::string> paths;
  for (const char* name : {"sierpinski", "koch", "carpet", "hilbert"})
    paths.push_back(std::string(TESSIMETER_SOURCE_DIR) + "/examples/" + name + ".png");
  for (const char* name : {"xhdn0g08", "xd0n2c08", "basn6a08", "tbrn2c08"})
    paths.push_back(test_file(std::string("pngsuite/") + name + ".png"));
  paths.push_back("missing.png");
  measure_settings s;
  s.grids = 4;
  s.edge = true;
  std::vector<measurement> alone;
  for (const std::string& path : paths) alone.push_back(measure_file(path.c_str(), s));
  // Every thread measures every file, each starting at another one.
  std::vector<std::vector<measurement>> together(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < together.size(); ++t)
    threads.emplace_back([&, t] {
      together[t].resize(paths.size());
      for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::size_t k = (i + t) % paths.size();
        together[t][k] = measure_file(paths[k].c_str(), s);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const auto& run : together)
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(run[i].error, alone[i].error) << paths[i];
      EXPECT_EQ(run[i].counts, alone[i].counts) << paths[i];
      EXPECT_EQ(run[i].min_counts, alone[i].min_counts) << paths[i];
      EXPECT_EQ(run[i].warnings, alone[i].warnings) << paths[i];
    }
}
