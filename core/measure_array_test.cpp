// Arrays measured in place against the core's mask path; label images object by object.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/box_counting.h"
#include "core/measure_array.h"
#include "core/volume.h"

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
  EXPECT_EQ(got.position_counts, want.position_counts);
  // Exact equality with no tolerance. Both paths are meant to reach the fit from equal counts, so
  // even a difference in the last bit fails.
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  EXPECT_TRUE(same(got.fit.dimension, want.fit.dimension));
  EXPECT_TRUE(same(got.fit.r2, want.fit.r2));
  EXPECT_TRUE(same(got.fit.dimension_stderr, want.fit.dimension_stderr));
  EXPECT_TRUE(same(got.grid_spread, want.grid_spread));
  // Only whether a range is suggested is compared here, not what the suggestion holds.
  EXPECT_EQ(got.suggested.has_value(), want.suggested.has_value());
}

}  // namespace

TEST(MeasureArray, EqualsMeasureMaskWithCropOutlineAndGrids) {
  std::mt19937 random(12);
  struct settings_case {
    bool edge;
    std::int32_t start, end, grids;
    bool crop;
  };
  // Each row is edge, start, end, grids, crop. The range 0..9 asks for far more halvings than a
  // side of 77 has, so both paths must also agree where the range outruns the picture.
  const settings_case cases[] = {{false, 1, 3, 1, false}, {true, 1, 3, 1, false},
                                 {false, 0, 2, 4, false}, {true, 2, 4, 3, true},
                                 {false, 1, 3, 1, true},  {true, 0, 9, 1, false}};
  for (std::int32_t width : {1, 5, 40, 77})
    for (std::int32_t height : {1, 9, 64}) {
      image* mask = alloc_image(width, height, 1);
      std::vector<std::uint8_t> values(static_cast<std::size_t>(width * height));
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Shape pixels take random values from 1 to 200, about one pixel in three, because a mask
        // counts as shape whatever is not zero. The image beside it holds only the two values
        // measure_mask works from.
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
          // The crop stays inside every size tried, down to 1 x 1. Width 77 gives columns 25 to
          // 76, up to the right border; height 9 gives rows 2 to 6, so rows are cut off above and
          // below.
          settings.crop_x = width / 3;
          settings.crop_y = height / 4;
          settings.crop_width = width - width / 3;
          settings.crop_height = height / 2 + 1;
        }
        // With match_label false any non-zero element is shape, and the label 0 after it is not
        // used. An error counts as a result too: its text must be the same on both paths.
        expect_same(measure_array({view, false, 0}, settings), measure_mask(mask, settings));
      }
      free_image(mask);
    }
}

TEST(MeasureArray, ShiftedGridsOfEveryElementWidthLayoutAndThreads) {
  // Wider than a word of bits and of odd sizes: the bits of a row end inside a word, and
  // levels halve odd rows and columns.
  std::mt19937 random(5);
  struct layout_case {
    std::int32_t width, height, item_size, spacing;  // spacing: elements between columns
  };
  // The last is large enough to be shared out among the threads.
  const layout_case cases[] = {{200, 131, 1, 1}, {130, 67, 2, 1}, {97, 150, 4, 3},   {65, 64, 8, 1},
                               {300, 9, 1, 2},   {1, 70, 4, 1},   {1024, 1030, 1, 1}};
  for (const layout_case& c : cases) {
    image* mask = alloc_image(c.width, c.height, 1);
    // The distance between columns in bytes. Elements of 4 bytes at a spacing of 3 give 12, so 8
    // zero bytes lie between neighbours and a reader that ignored the stride would take them for
    // background.
    const std::size_t step = static_cast<std::size_t>(c.item_size * c.spacing);
    std::vector<std::uint8_t> bytes(step * static_cast<std::size_t>(c.width * c.height), 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.width * c.height); ++i) {
      // Blobs and noise: runs of shape of random length.
      const bool on = random() % 4 != 0 && (i / 7 + random() % 3) % 5 < 2;
      mask->data[i] = on ? shape : background;
      // A single byte of the element is set, at a random place in it, so an element of 4 bytes may
      // be non-zero only in its highest byte. Testing just part of an element would lose such
      // pixels.
      if (on)
        bytes[i * step + static_cast<std::size_t>(random() % static_cast<unsigned>(c.item_size))] =
            1;
    }
    const array_view view = {bytes.data(),
                             c.width,
                             c.height,
                             static_cast<std::ptrdiff_t>(step) * c.width,
                             static_cast<std::ptrdiff_t>(step),
                             c.item_size};
    for (const bool edge : {false, true})
      for (const std::int32_t grids : {2, 16, 64}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " item " +
                     std::to_string(c.item_size) + " edge " + std::to_string(edge) + " grids " +
                     std::to_string(grids));
        measure_settings settings;
        settings.edge = edge;
        settings.grids = grids;
        settings.start = 0;
        settings.end = 2;
        // Three threads are offered, but measure_array uses them only from 1 << 20 elements on.
        // 1024 x 1030 = 1,054,720 passes that limit; the smaller layouts run with one worker.
        expect_same(measure_array({view, false, 0}, settings, {}, nullptr, 3),
                    measure_mask(mask, settings));
      }
    free_image(mask);
  }
}

