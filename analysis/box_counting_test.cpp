// Mask, padding, pyramid, counts and the dimension estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "analysis/box_counting.h"
#include "cli/settings.h"
#include "testing/test_support.h"

namespace {

std::vector<std::int32_t> counts_of(const mipmap* list) {
  // Walks from the finest level to the coarsest, so entry k belongs to boxes of side 2^k. A null
  // list gives an empty vector.
  std::vector<std::int32_t> counts;
  for (; list != nullptr; list = list->next) counts.push_back(list->count);
  return counts;
}

// Lets a unique_ptr release the whole list through free_mipmaps, also when an expectation leaves
// the test early.
struct levels_deleter {
  void operator()(mipmap* list) const { free_mipmaps(list); }
};
using owned_levels = std::unique_ptr<mipmap, levels_deleter>;

// The pyramid of a picture, counted, with the run's own steps.
owned_levels counted_levels(const image* picture) {
  image* mask = mask_image(picture, args.mask_colour);
  // pad_image returns a new image, so the mask is freed here. The padded one is not, because
  // generate_mipmaps takes it over as level 0.
  image* padded = pad_image(mask);
  free_image(mask);
  mipmap* levels = generate_mipmaps(padded);
  count_boxes(levels);
  return owned_levels(levels);
}

// Sets all three channels to one value. The tests below use 0 for a picture that is all shape and
// 255 for one that is all background.
image* filled(std::int32_t width, std::int32_t height, std::uint8_t value) {
  image* im = alloc_image(width, height, 3);
  std::memset(im->data, value, std::size_t(width * height * 3));
  return im;
}

// Sets the global radii for one scope. The initialisers save the old values before the body
// overwrites them, and the destructor puts them back, so later tests find the defaults again.
struct radii {
  std::int32_t start, end;
  radii(std::int32_t s, std::int32_t e) : start(args.start_radius), end(args.end_radius) {
    args.start_radius = s;
    args.end_radius = e;
  }
  ~radii() {
    args.start_radius = start;
    args.end_radius = end;
  }
};

}  // namespace

TEST(MaskImage, ExactColourIsBackground) {
  image* in = alloc_image(4, 1, 3);
  const std::uint8_t colour[3] = {10, 20, 30};
  // One exact pixel, followed by three that miss the colour by a single unit in red, blue and
  // green in turn. The mask must keep just the first as background.
  const std::uint8_t pixels[12] = {10, 20, 30, 11, 20, 30, 10, 20, 31, 10, 19, 30};
  std::memcpy(in->data, pixels, 12);
  image* mask = mask_image(in, colour);
  EXPECT_EQ(mask->channels, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(mask->data, mask->data + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 0}));
  free_image(mask);
  free_image(in);
}

// Vectorised blocks and the scalar tail alike: every width up to a few blocks, pixels that miss
// the colour by one unit in a single channel among exact ones.
TEST(MaskImage, MatchesPixelByPixelComparisonAtEveryWidth) {
  const std::uint8_t colour[3] = {200, 100, 50};
  const std::uint8_t palette[5][3] = {
      {200, 100, 50}, {201, 100, 50}, {200, 99, 50}, {200, 100, 51}, {0, 0, 0}};
  std::mt19937 random(7);
  // Three rows per width give 3 to 210 pixels, so block lengths and remainders of many sizes
  // occur.
  for (std::int32_t width = 1; width <= 70; ++width) {
    SCOPED_TRACE(width);
    image* in = alloc_image(width, 3, 3);
    std::vector<std::uint8_t> expected;
    for (std::int32_t i = 0; i < width * 3; ++i) {
      // Index 0 is the exact colour, so about one pixel in five should become 255. The fixed seed
      // repeats the same pictures in each run.
      const auto which = random() % 5;
      std::memcpy(in->data + 3 * i, palette[which], 3);
      expected.push_back(which == 0 ? 255 : 0);
    }
    image* mask = mask_image(in, colour);
    EXPECT_EQ(std::vector<std::uint8_t>(mask->data, mask->data + width * 3), expected);
    free_image(mask);
    free_image(in);
  }
}

