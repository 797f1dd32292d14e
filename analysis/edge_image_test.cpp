// The edge filter on small masks.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/edge.h"
#include "testing/test_support.h"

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
  const std::uint8_t corners[] = {1, 7, 200, 3};
  mask->data[0] = corners[0];
  mask->data[2] = corners[1];
  mask->data[6] = corners[2];
  mask->data[8] = corners[3];
  const std::vector<std::uint8_t> before(mask->data, mask->data + 9);
  image* edges = edge_image(mask);
  EXPECT_EQ(std::vector<std::uint8_t>(edges->data, edges->data + 9),
            (std::vector<std::uint8_t>{255, 0, 255, 0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(mask->data, mask->data + 9), before);
  free_image(edges);
  free_image(mask);
}