TEST(MeasureArray, CropOutsideAndBadSettingsAreErrors) {
  const std::vector<std::uint8_t> values(20 * 10, 1);
  const array_view view = {values.data(), 20, 10, 20, 1, 1};
  measure_settings settings;
  settings.crop = true;
  settings.crop_width = 21;
  settings.crop_height = 10;
  // One column too many: 21 against 20. The message gives the crop as x, y, width, height and the
  // picture as width x height.
  EXPECT_EQ(measure_array({view, false, 0}, settings).error,
            "crop 0,0,21,10 lies outside the picture (20 x 10)");
  measure_settings reversed;
  reversed.start = 3;
  reversed.end = 2;
  // The settings are checked before the array is looked at, and the text of check_settings is
  // passed on unchanged.
  EXPECT_EQ(measure_array({view, false, 0}, reversed).error, check_settings(reversed));
}

TEST(MeasureLabels, BoxesInOnePassAndEachObjectAlone) {
  // Labels in bands of 64 rows: object 5 spans two bands, 9 is a single pixel.
  const std::int64_t width = 30, height = 100;
  std::vector<std::int32_t> labels(static_cast<std::size_t>(width * height), 0);
  auto at = [&](std::int64_t y, std::int64_t x) -> std::int32_t& {
    return labels[static_cast<std::size_t>(y * width + x)];
  };
  // Rows 50 to 79 cross the band border at row 64: 14 rows are found in the first band and 16 in
  // the second. join_bands has to make one box of the two.
  for (std::int64_t y = 50; y < 80; ++y)
    for (std::int64_t x = 3; x < 19; ++x) at(y, x) = 5;
  at(10, 29) = 9;
  // The labels are met from the top as 9, 5, 2, the reverse of the order in which the objects must
  // be returned, so a missing sort by label would show.
  for (std::int64_t x = 0; x < 30; ++x) at(99, x) = 2;
  const array_view view = {
      reinterpret_cast<const std::uint8_t*>(labels.data()), width, height, width * 4, 4, 4};
  measure_settings settings;
  // Seven threads are more than the two bands and the three objects, so some have nothing to do.
  // The result must not depend on that.
  for (unsigned threads : {1U, 7U}) {
    const labels_measurement found = measure_labels(view, true, settings, threads);
    ASSERT_EQ(found.error, "");
    ASSERT_EQ(found.objects.size(), 3U);
    const labelled_object& line = found.objects[0];
    const labelled_object& block = found.objects[1];
    const labelled_object& dot = found.objects[2];
    EXPECT_EQ(line.label, 2U);
    EXPECT_EQ((std::vector<std::int64_t>{line.row0, line.column0, line.row1, line.column1}),
              (std::vector<std::int64_t>{99, 0, 100, 30}));
    EXPECT_EQ(block.label, 5U);
    EXPECT_EQ((std::vector<std::int64_t>{block.row0, block.column0, block.row1, block.column1}),
              (std::vector<std::int64_t>{50, 3, 80, 19}));
    // The block is full, 30 rows by 16 columns, so each count is the number of boxes needed to
    // cover it: side 1 gives 480, side 2 gives 15 x 8 = 120, side 4 gives 8 x 4 = 32, side 8 gives
    // 4 x 2 = 8, side 16 gives 2 and side 32 gives 1. Counting from the array's origin instead of
    // the box's corner would give other numbers.
    EXPECT_EQ(block.result.counts, (std::vector<std::int64_t>{480, 120, 32, 8, 2, 1}));
    EXPECT_EQ(dot.result.counts, (std::vector<std::int64_t>{1}));
    EXPECT_FALSE(dot.result.fitted);
    // The dot fills its own rectangle: full.
    EXPECT_EQ(dot.result.warnings, (std::vector<std::string>{warning_too_small, warning_full}));
  }
  // The negative element lies inside object 5, in the second band. The run of 5 from column 3 ends
  // before it, so the scan meets it as the start of a run and reports its place in the whole
  // array, not in the band.
  at(70, 7) = -3;
  EXPECT_EQ(measure_labels(view, true, settings, 4).error, "negative label -3 at row 70, column 7");
}

