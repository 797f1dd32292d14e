// Volumes of the report: natural order, folders, slices read against the stacked array.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/volume.h"
#include "report/report.h"
#include "tessimeter-report/program.h"
#include "testing/test_support.h"

namespace {

// Random slices of '#' (shape) and '.', written to `dir` under the names given.
std::vector<std::vector<std::string>> write_slices(const std::string& dir,
                                                   const std::vector<std::string>& names,
                                                   std::size_t width, std::size_t height,
                                                   unsigned seed) {
  // A fixed seed gives the same slices on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::vector<std::vector<std::string>> slices;
  // The slices come back in the order of the names given, which needn't be their natural order.
  for (const std::string& name : names) {
    std::vector<std::string> rows(height, std::string(width, '.'));
    for (std::string& row : rows)
      for (char& c : row) c = random() % 3 == 0 ? '#' : '.';
    write_picture(dir, name, rows);
    slices.push_back(rows);
  }
  return slices;
}

}  // namespace

// The list is in the expected order, and each name is compared with each, itself included. This
// checks both directions of a pair and that no name is less than itself.
TEST(Volumes, NaturalOrderComparesRunsOfDigitsAsNumbers) {
  const std::vector<std::string> sorted = {"a.png",        "slice1.png",  "slice2.png",
                                           "slice002.png", "slice10.png", "slice10b.png",
                                           "slice100.png", "t9.png",      "t10x1.png"};
  for (std::size_t i = 0; i < sorted.size(); ++i)
    for (std::size_t j = 0; j < sorted.size(); ++j)
      EXPECT_EQ(natural_less(sorted[i], sorted[j]), i < j) << sorted[i] << " " << sorted[j];
}

TEST(Volumes, SlicesMeasureAsTheStackedArray) {
  const std::string dir = make_temp_dir();
  // Written out of order on purpose, with s9 and s10 to tell the order of numbers from that of
  // text, in which s10 comes before s2.
  const std::vector<std::string> names = {"s10.png", "s9.png", "s1.png", "s2.png", "s0.png"};
  const auto slices = write_slices(dir, names, 13, 7, 4);
  // The folder's listing must pass over this file, or the count of slices below would be 6.
  write_file(dir + "/notes.txt", "not a slice");
  const std::vector<volume_item> volumes = group_volumes({dir});
  ASSERT_EQ(volumes.size(), 1U);
  const std::vector<std::string> order = {"s0.png", "s1.png", "s2.png", "s9.png", "s10.png"};
  ASSERT_EQ(volumes[0].slices.size(), order.size());
  for (std::size_t z = 0; z < order.size(); ++z)
    EXPECT_EQ(volumes[0].slices[z], dir + "/" + order[z]);
  EXPECT_EQ(volumes[0].name, dir + "/s0.png");

  // The same planes stacked in that order, 1 for shape.
  std::vector<std::uint8_t> stacked;
  // The rows were kept in the order of writing, so each name is looked up there to find its plane:
  // s0.png comes first in the volume but was written fifth.
  for (const std::string& name : order) {
    const auto& rows = slices[static_cast<std::size_t>(std::find(names.begin(), names.end(), name) -
                                                       names.begin())];
    for (const std::string& row : rows)
      for (char c : row) stacked.push_back(c == '#');
  }
  // The cells are packed, 13 to a row and 13 * 7 = 91 to a plane.
  const volume_view view = {stacked.data(), 13, 7, 5, 13 * 7, 13, 1, 1, false, 0};
  for (bool edge : {false, true}) {
    measure_settings settings;
    settings.edge = edge;
    settings.start = 0;
    settings.end = 2;
    settings.grids = 4;
    const measurement from_array = measure_volume(view, settings);
    // Slices decoded ahead two or four at a time come to the counting in the same order.
    for (unsigned threads : {1U, 2U, 4U}) {
      // The five slices load as five batches of one, as 2, 2 and 1, or as 4 and 1, so the last
      // batch is a short one with two and four threads. Lacunarity is asked for as well, which
      // must leave the counts alone.
      const measurement from_files = measure_slices(volumes[0], settings, true, threads);
      ASSERT_EQ(from_files.error, "");
      EXPECT_EQ(from_files.counts, from_array.counts);
      EXPECT_EQ(from_files.min_counts, from_array.min_counts);
      EXPECT_EQ(from_files.warnings, from_array.warnings);
      EXPECT_EQ(from_files.depth, 5);
      EXPECT_EQ(from_files.lacunarity.size(), 3U);  // sides 1, 2, 4 inside 7 rows
    }
  }
}