TEST(Roundup2, PowersOfTwo) {
  // Anything up to 1 becomes 1, powers of two stay as they are and the rest goes up. The last row
  // is the largest power of two an int32 can hold.
  const std::pair<std::int32_t, std::int32_t> rows[] = {{INT32_MIN, 1},
                                                        {-5, 1},
                                                        {0, 1},
                                                        {1, 1},
                                                        {2, 2},
                                                        {3, 4},
                                                        {5, 8},
                                                        {100, 128},
                                                        {32768, 32768},
                                                        {32769, 65536},
                                                        {1 << 30, 1 << 30}};
  for (const auto& [a, expected] : rows) EXPECT_EQ(roundup2(a), expected) << a;
}

TEST(PadImage, PlacesTheMaskTopLeftInABackgroundSquare) {
  image* mask = mask_from_rows({"#.#.#", ".#.#.", "#####"});
  image* padded = pad_image(mask);
  // The larger side, 5, is rounded up to 8, and both the added columns and the added rows are
  // background.
  EXPECT_EQ(rows_of_mask(padded),
            (std::vector<std::string>{"#.#.#...", ".#.#....", "#####...", "........", "........",
                                      "........", "........", "........"}));
  for (std::int32_t i = 0; i < 64; ++i) EXPECT_TRUE(padded->data[i] == 0 || padded->data[i] == 255);
  mipmap* levels = generate_mipmaps(padded);
  std::vector<std::int32_t> sides;
  for (const mipmap* node = levels; node; node = node->next) sides.push_back(node->image->width);
  EXPECT_EQ(sides, (std::vector<std::int32_t>{8, 4, 2, 1}));
  // Level 0 is the padded image itself and not a copy, which is why the test does not free it
  // separately.
  EXPECT_EQ(levels->image, padded);
  // Each level owns samples of its own.
  std::vector<const std::uint8_t*> samples;
  // After sorting, equal pointers would be neighbours. Two levels that shared samples would have
  // them released twice by free_mipmaps.
  for (const mipmap* node = levels; node; node = node->next) samples.push_back(node->image->data);
  std::sort(samples.begin(), samples.end());
  EXPECT_EQ(std::adjacent_find(samples.begin(), samples.end()), samples.end());
  free_mipmaps(levels);
  free_image(mask);
}

TEST(PadImage, WideAndTallPictures) {
  for (const auto& [w, h, side, number] :
       {std::tuple{100, 30, 128, 8}, {30, 100, 128, 8}, {1, 1, 1, 1}, {17, 2, 32, 6}}) {
    image* picture = filled(w, h, 0);
    const owned_levels levels = counted_levels(picture);
    // The larger side rounded up sets both sides, and the number of levels is log2 of that plus
    // one: 100 x 30 gives 128 and 8 levels. The finest count stays w * h, so the padding adds no
    // shape.
    EXPECT_EQ(levels->image->width, side);
    EXPECT_EQ(levels->image->height, side);
    EXPECT_EQ(counts_of(levels.get()).size(), std::size_t(number));
    EXPECT_EQ(levels->count, w * h);
    free_image(picture);
  }
}

TEST(DownscaleImage, AnyShapePixelMakesTheBoxShape) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> rows[] = {
      {{"#.", ".."}, {"#"}},
      {{"..", ".#"}, {"#"}},
      {{"..", ".."}, {"."}},
      {{"#...", "....", "...#", "...."}, {"#.", ".#"}},
  };
  // Each 2 x 2 block becomes one pixel. The last row has a shape pixel in two opposite blocks and
  // shows that they do not spread into the others.
  for (const auto& [in, expected] : rows) {
    image* mask = mask_from_rows(in);
    image* half = downscale_image(mask);
    EXPECT_EQ(rows_of_mask(half), expected);
    free_image(half);
    free_image(mask);
  }
}

