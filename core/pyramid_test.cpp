// The pyramid's levels cell by cell against the boxes of the finest level, in 2-D and 3-D, and
// the level stream's counts against the levels held whole.
#include "core/pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Random masks of several sizes and densities go through add_levels, and each resulting cell is
// compared with a direct scan of the level 0 cells its box covers. The totals of that scan check
// count_levels, whose result in turn checks the row-by-row stream for the 2-D sizes.
struct size_case {
  std::int32_t dimensions;
  std::int64_t width, height, depth;
};

}  // namespace

TEST(Pyramid, EveryCellIsShapeExactlyWhenItsBoxHoldsShape) {
  // Single cells, single rows and odd sides reach the cases where a last column, row or plane has
  // no pair.
  const size_case sizes[] = {{2, 1, 1, 1},   {2, 1, 7, 1},   {2, 9, 1, 1}, {2, 5, 3, 1},
                             {2, 16, 16, 1}, {2, 33, 17, 1}, {3, 1, 1, 1}, {3, 3, 5, 2},
                             {3, 8, 8, 8},   {3, 7, 2, 9}};
  std::mt19937 random(11);
  for (const size_case& size : sizes)
    for (const unsigned density : {0U, 5U, 40U, 100U}) {
      SCOPED_TRACE(std::to_string(size.dimensions) + "-D " + std::to_string(size.width) + "x" +
                   std::to_string(size.height) + "x" + std::to_string(size.depth) + " density " +
                   std::to_string(density));
      box_pyramid pyramid;
      pyramid.levels.push_back(make_level(size.dimensions, size.width, size.height, size.depth));
      const pyramid_level& finest = pyramid.levels[0];
      // This pointer outlives the growth of `levels` in add_levels, because moving a level hands
      // over its cells without relocating them; the reference `finest` may dangle after that.
      std::uint8_t* cells = finest.cells.get();
      for (std::int64_t i = 0; i < count_cells(finest); ++i)
        cells[i] = random() % 100 < density ? shape : background;
      ASSERT_TRUE(add_levels(pyramid));
      const std::int64_t longest = std::max({size.width, size.height, size.depth});
      // Halving, rounded up, ends at one cell after the first power of two not below the longest
      // side: 33 needs 64 = 2^6, so 7 levels.
      std::size_t number = 1;
      while ((std::int64_t{1} << (number - 1)) < longest) ++number;
      ASSERT_EQ(pyramid.levels.size(), number);
      const std::vector<std::int64_t> counts = count_levels(pyramid);
      for (std::size_t k = 0; k < number; ++k) {
        const pyramid_level& level = pyramid.levels[k];
        const std::int64_t side = std::int64_t{1} << k;
        std::int64_t shapes = 0;
        for (std::int64_t z = 0; z < level.size[2]; ++z)
          for (std::int64_t y = 0; y < level.size[1]; ++y)
            for (std::int64_t x = 0; x < level.size[0]; ++x) {
              bool covers = false;
              for (std::int64_t c = z * side; c < std::min(size.depth, (z + 1) * side); ++c)
                for (std::int64_t b = y * side; b < std::min(size.height, (y + 1) * side); ++b)
                  for (std::int64_t a = x * side; a < std::min(size.width, (x + 1) * side); ++a)
                    covers = covers || cells[(c * size.height + b) * size.width + a] == shape;
              const std::uint8_t cell =
                  level
                      .cells[static_cast<std::size_t>((z * level.size[1] + y) * level.size[0] + x)];
              ASSERT_EQ(cell, covers ? shape : background) << "level " << k;
              shapes += covers;
            }
        EXPECT_EQ(counts[k], shapes) << "level " << k;
      }
      if (size.dimensions != 2) continue;
      // Row by row, without any level held, the same counts.
      level_stream stream = make_level_stream(static_cast<std::size_t>(size.width),
                                              static_cast<std::size_t>(size.height));
      for (std::int64_t y = 0; y < size.height; ++y) {
        std::copy_n(cells + y * size.width, size.width, stream_row(stream, 0));
        take_row(stream, 0);
      }
      // With height 17, row 16 is still waiting for a pair here, so the coarser counts are
      // complete only after this call.
      finish_stream(stream);
      EXPECT_EQ(stream.counts, counts);
    }
}
