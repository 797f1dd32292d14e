// The pyramid measure_picture hands back: each level's boxes against brute force on the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include <cstring>

#include "core/measure.h"
#include "testing/test_support.h"

namespace {

// Shape flags of the measured rectangle, straight from the pixels: colour farther than the
// tolerance from the background, then with `edge` only the shape pixels with a background
// neighbour above, below, left or right inside the rectangle.
using flags = std::vector<std::vector<bool>>;

// Works in two passes: the first marks pixels by colour, the second runs only with `edge` and
// thins the marks to an outline. The rectangle must lie inside the picture, because nothing here
// checks it against `rgb`, which is read as rows of `width` pixels with three samples each and no
// padding.
flags shape_of(const std::vector<std::uint8_t>& rgb, int width, int x0, int y0, int w, int h,
               const measure_settings& s) {
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  flags shape(at(h), std::vector<bool>(at(w)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The distance is the largest difference of the three channels, not their sum: differences
      // of 10, 40 and 100 give 100. The comparison is strict, so at tolerance 100 that pixel is
      // still background.
      int distance = 0;
      for (int c = 0; c < 3; ++c)
        distance = std::max(
            distance, std::abs(rgb[static_cast<std::size_t>(((y0 + y) * width + x0 + x) * 3 + c)] -
                               s.background[c]));
      shape[at(y)][at(x)] = distance > s.tolerance;
    }
  if (!s.edge) return shape;
  // The outline goes into a copy so that neighbour tests keep reading the full shape; clearing
  // pixels in place would make their neighbours look like edges too.
  auto outline = shape;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A position outside the rectangle is not background, so a shape pixel on the border needs a
      // background neighbour inside to stay in the outline.
      const auto background_at = [&](int u, int v) {
        return u >= 0 && v >= 0 && u < w && v < h && !shape[at(v)][at(u)];
      };
      outline[at(y)][at(x)] =
          shape[at(y)][at(x)] && (background_at(x - 1, y) || background_at(x + 1, y) ||
                                  background_at(x, y - 1) || background_at(x, y + 1));
    }
  return outline;
}

TEST(MeasuredLevels, EveryLevelHoldsTheBoxesThatCoverShape) {
  struct setting_case {
    const char* name;
    measure_settings settings;
  };
  // Each case changes only the settings under test and leaves the others at their defaults.
  std::vector<setting_case> cases(5);
  cases[0].name = "area";
  cases[1].name = "outline";
  cases[1].settings.edge = true;
  cases[2].name = "tolerance";
  cases[2].settings.tolerance = 100;
  cases[3].name = "crop";
  // The crop takes columns 3 to 11 and rows 2 to 7, so boxes are counted from its corner, not from
  // the picture's.
  cases[3].settings.crop = true;
  cases[3].settings.crop_x = 3;
  cases[3].settings.crop_y = 2;
  cases[3].settings.crop_width = 9;
  cases[3].settings.crop_height = 6;
  // The expected boxes stay anchored at the rectangle's corner for this case as well, in both the
  // kept levels and the counts.
  cases[4].name = "grids";
  cases[4].settings.grids = 3;

  constexpr int width = 13, height = 10;
  // The fixed seed gives the same picture on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::uint8_t> rgb(width * height * 3, 255);
  for (std::uint8_t& sample : rgb)
    if (random() % 3 == 0) sample = static_cast<std::uint8_t>(random() % 256);
  const image picture = {width, height, 3, rgb.data()};

  for (const auto& [name, s] : cases) {
    box_pyramid kept;
    const measurement m = measure_picture(view_of(&picture), s, {}, &kept);
    ASSERT_EQ(m.error, "") << name;
    const int x0 = s.crop ? s.crop_x : 0, y0 = s.crop ? s.crop_y : 0;
    const int w = s.crop ? s.crop_width : width, h = s.crop ? s.crop_height : height;
    const auto shape = shape_of(rgb, width, x0, y0, w, h, s);
    // Stops here on a mismatch because the loop below indexes `m.counts` by level.
    ASSERT_EQ(kept.levels.size(), m.counts.size()) << name;
    for (std::size_t k = 0; k < kept.levels.size(); ++k) {
      const image mask = view_level(kept.levels[k]);
      const image* level = &mask;
      const int side = 1 << k;
      ASSERT_EQ(kept.levels[k].dimensions, 2);
      ASSERT_EQ(level->width, level->height);
      // Box side times boxes per row must be the same power of two on each level: five levels mean
      // widths 16, 8, 4, 2 and 1.
      ASSERT_EQ(std::int64_t{level->width} << k, std::int64_t{1} << (kept.levels.size() - 1));
      std::int64_t count = 0;
      for (int j = 0; j < level->height; ++j)
        for (int i = 0; i < level->width; ++i) {
          bool covers = false;
          // The limits cut boxes off at the rectangle: with w = 13 and side 4, box 3 reads only
          // column 12. A box wholly outside reads nothing and must be empty, 255.
          for (int y = j * side; y < std::min(h, (j + 1) * side); ++y)
            for (int x = i * side; x < std::min(w, (i + 1) * side); ++x)
              covers = covers || shape[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
          const std::uint8_t byte = level->data[j * level->width + i];
          ASSERT_EQ(byte, covers ? 0 : 255) << name << " level " << k << " box " << i << "," << j;
          count += covers;
        }
      EXPECT_EQ(count, m.counts[k]) << name << " level " << k;
    }
  }
}

// The cells of every level, for comparing pyramids.
std::vector<std::vector<std::uint8_t>> cells_of(const box_pyramid& pyramid) {
  // Copies the bytes out so that `==` compares contents and level sizes rather than pointers.
  std::vector<std::vector<std::uint8_t>> cells;
  for (const pyramid_level& level : pyramid.levels)
    cells.emplace_back(level.cells.get(), level.cells.get() + count_cells(level));
  return cells;
}

TEST(MeasuredLevels, EveryEntryHandsTheSamePyramid) {
  constexpr int width = 21, height = 6;
  std::mt19937 random(3);
  std::vector<std::uint8_t> rgb(width * height * 3, 255);
  // All three samples of a pixel get the same value, so the one-channel mask made below carries
  // the same picture as the RGB data.
  for (std::size_t p = 0; p < rgb.size(); p += 3)
    if (random() % 4 == 0) rgb[p] = rgb[p + 1] = rgb[p + 2] = 0;
  const image picture = {width, height, 3, rgb.data()};
  std::vector<std::uint8_t> grey(width * height);
  for (std::size_t p = 0; p < grey.size(); ++p) grey[p] = rgb[3 * p];
  const image mask = {width, height, 1, grey.data()};
  // The file written by libpng's simplified API.
  const std::string path = make_temp_dir() + "/picture.png";
  png_image png;
  // libpng's simplified API expects a zeroed structure with its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng that the rows are tightly packed, as they are in `rgb`.
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr));