TEST(CountBoxes, MatchesBruteForceOnRandomMasks) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial) {
    // Sides run through 1, 2, 4 up to 64, so the pyramid of a single level is covered too.
    const std::int32_t side = 1 << (trial % 7);
    image* mask = alloc_image(side, side, 1);
    const auto density = random() % 100;
    for (std::int32_t i = 0; i < side * side; ++i)
      mask->data[i] = random() % 100 < density ? 0 : 255;
    // Counts straight from the definition, visiting all pixels of each box at each size, with none
    // of the code under test involved.
    std::vector<std::int32_t> expected;
    for (std::int32_t box = 1; box <= side; box *= 2) {
      std::int32_t occupied = 0;
      for (std::int32_t by = 0; by < side; by += box)
        for (std::int32_t bx = 0; bx < side; bx += box) {
          bool any = false;
          for (std::int32_t y = by; y < by + box; ++y)
            for (std::int32_t x = bx; x < bx + box; ++x) any |= mask->data[y * side + x] == 0;
          occupied += any;
        }
      expected.push_back(occupied);
    }
    // The pyramid takes over the mask here, so freeing the levels frees it as well.
    mipmap* levels = generate_mipmaps(mask);
    count_boxes(levels);
    EXPECT_EQ(counts_of(levels), expected) << "side " << side;
    free_mipmaps(levels);
  }
  // An empty list must be accepted without a crash.
  count_boxes(nullptr);
}

TEST(SimpleLinearRegression, SlopeAndDegenerateFits) {
  // The positions in the vector serve as x, so 6, 4, 2 falls by 2 per step. One point or none has
  // no slope and gives NaN.
  const std::vector<double> falling = {6, 4, 2};
  EXPECT_EQ(simple_linear_regression(falling), -2);
  const std::vector<double> one = {5};
  EXPECT_TRUE(std::isnan(simple_linear_regression(one)));
  EXPECT_TRUE(std::isnan(simple_linear_regression({})));
}