TEST(MeasureControl, ARaisedCancelFlagEndsEveryLongCall) {
  const std::int64_t side = 600;
  std::vector<std::int32_t> values(static_cast<std::size_t>(side * side), 0);
  for (std::size_t i = 0; i < values.size(); i += 7) values[i] = static_cast<std::int32_t>(i % 5);
  const array_view view = {
      reinterpret_cast<const std::uint8_t*>(values.data()), side, side, side * 4, 4, 4};
  const std::atomic<bool> raised{true};
  // The control keeps the flag's address, so the flag has to outlive each call. It is raised
  // before any call starts.
  const measure_control cancel{&raised};
  for (const bool edge : {false, true})
    for (const std::int32_t grids : {1, 4}) {
      measure_settings settings;
      settings.edge = edge;
      settings.grids = grids;
      EXPECT_EQ(measure_array({view, false, 0}, settings, cancel).error, error_cancelled)
          << edge << grids;
      // The same call without the flag must succeed, which shows that the error above comes from
      // the flag and not from the data or the settings.
      EXPECT_EQ(measure_array({view, false, 0}, settings).error, "") << edge << grids;
      // Shifted grids do not apply to label images, so one round for each edge setting is enough.
      if (grids == 1) {
        const labels_measurement found = measure_labels(view, true, settings, 3, cancel);
        EXPECT_EQ(found.error, error_cancelled);
        // A cancelled call resets its result, so no partly measured objects are handed out with
        // the error.
        EXPECT_TRUE(found.objects.empty());
      }
    }
  const std::string koch = std::string(TESSIMETER_SOURCE_DIR) + "/examples/koch.png";
  EXPECT_EQ(measure_file(koch.c_str(), measure_settings{}, cancel).error, error_cancelled);
  EXPECT_EQ(measure_file(koch.c_str(), measure_settings{}).error, "");
}

// Every long call tells a share of its work that never falls, passes between 0 and 1 and ends
// at 1; a cancel flag raised by the first report stops the call at the next check.
TEST(MeasureControl, ProgressRisesToTheEndAndACancelFromItStopsTheCall) {
  const std::int32_t width = 4096, height = 2048;  // a few million pixels: several checks
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 255);
  std::mt19937 random(3);
  // Zeros are scattered at gaps of 1 to 97 in a field of 255. Read as labels this is one object,
  // 255, whose box of about 8 million pixels exceeds largest_mask, so it is counted from the
  // labels and not from a filled mask.
  for (std::size_t i = 0; i < pixels.size(); i += 1 + random() % 97) pixels[i] = 0;
  picture_view picture;
  picture.data = pixels.data();
  picture.width = width;
  picture.height = height;
  picture.channels = 1;
  picture.row_stride = width;
  picture.pixel_stride = 1;
  const array_view array = {pixels.data(), width, height, width, 1, 1};
  const std::string koch = std::string(TESSIMETER_SOURCE_DIR) + "/examples/koch.png";

  using call = std::function<std::string(const measure_settings&, const measure_control&)>;
  // The lambdas hold references to the pixels and views above, which must live as long as this
  // list. Each reduces its result to the error text, so the calls can be tested alike.
  const std::vector<std::pair<const char*, call>> calls = {
      {"file", [&](auto& s, auto& c) { return measure_file(koch.c_str(), s, c).error; }},
      {"picture", [&](auto& s, auto& c) { return measure_picture(picture, s, c).error; }},
      {"array",
       [&](auto& s, auto& c) {
         return measure_array({array, false, 0}, s, c).error;
       }},
      {"labels", [&](auto& s, auto& c) { return measure_labels(array, false, s, 3, c).error; }},
      {"volume of planes",
       [&](auto& s, auto& c) {
         // The same pixels as 32 planes of 512 x 512.
         const volume_view v = {pixels.data(), 512, 512, 32, 512 * 512, 512, 1, 1};
         return measure_volume_planes(v.width, v.height, v.depth, s, planes_of(v), false, c).error;
       }},
  };
  for (const auto& [name, measure] : calls)
    for (const std::int32_t grids : {1, 4}) {
      SCOPED_TRACE(std::string(name) + " grids " + std::to_string(grids));
      measure_settings settings;
      settings.grids = grids;
      std::vector<double> told;
      measure_control control;
      // The list has no lock: the test relies on reports coming one at a time, even from the
      // labels call with its three threads.
      control.progress = [&](double done) { told.push_back(done); };
      ASSERT_EQ(measure(settings, control), "");
      // Stops here when nothing was told, since front() and back() below need at least one
      // element.
      ASSERT_FALSE(told.empty());
      // Equal neighbours pass: a share may be told twice but may not fall.
      EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
      EXPECT_GE(told.front(), 0.0);
      EXPECT_EQ(told.back(), 1.0);
      // A lone report of 1 at the end would pass the checks above; this one asks for a report from
      // the middle of the work.
      EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](double d) { return d > 0 && d < 1; }));

      std::atomic<bool> raised{false};
      measure_control stopping;
      stopping.cancel = &raised;
      // The flag is atomic because a report may come from a worker thread while others read it.
      stopping.progress = [&](double) { raised = true; };
      // measure_array and measure_labels look at the flag before they tell the final 1. If that
      // were the first report, the flag would rise too late and the call would succeed, so this
      // also proves an earlier report.
      EXPECT_EQ(measure(settings, stopping), error_cancelled);
    }
}

