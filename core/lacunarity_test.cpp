// Lacunarity against its known values and against sums made box by box.
#include "core/lacunarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/pyramid.h"

namespace {

struct cells {
  std::int64_t width, height, depth;
  std::vector<std::uint8_t> shape_cells;  // 1 shape, 0 background
  plane_source source() const {
    return [this](std::int64_t z, std::uint8_t* plane, std::vector<std::string>&) {
      const std::int64_t n = width * height;
      for (std::int64_t i = 0; i < n; ++i)
        plane[i] = shape_cells[static_cast<std::size_t>(z * n + i)] ? shape : background;
      return std::string();
    };
  }
  lacunarity_table measure(std::int32_t dimensions, std::int32_t entry_bits = 24) const {
    return measure_lacunarity(dimensions, width, height, depth, source(), 1, entry_bits);
  }
};

cells random_cells(std::int64_t w, std::int64_t h, std::int64_t d, double p, unsigned seed) {
  std::mt19937 random(seed);
  std::bernoulli_distribution coin(p);
  cells c{w, h, d, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * d))};
  for (std::uint8_t& v : c.shape_cells) v = coin(random);
  return c;
}

// (ΣM² / N) / (ΣM / N)² with every box summed cell by cell.
double brute_lacunarity(const cells& c, std::int32_t dimensions, std::int64_t side) {
  const std::int64_t reach_z = dimensions == 3 ? side : 1;
  double n = 0, sum = 0, squares = 0;
  for (std::int64_t z = 0; z + reach_z <= c.depth; ++z)
    for (std::int64_t y = 0; y + side <= c.height; ++y)
      for (std::int64_t x = 0; x + side <= c.width; ++x) {
        double mass = 0;
        for (std::int64_t k = 0; k < reach_z; ++k)
          for (std::int64_t j = 0; j < side; ++j)
            for (std::int64_t i = 0; i < side; ++i)
              mass += c.shape_cells[static_cast<std::size_t>(
                  ((z + k) * c.height + y + j) * c.width + x + i)];
        n += 1;
        sum += mass;
        squares += mass * mass;
      }
  return squares / n / ((sum / n) * (sum / n));
}

}  // namespace

TEST(Lacunarity, FullPictureAndVolumeAreExactlyOne) {
  const cells picture{37, 20, 1, std::vector<std::uint8_t>(740, 1)};
  const lacunarity_table flat = picture.measure(2);
  EXPECT_EQ(flat.box_side, (std::vector<std::int64_t>{1, 2, 4, 8, 16}));
  for (double value : flat.lacunarity) EXPECT_EQ(value, 1.0);
  const cells volume{9, 12, 8, std::vector<std::uint8_t>(864, 1)};
  const lacunarity_table solid = volume.measure(3);
  EXPECT_EQ(solid.box_side, (std::vector<std::int64_t>{1, 2, 4, 8}));
  for (double value : solid.lacunarity) EXPECT_EQ(value, 1.0);
  EXPECT_EQ(mean_lacunarity(solid), 1.0);
}

TEST(Lacunarity, EqualsBoxByBoxSumsOnSmallRandomMasks) {
  struct size_case {
    std::int32_t dimensions;
    std::int64_t w, h, d;
  };
  const size_case cases[] = {
      {2, 1, 1, 1}, {2, 13, 7, 1}, {2, 33, 40, 1}, {3, 5, 9, 6}, {3, 17, 16, 9}};
  unsigned seed = 5;
  for (const size_case& s : cases)
    for (double p : {0.05, 0.5}) {
      const cells c = random_cells(s.w, s.h, s.d, p, seed++);
      const lacunarity_table table = c.measure(s.dimensions);
      ASSERT_EQ(table.error, "");
      ASSERT_EQ(table.box_side.size(), table.lacunarity.size());
      for (std::size_t i = 0; i < table.box_side.size(); ++i) {
        const double want = brute_lacunarity(c, s.dimensions, table.box_side[i]);
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(table.lacunarity[i]));
        else
          EXPECT_DOUBLE_EQ(table.lacunarity[i], want) << "side " << table.box_side[i];
      }
    }
}

