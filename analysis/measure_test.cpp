// The measurement as a call: counts and dimensions equal tessimeter's, errors come back as values.
#include "analysis/measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/box_counting.h"
#include "analysis/edge.h"
#include "cli/settings.h"
#include "images/png_io.h"
#include "testing/test_support.h"

namespace {

// Lets a `record` free its picture when it goes out of scope, also when a failed ASSERT leaves the
// test early. The masks and level lists below are raw pointers and are freed by hand.
struct record_deleter {
  void operator()(image* im) const { free_image(im); }
};
using record = std::unique_ptr<image, record_deleter>;

// tessimeter's own pipeline: counts per level.
std::vector<std::int64_t> tessimeter_counts(const image* picture, bool edge, mipmap** kept) {
  // The background colour comes from the global args, while measure_picture takes its own from
  // measure_settings; the comparison needs both to be the same colour.
  image* mask = mask_image(picture, args.mask_colour);
  if (edge) {
    // edge_image returns a new image, so the old mask is freed before the pointer is replaced.
    image* edges = edge_image(mask);
    free_image(mask);
    mask = edges;
  }
  // Padding follows the outline step. The other way round, the added background would turn shape
  // pixels at the picture's border into edges.
  image* padded = pad_image(mask);
  free_image(mask);
  // padded is not freed here, since free_mipmaps releases the image of each level. The list goes
  // out through `kept`, and the caller has to free it.
  mipmap* levels = generate_mipmaps(padded);
  // Must run before the loop below, which reads the count of each level.
  count_boxes(levels);
  std::vector<std::int64_t> counts;
  for (const mipmap* node = levels; node != nullptr; node = node->next)
    counts.push_back(node->count);
  *kept = levels;
  return counts;
}

// tessimeter's dimension for one radius pair, through the settings record it reads.
double tessimeter_dimension(const mipmap* levels, std::int32_t start, std::int32_t end) {
  // compute_dimension takes its radii from the global args, so the whole record is saved and put
  // back for later callers. A range it rejects ends in fail, which does not return, so only valid
  // pairs may be passed in.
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
  const std::vector<std::int64_t> expected = tessimeter_counts(picture, edge, &levels);
  const std::int32_t number = static_cast<std::int32_t>(expected.size());
  // A fit ending at level `end` needs level end + 1 to exist. Five levels give starts 0 to 2 and
  // ends up to 3, six pairs in all. With fewer than three levels neither loop body runs and
  // nothing is compared.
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
      // Uses the counts stored in `levels`, so the list is freed only after both loops.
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

// The rows include the symmetry of the distribution: 0.5 gives 0, and 0.025 gives the negative of
// 0.975 at the same degrees. One degree can be checked by hand, as t is then tan(pi * (p - 0.5)),
// or 12.7062 for 0.975.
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
  // Zero degrees of freedom is what a fit over two levels has, n - 2 = 0, and no interval exists
  // then.
  EXPECT_TRUE(std::isnan(student_t_quantile(0.975, 0)));
}

// Each row checks every number of a line_fit, including the cases in which some or all of them
// must be NaN.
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
  // Carries more digits than the table above because the interval ends built from it must match
  // within 1e-12.
  const double t1 = 12.706204736174707;
  // Counts after `end` must not affect the fit: 64, 16, 8, 1 over levels 0 to 2 ignores the final
  // 1. In the two-level row the intercept log2(9) + 2 * log2(3) equals log2(81), the count at
  // level 0.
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
  // An expected NaN accepts only NaN. For an expected number a NaN result fails, because a
  // comparison with NaN is false.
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
      // Stops here when the file could not be read, before the picture is dereferenced.
      ASSERT_TRUE(picture);
      expect_same_as_tessimeter(picture.get(), edge, name);
      // The file path gives the same counts.
      measure_settings s;
      s.edge = edge;
      // measure_file opens the path itself, so this checks its reading against read_image. The
      // default range does not matter, as only counts are compared.
      EXPECT_EQ(measure_file(path.c_str(), s).counts,
                measure_picture(view_of(picture.get()), s).counts);
    }
}

TEST(MeasurePicture, SameCountsAndDimensionsAsTessimeterOnRandomPictures) {
  // The standard fixes the output of mt19937 for a given seed, and plain remainders keep it so;
  // the library's distributions may differ between implementations.
  std::mt19937 random(12);
  for (int i = 0; i < 40; ++i) {
    const auto width = static_cast<std::int32_t>(1 + random() % 90);
    const auto height = static_cast<std::int32_t>(1 + random() % 90);
    record picture(alloc_image(width, height, 3));
    // The percentage of black pixels, 0 to 99. A density of 0 gives a blank picture, which reaches
    // the NaN branch of the comparison.
    const auto density = random() % 100;
    for (std::int32_t p = 0; p < width * height; ++p) {
      const std::uint8_t v = random() % 100 < density ? 0 : 255;
      for (int c = 0; c < 3; ++c) picture->data[3 * p + c] = v;
    }
    // Odd rounds measure the outline and even rounds the area.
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
  // The first file is refused as not being a PNG at all; the other two get further and fail on
  // their IHDR chunk.
  const row rows[] = {{"xcrn0g04.png", "not a PNG file"},
                      {"xhdn0g08.png", "couldn't read the PNG file: IHDR: CRC error"},
                      {"xd0n2c08.png", "couldn't read the PNG file: Invalid IHDR data"}};
  for (const row& r : rows) {
    // libpng's default handlers write to stderr, so a silent run shows that its messages were
    // caught and returned instead.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const measurement m = measure_file(test_file(std::string("pngsuite/") + r.file).c_str(), s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m.error, r.message) << r.file;
    // An error must not come with partial counts.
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
    // Any error text will do here; the exact wording is checked for three of these files in the
    // test above.
    EXPECT_NE(m.error, "") << name;
  }
}

// Each row changes the default settings just enough to break one rule. Start 3 equals the default
// end 3, which shows that the range needs at least two levels, while start -1 is below the end and
// so reaches the check for negative values.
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
         // The corner lies inside the picture, but 1 + 2 = 3 is past its 2 columns.
         s.crop = true;
         s.crop_x = 1;
         s.crop_width = 2;
         s.crop_height = 1;
       },
       "crop 1,0,2,1 lies outside the picture (2 x 1)"},
  };
  for (const row& r : rows) {
    // Made afresh for each row, so one row's change cannot reach the next.
    measure_settings s;
    r.change(s);
    EXPECT_EQ(measure_picture(view_of(picture.get()), s).error, r.error);
  }
}

// A range the picture cannot hold is a warning, not an error. The default end level 3 needs a side
// above 2^3 = 8 pixels and this picture has 4, so the fit stays NaN. The counts are still made: a
// single shape pixel fills one box at each of the sizes 1, 2 and 4.
TEST(MeasurePicture, TooSmallForTheRangeKeepsItsCounts) {
  record picture(picture_from_rows({"#...", "....", "....", "...."}));
  const measurement m = measure_picture(view_of(picture.get()), measure_settings{});
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.counts, (std::vector<std::int64_t>{1, 1, 1}));
  EXPECT_FALSE(m.fitted);
  EXPECT_TRUE(std::isnan(m.fit.dimension));
  EXPECT_EQ(m.warnings, std::vector<std::string>{warning_too_small});
}