TEST(Volumes, ABadSliceIsTheVolumesErrorAndNamesIt) {
  const std::string dir = make_temp_dir();
  // Two good slices of 6 x 4, then one a column wider and one that has the right ending but no
  // picture in it.
  write_slices(dir, {"a.png", "b.png"}, 6, 4, 1);
  write_slices(dir, {"wide.png"}, 7, 4, 2);
  write_file(dir + "/broken.png", "not a PNG file");
  measure_settings settings;
  // Measures the same files twice, the second time with four threads, and expects one text from
  // both.
  const auto error_of = [&](const std::vector<std::string>& files) {
    // The first bad slice in order, whatever the slices decoded at once.
    const std::string error = measure_slices(group_volumes(files)[0], settings, false).error;
    EXPECT_EQ(measure_slices(group_volumes(files)[0], settings, false, 4).error, error);
    return error;
  };
  // With four threads all of these are decoded in one batch, where slices 2 and 3 both fail. The
  // earlier one must be reported.
  EXPECT_EQ(error_of({dir + "/a.png", dir + "/b.png", dir + "/wide.png", dir + "/broken.png"}),
            "slice 2 (" + dir + "/wide.png): 7 x 4, not 6 x 4 as slice 0");
  // Only the start of the message is checked, since the reason after it is the picture reader's
  // own wording. An rfind from position 0 finds a prefix or nothing.
  EXPECT_EQ(error_of({dir + "/a.png", dir + "/broken.png"})
                .rfind("slice 1 (" + dir + "/broken.png): ", 0),
            0U);
  // This one fails earlier, when the size of the first slice is read, and must still name the
  // slice in the same form.
  EXPECT_EQ(error_of({dir + "/missing.png"}).rfind("slice 0 (" + dir + "/missing.png): ", 0), 0U);

  // Files named make one volume, each folder another, in the list's order.
  const std::string empty = make_temp_dir();
  // The folder stands between the two files, yet b.png must join the volume that a.png began.
  const std::vector<volume_item> volumes = group_volumes({dir + "/a.png", empty, dir + "/b.png"});
  ASSERT_EQ(volumes.size(), 2U);
  EXPECT_EQ(volumes[0].slices, (std::vector<std::string>{dir + "/a.png", dir + "/b.png"}));
  EXPECT_EQ(volumes[1].error, "no PNG slices in the folder " + empty);
  // The error of the grouping must come through unchanged, without a look at the slices, of which
  // there are none.
  EXPECT_EQ(measure_slices(volumes[1], settings, false).error, volumes[1].error);
}

TEST(Volumes, PicturesWithLacunarityMeasureAsWithout) {
  // One read for both: the measurement is measure_file's, warnings and crop included.
  const std::string examples = std::string(TESSIMETER_SOURCE_DIR) + "/examples/";
  const std::string pictures[] = {examples + "koch.png", test_file("pngsuite/tbrn2c08.png"),
                                  test_file("pngsuite/basn6a08.png")};
  struct settings_case {
    bool edge, alpha, crop;
  };
  // Three settings for each of three pictures, nine comparisons in all.
  for (const std::string& picture : pictures)
    for (const settings_case c :
         {settings_case{false, false, false}, settings_case{true, true, false},
          settings_case{false, false, true}}) {
      SCOPED_TRACE(picture + (c.edge ? " edge" : "") + (c.crop ? " crop" : ""));
      measure_settings settings;
      settings.edge = c.edge;
      settings.alpha = c.alpha;
      // The rectangle is off the corner and not square, so a crop applied twice or with its sides
      // swapped would show. It ends at column 23 and row 22.
      if (c.crop) {
        settings.crop = true;
        settings.crop_x = 3;
        settings.crop_y = 5;
        settings.crop_width = 20;
        settings.crop_height = 17;
      }
      measurement with = measure_with_lacunarity(open_picture_file(picture.c_str()), settings, 2);
      ASSERT_EQ(with.error, "");
      EXPECT_FALSE(with.lacunarity.empty());
      // measure_file is not asked for lacunarity, so both lacunarity fields are emptied before the
      // rows are compared.
      with.lacunarity.clear();
      with.mean_lacunarity = not_a_number;
      std::string want, got;
      // Comparing the CSV text covers the row's columns at once and lets missing numbers match,
      // where a NaN compared as a number equals nothing, not even itself.
      append_csv_row(want, picture, settings, measure_file(picture.c_str(), settings));
      append_csv_row(got, picture, settings, with);
      EXPECT_EQ(got, want);
    }
  // A file that can't be opened must come back as an error in the result.
  EXPECT_NE(
      measure_with_lacunarity(open_picture_file("/nonexistent.png"), measure_settings{}, 1).error,
      "");
}
