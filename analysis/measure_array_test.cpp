// Arrays measured in place against the core's mask path; label images object by object.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/box_counting.h"
#include "analysis/measure_array.h"

namespace {

// Equal as a printer would show them: NaN equals NaN.
void expect_same(const measurement& got, const measurement& want) {
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.counts, want.counts);
  EXPECT_EQ(got.fitted, want.fitted);
  EXPECT_EQ(got.warnings, want.warnings);
  EXPECT_EQ(got.min_counts, want.min_counts);
  // NaN is unequal to itself, so `a == b` alone would reject two NaNs; NaN against a number still
  // fails. Numbers must match exactly, without a tolerance.
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  EXPECT_TRUE(same(got.fit.dimension, want.fit.dimension));
  EXPECT_TRUE(same(got.fit.r2, want.fit.r2));
  EXPECT_TRUE(same(got.fit.std_error, want.fit.std_error));
  EXPECT_TRUE(same(got.grid_spread, want.grid_spread));
  // Compares only whether a range was suggested, not its levels or values.
  EXPECT_EQ(got.suggested.has_value(), want.suggested.has_value());
}

}  // namespace

// One picture is measured twice: from raw values, where non-zero is shape, and from a mask, where
// 0 is shape. Both results must agree for each size and each settings case.
TEST(MeasureArray, EqualsMeasureMaskWithCropOutlineAndGrids) {
  std::mt19937 random(12);
  struct settings_case {
    bool edge;
    std::int32_t start, end, grids;
    bool crop;
  };
  // End level 9 needs a picture wider or higher than 2^9 = 512 pixels, so the last case compares
  // results without a fit.
  const settings_case cases[] = {{false, 1, 3, 1, false}, {true, 1, 3, 1, false},
                                 {false, 0, 2, 4, false}, {true, 2, 4, 3, true},
                                 {false, 1, 3, 1, true},  {true, 0, 9, 1, false}};
  for (std::int32_t width : {1, 5, 40, 77})
    for (std::int32_t height : {1, 9, 64}) {
      image* mask = alloc_image(width, height, 1);
      std::vector<std::uint8_t> values(static_cast<std::size_t>(width * height));
      for (std::size_t i = 0; i < values.size(); ++i) {
        // About one value in three is non-zero, from 1 to 200, so the array path meets many shape
        // values where the mask holds a single one.
        values[i] = random() % 3 == 0 ? static_cast<std::uint8_t>(1 + random() % 200) : 0;
        mask->data[i] = values[i] != 0 ? shape : background;
      }
      const array_view view = {values.data(), width, height, width, 1, 1};
      for (const settings_case& c : cases) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " edge " +
                     std::to_string(c.edge) + " range " + std::to_string(c.start) + ".." +
                     std::to_string(c.end) + " grids " + std::to_string(c.grids));
        measure_settings settings;
        settings.edge = c.edge;
        settings.start = c.start;
        settings.end = c.end;
        settings.grids = c.grids;
        if (c.crop) {
          settings.crop = true;
          // The rectangle touches the right side and stays inside the picture: 77 x 64 gives
          // corner (25, 16) and size 52 x 33, ending at column 77 and row 49. A side of 1 still
          // gives offset 0 and length 1.
          settings.crop_x = width / 3;
          settings.crop_y = height / 4;
          settings.crop_width = width - width / 3;
          settings.crop_height = height / 2 + 1;
        }
        expect_same(measure_array({view, false, 0}, settings), measure_mask(mask, settings));
      }
      free_image(mask);
    }
}

TEST(MeasureArray, CropOutsideAndBadSettingsAreErrors) {
  const std::vector<std::uint8_t> values(20 * 10, 1);
  const array_view view = {values.data(), 20, 10, 20, 1, 1};
  measure_settings settings;
  settings.crop = true;
  // One column more than the 20 the picture has.
  settings.crop_width = 21;
  settings.crop_height = 10;
  EXPECT_EQ(measure_array({view, false, 0}, settings).error,
            "crop 0,0,21,10 lies outside the picture (20 x 10)");
  measure_settings reversed;
  reversed.start = 3;
  reversed.end = 2;
  // The expected text comes from check_settings, which ties the two together without repeating the
  // wording.
  EXPECT_EQ(measure_array({view, false, 0}, reversed).error, check_settings(reversed));
}

TEST(MeasureLabels, BoxesInOnePassAndEachObjectAlone) {
  // Labels in bands of 64 rows: object 5 spans two bands, 9 is a single pixel.
  const std::int64_t width = 30, height = 100;
  std::vector<std::int32_t> labels(static_cast<std::size_t>(width * height), 0);
  auto at = [&](std::int64_t y, std::int64_t x) -> std::int32_t& {
    return labels[static_cast<std::size_t>(y * width + x)];
  };
  // Rows 50 to 79 cross the band boundary at row 64, so the two parts of object 5 have to be
  // joined.
  for (std::int64_t y = 50; y < 80; ++y)
    for (std::int64_t x = 3; x < 19; ++x) at(y, x) = 5;
  at(10, 29) = 9;
  for (std::int64_t x = 0; x < 30; ++x) at(99, x) = 2;
  // Strides are in bytes: a row of 30 labels takes 120.
  const array_view view = {
      reinterpret_cast<const std::uint8_t*>(labels.data()), width, height, width * 4, 4, 4};
  measure_settings settings;
  // The results must not depend on the thread count; 7 is more than the two bands that 100 rows
  // make.
  for (unsigned threads : {1U, 7U}) {
    const labels_measurement found = measure_labels(view, true, settings, threads);
    ASSERT_EQ(found.error, "");
    ASSERT_EQ(found.objects.size(), 3U);
    // Objects come in order of label, not of position: 9 lies highest in the picture but is last.
    const labelled_object& line = found.objects[0];
    const labelled_object& block = found.objects[1];
    const labelled_object& dot = found.objects[2];
    EXPECT_EQ(line.label, 2U);
    // The end row and end column are one past the object.
    EXPECT_EQ((std::vector<std::int64_t>{line.row0, line.column0, line.row1, line.column1}),
              (std::vector<std::int64_t>{99, 0, 100, 30}));
    EXPECT_EQ(block.label, 5U);
    EXPECT_EQ((std::vector<std::int64_t>{block.row0, block.column0, block.row1, block.column1}),
              (std::vector<std::int64_t>{50, 3, 80, 19}));
    // The grid starts at the object's own corner. The block is 16 wide and 30 high: 16 x 30 = 480,
    // 8 x 15 = 120, 4 x 8 = 32, 2 x 4 = 8, 1 x 2 = 2, then 1. A grid at the picture's corner would
    // cut columns 3 to 18 into 9 boxes of width 2, not 8.
    EXPECT_EQ(block.result.counts, (std::vector<std::int64_t>{480, 120, 32, 8, 2, 1}));
    EXPECT_EQ(dot.result.counts, (std::vector<std::int64_t>{1}));
    EXPECT_FALSE(dot.result.fitted);
    // The dot fills its own rectangle: full.
    EXPECT_EQ(dot.result.warnings, (std::vector<std::string>{warning_too_small, warning_full}));
  }
  // The view reads `labels` in place, so it sees this change. Row 70 lies in the second band, and
  // the message must give the row in the picture, not in the band.
  at(70, 7) = -3;
  EXPECT_EQ(measure_labels(view, true, settings, 4).error, "negative label -3 at row 70, column 7");
}