TEST(ComputeDimension, KnownShapes) {
  image* full = filled(16, 16, 0);
  image* blank = filled(16, 16, 255);
  image* diagonal = filled(16, 16, 255);
  for (int i = 0; i < 16; ++i) std::memset(diagonal->data + (i * 16 + i) * 3, 0, 3);
  image* dot = filled(40, 13, 255);
  // Changes one channel of pixel (33, 5) to 7 and leaves the other two at 255, which is enough to
  // make it shape. Being alone, it gives the count 1 at each level and so the slope 0.
  std::memset(dot->data + (5 * 40 + 33) * 3, 7, 1);

  owned_levels levels = counted_levels(full);
  // The counts are powers of two with whole logarithms, which lets the dimension be compared for
  // equality instead of within a tolerance.
  EXPECT_EQ(counts_of(levels.get()), (std::vector<std::int32_t>{256, 64, 16, 4, 1}));
  EXPECT_EQ(compute_dimension(levels.get()), 2.0);
  levels = counted_levels(diagonal);
  EXPECT_EQ(counts_of(levels.get()), (std::vector<std::int32_t>{16, 8, 4, 2, 1}));
  EXPECT_EQ(compute_dimension(levels.get()), 1.0);
  EXPECT_EQ(compute_dimension(counted_levels(dot).get()), 0.0);
  levels = counted_levels(blank);
  EXPECT_EQ(counts_of(levels.get()), (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
  // A blank picture counts 0 everywhere, and as log2(0) is not finite the result must be NaN
  // rather than a number.
  EXPECT_TRUE(std::isnan(compute_dimension(levels.get())));
  {
    const radii wide(0, 3);
    EXPECT_EQ(compute_dimension(counted_levels(full).get()), 2.0);
  }
  for (image* im : {full, blank, diagonal, dot}) free_image(im);
}

TEST(ComputeDimensionDeathTest, RadiiOutsideThePyramid) {
  // With levels 0 to L the end radius may be at most L - 1 and the start at most L - 2. For 8 x 8,
  // L is 3, which gives the limits 2 and 1 in the messages.
  image* small = filled(8, 8, 0);         // levels 0 to 3
  image* larger = filled(16, 9, 0);       // levels 0 to 4
  image* wide = filled(512, 512, 0);      // levels 0 to 9
  image* single = filled(1, 1, 0);        // level 0 only
  image* two = filled(2, 2, 0);           // levels 0 and 1: still no fit
  image* narrowest = filled(1, 3, 0);     // levels 0 to 2: the smallest that fits
  image* defaults_fit = filled(9, 1, 0);  // the smallest for the end radius 3
  struct row {
    image* picture;
    std::int32_t start, end;
    const char* message;
    bool too_small = false;  // the message follows the one for pictures too small for a fit
  };
  const std::string too_small =
      "picture too small for a fit: any fit needs one at least 3 pixels wide or high, ";
  // When both radii are wrong the start is the one named, as in the row 4, 5. For pictures too
  // small for a fit the message gives 2^end + 1 pixels, the least side padded to more than 2^end:
  // 3 for end radius 1, 9 for 3 and 16385 for 14.
  const row rows[] = {
      {small, 1, 3, "end radius 3 is out of range (at most 2 for this picture)"},
      {small, 2, 3, "end radius 3 is out of range (at most 2 for this picture)"},
      {small, 4, 5, "start radius 4 is out of range (0 to 1 for this picture)"},
      {larger, 1, 4, "end radius 4 is out of range (at most 3 for this picture)"},
      {larger, -1, 2, "start radius -1 is out of range (0 to 2 for this picture)"},
      {wide, -1, 2, "start radius -1 is out of range (0 to 7 for this picture)"},
      {wide, 8, 9, "end radius 9 is out of range (at most 8 for this picture)"},
      {larger, INT32_MIN, INT32_MAX,
       "start radius -2147483648 is out of range (0 to 2 for this picture)"},
      {larger, 0, INT32_MAX, "end radius 2147483647 is out of range (at most 3 for this picture)"},
      {single, 0, 1, "end radius 1 at least 3", true},
      {single, 1, 3, "end radius 3 at least 9", true},
      {two, 0, 1, "end radius 1 at least 3", true},
      {two, -1, 0, "and no picture suits end radius 0", true},
      {two, 0, 14, "end radius 14 at least 16385", true},
      {two, 0, 15, "and no picture suits end radius 15", true},
      {single, INT32_MIN, INT32_MAX, "and no picture suits end radius 2147483647", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    const owned_levels levels = counted_levels(r.picture);
    const radii chosen(r.start, r.end);
    // The call runs in a child process, so its exit leaves this test and its radii untouched. Eq
    // compares the whole of standard error, so extra output would fail too.
    EXPECT_EXIT(
        compute_dimension(levels.get()), testing::ExitedWithCode(1),
        testing::Eq("tessimeter: error: " + (r.too_small ? too_small : "") + r.message + "\n"));
  }
  // The largest end radius that the pyramid allows works, and so do the smallest pictures the
  // messages name.
  const radii chosen(0, 3);
  EXPECT_GT(compute_dimension(counted_levels(larger).get()), 1.0);
  {
    // The picture 1 x 3 has the counts 3 and 2 at levels 0 and 1, a slope of log2(3) - 1 = 0.585.
    const radii least(0, 1);
    EXPECT_GT(compute_dimension(counted_levels(narrowest).get()), 0.5);
  }
  // The inner scope has ended, so radii 0 to 3 apply again. The counts 9, 5, 3, 2 give a slope of
  // about 0.72.
  EXPECT_GT(compute_dimension(counted_levels(defaults_fit).get()), 0.5);
  for (image* im : {small, larger, wide, single, two, narrowest, defaults_fit}) free_image(im);
}
