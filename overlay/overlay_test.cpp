// Overlay pixels and file names.
#include <gtest/gtest.h>

#include <vector>

#include "cli/settings.h"
#include "overlay/overlay.h"
#include "testing/test_support.h"

namespace {

// The overlay as rows of letters: W white, B border colour, F fill over white, K black,
// F over black is 'f'; anything else '?'.
std::vector<std::string> letters(const image* im) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < im->height; ++y) {
    std::string row;
    for (std::int32_t x = 0; x < im->width; ++x) {
      const std::uint8_t* p = im->data + (y * im->width + x) * 3;
      const unsigned rgb = unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
      // The letters stand for the default colours. Fill over white is ff7f7f because green and
      // blue keep 255 x 127 / 255 = 127 of the white.
      row += rgb == 0xffffff   ? 'W'
             : rgb == 0x800000 ? 'B'
             : rgb == 0xff7f7f ? 'F'
             : rgb == 0x000000 ? 'K'
                               : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

// The caller owns the record and must free it.
image* white(std::int32_t width, std::int32_t height) {
  image* im = alloc_image(width, height, 3);
  std::memset(im->data, 255, std::size_t(width * height * 3));
  return im;
}

}  // namespace

TEST(DrawBoxes, OutlinesAndFillsOccupiedBoxes) {
  using rows = std::vector<std::string>;
  // One '#' or '.' in the mask stands for a whole box of side 2^level, so the mask is smaller than
  // the picture from level 1 on.
  struct row {
    std::int32_t width, height;
    rows mask;
    std::int32_t level;
    rows expected;
  };
  // In the 6 x 6 case the second box of the top row spans columns 4 to 7 but the picture ends at
  // 5. Column 4 is its left outline and column 5 plain fill, which gives the "BF" ending the
  // second row.
  const row cases[] = {
      // Level 0: every shape pixel is its own box, all border.
      {3, 2, {"#..", ".#."}, 0, {"BWW", "WBW"}},
      // Level 2 over 6 x 6: boxes cut at the right and bottom have no outline there.
      {6, 6, {"##", "#."}, 2, {"BBBBBB", "BFFBBF", "BFFBBF", "BBBBBB", "BBBBWW", "BFFBWW"}},
      // The last level of a 5 x 3 picture: one box, outlined only at the top and left.
      {5, 3, {"#"}, 3, {"BBBBB", "BFFFF", "BFFFF"}},
      {5, 3, {"."}, 3, {"WWWWW", "WWWWW", "WWWWW"}},
      // A cut box one pixel wide is all outline: its left side and top and bottom.
      {5, 4, {"##", ".."}, 2, {"BBBBB", "BFFBB", "BFFBB", "BBBBB"}},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.mask) + " level " + std::to_string(c.level));
    image* in = white(c.width, c.height);
    image* mask = mask_from_rows(c.mask);
    image* out = draw_boxes(in, mask, c.level);
    EXPECT_EQ(letters(out), c.expected);
    free_image(out);
    free_image(mask);
    free_image(in);
  }
}

// In a box of side 2 every pixel touches a side, so the first picture is all outline; only the box
// of side 4 has an inside where the fill can be seen.
TEST(DrawBoxes, BlendsOverBlackAndLeavesThePictureAlone) {
  image* in = alloc_image(2, 2, 3);  // black
  image* mask = mask_from_rows({"#"});
  image* out = draw_boxes(in, mask, 1);
  EXPECT_EQ(letters(out), (std::vector<std::string>{"BB", "BB"}));
  free_image(out);
  // Fill over black: 80 00 00 by (255 x 128 + 0) / 255.
  image* big = alloc_image(4, 4, 3);
  image* one = mask_from_rows({"#"});
  out = draw_boxes(big, one, 2);
  // Pixel (1, 1), the first one inside the outline.
  const std::uint8_t* centre = out->data + (1 * 4 + 1) * 3;
  EXPECT_EQ(std::vector<std::uint8_t>(centre, centre + 3), (std::vector<std::uint8_t>{0x80, 0, 0}));
  // The 48 samples of the 4 x 4 input must still be 0: drawing goes to a new record.
  for (int i = 0; i < 48; ++i) EXPECT_EQ(big->data[i], 0);
  free_image(out);
  for (image* im : {in, mask, big, one}) free_image(im);
}