TEST(MeasureArray, NotesWhetherAMaskHoldsMoreThanTwoValues) {
  struct row {
    std::vector<std::uint64_t> values;
    std::int32_t item_size;
    bool many;
  };
  // What counts is distinct values, not shape against background: 3 and 7 are both shape yet only
  // two values. In the row with 1 << 40 the low four bytes of that element are zero, so comparing
  // only those would see just 0 and 5 and miss the third value.
  const std::vector<row> rows = {
      {{0, 1, 0, 1}, 1, false},          {{0, 255, 255, 0}, 1, false},
      {{0, 1, 2, 0}, 1, true},           {{3, 7, 3, 7}, 2, false},
      {{3, 5, 7, 3}, 2, true},           {{0, 0, 0, 0}, 4, false},
      {{9, 9, 9, 9}, 8, false},          {{0, 1ULL << 40, 5, 0}, 8, true},
      {{0xffff, 0, 0xffff, 0}, 2, false}};
  for (const row& r : rows)
    for (const bool edge : {false, true})
      for (const std::int32_t grids : {1, 2}) {
        std::vector<std::uint8_t> bytes(r.values.size() * static_cast<std::size_t>(r.item_size));
        // Copies the first item_size bytes of each 64-bit value, which are its low bytes on a
        // little-endian machine; the expected answers for the narrow elements rest on that order.
        for (std::size_t i = 0; i < r.values.size(); ++i)
          std::memcpy(bytes.data() + i * static_cast<std::size_t>(r.item_size), &r.values[i],
                      static_cast<std::size_t>(r.item_size));
        const array_view view = {bytes.data(), 2, 2, 2 * r.item_size, r.item_size, r.item_size};
        measure_settings settings;
        settings.start = 0;
        settings.end = 1;
        settings.edge = edge;
        settings.grids = grids;
        // Starts as the wrong answer, so a call that never writes it fails.
        bool many = !r.many;
        EXPECT_EQ(measure_array({view, false, 0}, settings, {}, &many).error, "");
        EXPECT_EQ(many, r.many) << r.values[0] << " " << r.values[1] << " " << r.values[2];
      }
}

TEST(MeasureLabels, ObjectsBeyondTheMaskBudgetAreReadFromTheLabels) {
  // Two labels in the corners of a 4096 x 4096 picture: their boxes are the whole picture, too
  // large for the mask a thread fills from the runs, so both are read from the labels.
  const std::int64_t side = 4096;
  std::vector<std::uint8_t> labels(static_cast<std::size_t>(side * side), 0);
  auto at = [&](std::int64_t y, std::int64_t x) -> std::uint8_t& {
    return labels[static_cast<std::size_t>(y * side + x)];
  };
  // Label 1 holds the top left and bottom right corners, label 2 the other two, without sharing a
  // pixel. Each box is therefore 4096 x 4096 = 1 << 24, four times largest_mask.
  for (std::int64_t i = 0; i < 40; ++i) {
    at(i, 3 * i) = 1;
    at(side - 1 - i, side - 1) = 1;
    at(0, side - 1 - i) = 2;
    at(side - 1, 2 * i) = 2;
  }
  const array_view view = {labels.data(), side, side, side, 1, 1};
  const labels_measurement found = measure_labels(view, false, measure_settings{}, 2);
  ASSERT_EQ(found.error, "");
  ASSERT_EQ(found.objects.size(), 2U);
  for (const labelled_object& object : found.objects) {
    // With match_label true only elements equal to the label are shape. The counts can be compared
    // because each box is the whole picture, so both grids start at the same corner.
    const measurement alone =
        measure_array({view, true, object.label}, measure_settings{}, {}, nullptr);
    EXPECT_EQ(object.result.counts, alone.counts) << object.label;
  }
}