TEST(Lacunarity, VolumesEqualBoxByBoxSumsWhenCubesOutgrowTheTablesEntries) {
  // Entries of 6 bits: a full cube of side 4 reads 0, and cubes of side 8 and 16 are summed from
  // those of side 4; of 9 bits, the same for sides 8 and 16. Dense shapes have full cubes. With
  // entries of 24 bits, a volume of more than 2^16 shape voxels wraps the entries' low half.
  struct entry_case {
    std::int32_t bits;
    std::int64_t w, h, d;
    double p;
  };
  const entry_case cases[] = {{6, 17, 18, 16, 0.3}, {6, 17, 18, 16, 0.97}, {6, 17, 18, 16, 1.0},
                              {9, 17, 18, 16, 0.3}, {9, 17, 18, 16, 1.0},  {24, 64, 40, 30, 0.9}};
  unsigned seed = 70;
  for (const entry_case& e : cases) {
    SCOPED_TRACE("bits " + std::to_string(e.bits) + " density " + std::to_string(e.p));
    const cells c = random_cells(e.w, e.h, e.d, e.p, seed++);
    const lacunarity_table table = c.measure(3, e.bits);
    ASSERT_EQ(table.error, "");
    ASSERT_EQ(table.box_side, (std::vector<std::int64_t>{1, 2, 4, 8, 16}));
    for (std::size_t i = 0; i < table.box_side.size(); ++i)
      EXPECT_DOUBLE_EQ(table.lacunarity[i], brute_lacunarity(c, 3, table.box_side[i]))
          << "side " << table.box_side[i];
  }
}

TEST(Lacunarity, RandomSetsFollowTheBinomialValue) {
  // Each cell shape with probability p: the mass of a box of n cells is binomial, so the
  // lacunarity is 1 + (1 - p) / (p n). The mean over seeds lies within 3 standard errors.
  // Sides stay small beside the picture: boxes that cover much of it share most of their cells,
  // and the spread seen among them falls short of the binomial one.
  struct density_case {
    std::int32_t dimensions;
    std::int64_t side;  // of the square or cube
    double p;
    std::int64_t largest_box;
  };
  const density_case cases[] = {{2, 256, 0.1, 16}, {2, 256, 0.5, 16}, {3, 48, 0.3, 4}};
  const int seeds = 8;
  for (const density_case& c : cases) {
    std::vector<std::vector<double>> values;
    std::vector<std::int64_t> sides;
    for (int seed = 0; seed < seeds; ++seed) {
      const std::int64_t depth = c.dimensions == 3 ? c.side : 1;
      const lacunarity_table table =
          random_cells(c.side, c.side, depth, c.p, 100 + static_cast<unsigned>(seed))
              .measure(c.dimensions);
      sides = table.box_side;
      values.push_back(table.lacunarity);
    }
    for (std::size_t i = 0; i < sides.size() && sides[i] <= c.largest_box; ++i) {
      double mean = 0, spread = 0;
      for (const auto& v : values) mean += v[i] / seeds;
      for (const auto& v : values) spread += (v[i] - mean) * (v[i] - mean) / (seeds - 1);
      const double standard_error = std::sqrt(spread / seeds);
      const double n = std::pow(static_cast<double>(sides[i]), c.dimensions);
      const double expected = 1 + (1 - c.p) / (c.p * n);
      EXPECT_LE(std::fabs(mean - expected), 3 * standard_error + 1e-12)
          << c.dimensions << "-D, p " << c.p << ", side " << sides[i];
    }
  }
}

TEST(Lacunarity, BlankShapeHasNoValueAndBadSizesAreErrors) {
  const cells blank{8, 8, 1, std::vector<std::uint8_t>(64, 0)};
  const lacunarity_table table = blank.measure(2);
  ASSERT_EQ(table.lacunarity.size(), 4U);
  for (double value : table.lacunarity) EXPECT_TRUE(std::isnan(value));
  EXPECT_TRUE(std::isnan(mean_lacunarity(table)));
  EXPECT_NE(measure_lacunarity(3, 5000, 2, 2, blank.source()).error, "");
  EXPECT_NE(measure_lacunarity(2, 0, 2, 1, blank.source()).error, "");
}