TEST(DrawBoxes, TransparentColoursChangeNothing) {
  // The colours are global, so the test puts them back before it ends; otherwise later tests would
  // draw with its values.
  const settings saved = args;
  // Element 3 is the opacity, from 0 for no effect to 255 for full cover.
  args.box_colour[3] = 0;
  args.border_colour[3] = 0;
  image* in = alloc_image(5, 7, 3);
  for (int i = 0; i < 5 * 7 * 3; ++i) in->data[i] = static_cast<std::uint8_t>(i * 11);
  image* mask = mask_from_rows({"##", "##"});
  for (std::int32_t level = 0; level <= 2; ++level) {
    image* level_mask = level == 2 ? mask : nullptr;
    // A fresh record is all 0, which means every box is occupied. The masks are 8, 4 and 2 boxes
    // wide for levels 0 to 2, so each covers 8 x 8 pixels, enough for the 5 x 7 picture.
    image* full = level_mask ? nullptr : alloc_image(8 >> level, 8 >> level, 1);
    image* out = draw_boxes(in, level_mask ? level_mask : full, level);
    EXPECT_EQ(0, std::memcmp(out->data, in->data, 5 * 7 * 3)) << level;
    free_image(out);
    if (full) free_image(full);
  }
  // Opaque colours are laid on exactly.
  args = saved;
  args.box_colour[3] = 255;
  image* small = white(4, 4);
  image* one = mask_from_rows({"#"});
  image* out = draw_boxes(small, one, 2);
  // Samples 15 to 17 are pixel (1, 1) of the 4 x 4 picture: (1 x 4 + 1) x 3 = 15.
  EXPECT_EQ(std::vector<std::uint8_t>(out->data + 15, out->data + 18),
            (std::vector<std::uint8_t>{0xff, 0, 0}));
  args = saved;
  for (image* im : {in, mask, small, one, out}) free_image(im);
}

TEST(OutputFilename, NumbersLevelsWithTwoDigits) {
  EXPECT_EQ(output_filename("out", 0), "out.00.png");
  EXPECT_EQ(output_filename("out", 7), "out.07.png");
  EXPECT_EQ(output_filename("a/b", 15), "a/b.15.png");
  EXPECT_EQ(output_filename("", 1), ".01.png");
  const std::string prefix(200, 'p');
  EXPECT_EQ(output_filename(prefix.c_str(), 3), prefix + ".03.png");
  // 200 for the prefix and 7 for ".03.png".
  EXPECT_EQ(output_filename(prefix.c_str(), 3).size(), 207u);
}

// Every pixel against the definition, on random pictures, masks and colours.
TEST(DrawBoxes, MatchesThePerPixelRuleOnRandomInput) {
  const settings saved = args;
  // A fixed seed gives the same pictures, masks and colours on every run, so a failure can be
  // repeated. The unsigned arithmetic wraps by definition, and the bytes come from bits 16 to 23
  // of the state.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (const auto& [width, height] : {std::pair{1, 1}, {7, 5}, {16, 16}, {33, 9}, {3, 40}}) {
    // Grows to the smallest power of two that covers both dimensions: 64 for 33 x 9, which gives
    // levels 0 to 6, the last with a single box.
    std::int32_t side = 1;
    while (side < width || side < height) side *= 2;
    image* in = alloc_image(width, height, 3);
    for (std::int32_t i = 0; i < width * height * 3; ++i) in->data[i] = next();
    for (std::int32_t level = 0; (1 << level) <= side; ++level) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " level " +
                   std::to_string(level));
      // Opacity is drawn at random along with the three colour samples.
      for (int n = 0; n < 4; ++n) {
        args.box_colour[n] = next();
        args.border_colour[n] = next();
      }
      image* mask = alloc_image(side >> level, side >> level, 1);
      // About two boxes in five become occupied. The others get a random byte, so any value but 0
      // has to count as empty.
      for (std::int32_t i = 0; i < mask->width * mask->height; ++i)
        mask->data[i] = next() < 100 ? 0 : next();
      image* out = draw_boxes(in, mask, level);
      const std::int32_t b = 1 << level;
      // Differences are counted and checked once per level, so a broken rule gives one failure
      // rather than one per sample.
      int wrong = 0;
      for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
          const std::uint8_t* p = in->data + (y * width + x) * 3;
          const std::uint8_t* o = out->data + (y * width + x) * 3;
          const bool occupied = mask->data[(y / b) * mask->width + x / b] == 0;
          // Edges follow the box grid, not the picture's border, so a box cut off by the picture
          // gets no outline at the cut. With b = 4, columns 0, 3, 4 and 7 are edges.
          const bool edge = x % b == 0 || (x + 1) % b == 0 || y % b == 0 || (y + 1) % b == 0;
          const std::uint8_t* c = edge ? args.border_colour : args.box_colour;
          for (int n = 0; n < 3; ++n) {
            // The division drops the fraction: colour 10 at opacity 100 over 20 gives 4100 / 255 =
            // 16. Rounding to nearest in the drawing code would fail here.
            const int expected = occupied ? (c[n] * c[3] + p[n] * (255 - c[3])) / 255 : p[n];
            wrong += o[n] != expected;
          }
        }
      EXPECT_EQ(wrong, 0);
      free_image(out);
      free_image(mask);
    }
    free_image(in);
  }
  args = saved;
}
