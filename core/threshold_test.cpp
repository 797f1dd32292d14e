// Luminance thresholds: grey pictures of known shape area, fixed and Otsu's thresholds, every
// path (grey view, RGB record, PNG file) alike.
#include "core/threshold.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "images/png_io.h"
#include "testing/test_support.h"

namespace {

struct record_deleter {
  void operator()(image* im) const { free_image(im); }
};
using record = std::unique_ptr<image, record_deleter>;

constexpr std::int32_t side = 48;

// A grey picture: `ground` everywhere but a 20 x 12 rectangle (240 pixels) of `ink`, each pixel
// moved by up to `noise` either way.
std::vector<std::uint8_t> grey_picture(int ground, int ink, int noise, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> jitter(-noise, noise);
  std::vector<std::uint8_t> grey(side * side);
  for (std::int32_t y = 0; y < side; ++y)
    for (std::int32_t x = 0; x < side; ++x) {
      const bool inside = x >= 7 && x < 27 && y >= 30 && y < 42;
      const int v = (inside ? ink : ground) + jitter(random);
      grey[static_cast<std::size_t>(y * side + x)] =
          static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  return grey;
}

picture_view grey_view(const std::vector<std::uint8_t>& grey) {
  picture_view v;
  v.data = grey.data();
  v.width = v.height = side;
  v.channels = 1;
  v.pixel_stride = 1;
  v.row_stride = side;
  return v;
}

record rgb_of(const std::vector<std::uint8_t>& grey) {
  record rgb(try_alloc_image(side, side, 3, false));
  for (std::size_t i = 0; i < grey.size(); ++i)
    rgb->data[3 * i] = rgb->data[3 * i + 1] = rgb->data[3 * i + 2] = grey[i];
  return rgb;
}

}  // namespace

TEST(Luminance, IntegerRec601Weights) {
  EXPECT_EQ(luminance_of(255, 0, 0), 77);
  EXPECT_EQ(luminance_of(0, 255, 0), 149);
  EXPECT_EQ(luminance_of(0, 0, 255), 29);
  for (std::uint32_t v = 0; v < 256; ++v) ASSERT_EQ(luminance_of(v, v, v), v);
}

// Level 0 counts the shape's pixels: the area is known, so is the threshold Otsu's method picks.
TEST(Threshold, GreyPicturesOfKnownArea) {
  struct row {
    const char* what;
    int ground, ink, noise;
    std::uint8_t background;  // grey of the background colour
    std::int32_t threshold;
    std::int64_t area;
    std::int32_t chosen;
  };
  const row rows[] = {
      {"dark ink, fixed", 200, 60, 0, 255, 128, 240, 128},
      {"dark ink, Otsu in the middle of the gap", 200, 60, 0, 255, threshold_otsu, 240, 129},
      {"noisy dark ink, Otsu", 190, 70, 25, 255, threshold_otsu, 240, -1},
      {"light ink on a dark background", 30, 220, 10, 0, threshold_otsu, 240, -1},
      {"a threshold below both: nothing is shape", 200, 60, 0, 255, 20, 0, 20},
      {"a threshold between: the background's side decides", 200, 60, 0, 0, 128, 2064, 128},
      {"255: everything is dark, like the background", 200, 60, 0, 255, 255, 0, 255},
      {"one grey, not the background's: all shape", 60, 60, 0, 255, threshold_otsu, 2304, 157},
      {"one grey, the background's own: blank", 255, 255, 0, 255, threshold_otsu, 0, 255},
  };
  const std::string dir = make_temp_dir();
  for (const row& r : rows) {
    const std::vector<std::uint8_t> grey = grey_picture(r.ground, r.ink, r.noise, 5);
    const record rgb = rgb_of(grey);
    const std::string file = dir + "/grey.png";
    ASSERT_EQ(write_image(rgb.get(), file.c_str()), 0) << r.what;
    measure_settings s;
    s.background[0] = s.background[1] = s.background[2] = r.background;
    s.threshold = r.threshold;
    const measurement results[] = {measure_picture(grey_view(grey), s),
                                   measure_picture(view_of(rgb.get()), s),
                                   measure_file(file.c_str(), s)};
    for (const measurement& m : results) {
      ASSERT_EQ(m.error, "") << r.what;
      EXPECT_EQ(m.counts[0], r.area) << r.what;
      if (r.chosen >= 0) {
        EXPECT_EQ(m.threshold, r.chosen) << r.what;
      }
      EXPECT_EQ(m.threshold, results[0].threshold) << r.what;
      EXPECT_EQ(m.counts, results[0].counts) << r.what;
    }
  }
}

// Colours by their luminance, not by their distance from the background; with alpha, transparent
// pixels are background and Otsu's method does not see them.
TEST(Threshold, ColoursAndTransparentPixels) {
  // Red, green, blue, then five transparent black pixels.
  record picture(try_alloc_image(8, 1, 4, true));
  const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
  std::copy(std::begin(pixels), std::end(pixels), picture->data);
  measure_settings s;
  s.start = 0;
  s.end = 1;
  s.threshold = 100;  // red 77 and blue 29 are dark, green 149 is light like white
  EXPECT_EQ(measure_picture(view_of(picture.get()), s).counts[0], 7);
  s.alpha = true;
  EXPECT_EQ(measure_picture(view_of(picture.get()), s).counts[0], 2);

  // Otsu's method sees the visible pixels alone and parts green from red and blue (77..148);
  // had it counted the hidden black it would have parted blue from red (29..76).
  s.threshold = threshold_otsu;
  const measurement m = measure_picture(view_of(picture.get()), s);
  EXPECT_EQ(m.counts[0], 2);
  EXPECT_EQ(m.threshold, 112);
}

TEST(Threshold, SettingsThatCannotBeUsed) {
  measure_settings s;
  s.threshold = 257;
  EXPECT_EQ(check_settings(s), "threshold 257 is not 0 to 255");
  s.threshold = -2;
  EXPECT_EQ(check_settings(s), "threshold -2 is not 0 to 255");
  s.threshold = threshold_otsu;
  s.tolerance = 10;
  EXPECT_EQ(check_settings(s),
            "a threshold compares luminances and a tolerance colours: give one of them");
}
