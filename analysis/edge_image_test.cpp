// The edge filter on small masks.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/edge.h"
#include "testing/test_support.h"

// Checks edge_image in three ways: small drawn masks against drawn outlines, background bytes
// other than 255, and random masks against the neighbour rule written out again. Each test passes
// a mask to edge_image and compares the new image with what it expects. Input and output are
// separate images that are both read during the checks, so both are freed only at the end.
TEST(EdgeImage, KeepsShapePixelsBesideBackground) {
  using rows = std::vector<std::string>;
  const std::pair<rows, rows> cases[] = {
      // A block inside background loses its centre.
      {{".....", ".###.", ".###.", ".###.", "....."},
       {".....", ".###.", ".#.#.", ".###.", "....."}},
      // A plus: diagonal background does not make the centre an edge.
      {{".#.", "###", ".#."}, {".#.", "#.#", ".#."}},
      // The picture's border is not background: only pixels beside the hole stay.
      {{"####", "###."}, {"...#", "..#."}},
      {{"###", "###"}, {"...", "..."}},
      {{"#"}, {"."}},
      {{"."}, {"."}},
      {{"...", "..."}, {"...", "..."}},
      {{"#", "#", "."}, {".", "#", "."}},
      {{"#.#"}, {"#.#"}},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(in));
    image* mask = mask_from_rows(in);
    image* edges = edge_image(mask);
    EXPECT_EQ(edges->width, mask->width);
    EXPECT_EQ(edges->height, mask->height);
    EXPECT_EQ(rows_of_mask(edges), expected);
    for (std::int32_t i = 0; i < edges->width * edges->height; ++i)
      EXPECT_TRUE(edges->data[i] == 0 || edges->data[i] == 255);
    free_image(edges);
    free_image(mask);
  }
}

TEST(EdgeImage, AnyNonZeroByteIsBackgroundAndComesOutAs255) {
  image* mask = mask_from_rows({".#.", "###", ".#."});
  // Indices 0, 2, 6 and 8 are the corners of the 3 x 3 mask and its only background pixels, so no
  // background byte in this input is 255.
  const std::uint8_t corners[] = {1, 7, 200, 3};
  mask->data[0] = corners[0];
  mask->data[2] = corners[1];
  mask->data[6] = corners[2];
  mask->data[8] = corners[3];
  // Copied before the call, so the last check can show that the input kept these bytes.
  const std::vector<std::uint8_t> before(mask->data, mask->data + 9);
  image* edges = edge_image(mask);
  EXPECT_EQ(std::vector<std::uint8_t>(edges->data, edges->data + 9),
            (std::vector<std::uint8_t>{255, 0, 255, 0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(mask->data, mask->data + 9), before);
  free_image(edges);
  free_image(mask);
}

// Every pixel against the definition, on random masks with stray background values.
TEST(EdgeImage, MatchesTheNeighbourRuleOnRandomMasks) {
  // A fixed seed repeats the same masks on every run. The bytes come from bits 16 to 23 because
  // the lowest bits of such a generator repeat after short periods.
  std::uint32_t seed = 99;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (const auto& [width, height] : {std::pair{1, 1}, {1, 9}, {9, 1}, {2, 2}, {17, 13}}) {
    image* mask = alloc_image(width, height, 1);
    // About one pixel in three draws a second byte, which may itself be 0 and then stays shape.
    for (std::int32_t i = 0; i < width * height; ++i) mask->data[i] = next() < 170 ? 0 : next();
    image* edges = edge_image(mask);
    const auto at = [&](std::int32_t x, std::int32_t y) { return mask->data[y * width + x]; };
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        // Each bounds test stands before its read, so a neighbour outside the picture is never
        // read and does not count as background.
        const bool beside_background =
            (x > 0 && at(x - 1, y) != 0) || (x + 1 < width && at(x + 1, y) != 0) ||
            (y > 0 && at(x, y - 1) != 0) || (y + 1 < height && at(x, y + 1) != 0);
        const int expected = at(x, y) == 0 && beside_background ? 0 : 255;
        EXPECT_EQ(edges->data[y * width + x], expected)
            << width << "x" << height << " at " << x << "," << y;
      }
    free_image(edges);
    free_image(mask);
  }
}