  for (const bool edge : {false, true}) {
    measure_settings s;
    s.edge = edge;
    box_pyramid from_picture, from_mask, from_file;
    const measurement m = measure_picture(view_of(&picture), s, {}, &from_picture);
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(measure_mask(&mask, s, {}, &from_mask).counts, m.counts);
    ASSERT_EQ(measure_file(path.c_str(), s, {}, &from_file).counts, m.counts);
    // Recounting the kept boxes must give the reported counts, which ties the pyramid to the
    // measurement before the other two are compared with it.
    EXPECT_EQ(count_levels(from_picture), m.counts);
    EXPECT_EQ(cells_of(from_mask), cells_of(from_picture)) << edge;
    EXPECT_EQ(cells_of(from_file), cells_of(from_picture)) << edge;
  }
}

// The first run shows that this picture measures without error under default settings, so the
// errors further down come from the changed settings.
TEST(MeasuredLevels, NothingHandedOverOnFailure) {
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 0);
  const image picture = {4, 4, 3, rgb.data()};
  box_pyramid kept;
  ASSERT_EQ(measure_picture(view_of(&picture), measure_settings{}, {}, &kept).error, "");
  ASSERT_FALSE(kept.levels.empty());

  measure_settings reversed;
  reversed.start = 3;
  reversed.end = 1;
  measure_settings outside;
  outside.crop = true;
  outside.crop_x = 2;
  // Columns 2 to 5 are asked of a picture four wide, so the crop runs past its right side.
  outside.crop_width = outside.crop_height = 4;
  for (const measure_settings& s : {reversed, outside}) {
    box_pyramid failed;
    failed.levels = std::move(kept.levels);
    EXPECT_NE(measure_picture(view_of(&picture), s, {}, &failed).error, "");
    EXPECT_TRUE(failed.levels.empty());
  }
}

}  // namespace
