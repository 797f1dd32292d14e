// Volumes against counts made voxel by voxel, and against the picture path for one plane.
#include "core/volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/pyramid.h"
#include "core/volume_grids.h"

namespace {

struct small_volume {
  std::int64_t width, height, depth;
  std::vector<std::uint8_t> values;  // planes, rows, columns; non-zero is shape
  std::uint8_t at(std::int64_t x, std::int64_t y, std::int64_t z) const {
    return values[static_cast<std::size_t>((z * height + y) * width + x)];
  }
  bool inside(std::int64_t x, std::int64_t y, std::int64_t z) const {
    return x >= 0 && y >= 0 && z >= 0 && x < width && y < height && z < depth;
  }
  volume_view view() const {
    return {values.data(),
            width,
            height,
            depth,
            static_cast<std::ptrdiff_t>(width * height),
            static_cast<std::ptrdiff_t>(width),
            1,
            1,
            false,
            0};
  }
};

small_volume random_volume(std::int64_t w, std::int64_t h, std::int64_t d, double density,
                           unsigned seed) {
  std::mt19937 random(seed);
  std::bernoulli_distribution coin(density);
  small_volume v{w, h, d, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * d))};
  for (std::uint8_t& value : v.values) value = coin(random) ? 7 : 0;
  return v;
}

// The voxels that count at level 0: all shape ones, or with the outline those with a
// background face neighbour (outside the volume: background only with `around`).
bool counted(const small_volume& v, std::int64_t x, std::int64_t y, std::int64_t z, bool edge,
             bool around) {
  if (v.at(x, y, z) == 0) return false;
  if (!edge) return true;
  const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& s : steps) {
    const std::int64_t a = x + s[0], b = y + s[1], c = z + s[2];
    if (v.inside(a, b, c) ? v.at(a, b, c) == 0 : around) return true;
  }
  return false;
}

// Boxes of side 2^level holding a counted voxel, the volume moved by the offset first.
std::int64_t brute_count(const small_volume& v, std::int32_t level, grid_offset3 offset, bool edge,
                         bool around) {
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> boxes;
  for (std::int64_t z = 0; z < v.depth; ++z)
    for (std::int64_t y = 0; y < v.height; ++y)
      for (std::int64_t x = 0; x < v.width; ++x)
        if (counted(v, x, y, z, edge, around))
          boxes.insert({(x + offset.x) >> level, (y + offset.y) >> level, (z + offset.z) >> level});
  return static_cast<std::int64_t>(boxes.size());
}

}  // namespace

TEST(MeasureVolume, CountsEqualVoxelByVoxelCountsOnOddSizes) {
  const std::tuple<std::int64_t, std::int64_t, std::int64_t> sizes[] = {
      {1, 1, 1}, {7, 5, 3}, {9, 17, 13}, {33, 1, 6}, {2, 31, 19}, {128, 3, 5}, {70, 6, 9}};
  unsigned seed = 1;
  for (const auto& [w, h, d] : sizes)
    for (bool edge : {false, true})
      for (std::int32_t grids : {1, 3, 8, 20}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(d) +
                     (edge ? " edge" : "") + " grids " + std::to_string(grids));
        const small_volume v = random_volume(w, h, d, 0.3, seed++);
        measure_settings settings;
        settings.edge = edge;
        settings.start = 0;
        settings.end = 1;
        settings.grids = grids;
        const measurement m = measure_volume(v.view(), settings);
        ASSERT_EQ(m.error, "");
        EXPECT_EQ(m.depth, d);
        std::int32_t top = 0;
        while ((std::int64_t{1} << top) < std::max({w, h, d})) ++top;
        ASSERT_EQ(m.counts.size(), static_cast<std::size_t>(top) + 1);
        for (std::int32_t k = 0; k <= top; ++k) {
          EXPECT_EQ(m.counts[static_cast<std::size_t>(k)], brute_count(v, k, {}, edge, false))
              << "level " << k;
          if (grids == 1) continue;
          std::int64_t least = -1;
          std::vector<std::int64_t> each;
          for (const grid_offset3& o : grid_positions3(k, grids)) {
            const std::int64_t c = brute_count(v, k, o, edge, false);
            least = least < 0 ? c : std::min(least, c);
            each.push_back(c);
          }
          EXPECT_EQ(m.min_counts[static_cast<std::size_t>(k)], least) << "level " << k;
          // Every position's count, which the suggested range's interval is made from.
          ASSERT_EQ(m.position_counts.size(), m.counts.size());
          EXPECT_EQ(m.position_counts[static_cast<std::size_t>(k)], each) << "level " << k;
        }
      }
}

TEST(MeasureVolume, EveryShiftedPositionEqualsItsVoxelByVoxelCount) {
  // Rows of 64 cells and more, and one more than that, carry bits across words; the voxels
  // arrive as a view on threads or a plane at a time.
  const std::tuple<std::int64_t, std::int64_t, std::int64_t> sizes[] = {
      {64, 3, 5}, {65, 7, 4}, {129, 2, 3}, {5, 66, 70}};
  unsigned seed = 40;
  for (const auto& [w, h, d] : sizes)
    for (std::int32_t grids : {16, 64, 200})
      for (unsigned threads : {0U, 1U, 4U}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(d) +
                     " grids " + std::to_string(grids) + " threads " + std::to_string(threads));
        const small_volume v = random_volume(w, h, d, 0.05, seed++);
        std::int32_t top = 0;
        while ((std::int64_t{1} << top) < std::max({w, h, d})) ++top;
        // The unshifted levels, cube by cube.
        std::vector<pyramid_level> levels;
        for (std::int32_t k = 1; k <= top; ++k) {
          auto side = [k](std::int64_t n) { return ((n - 1) >> k) + 1; };
          pyramid_level level = make_level(3, side(w), side(h), side(d));
          std::fill_n(level.cells.get(), count_cells(level), background);
          for (std::int64_t z = 0; z < d; ++z)
            for (std::int64_t y = 0; y < h; ++y)
              for (std::int64_t x = 0; x < w; ++x)
                if (v.at(x, y, z) != 0)
                  level.cells[static_cast<std::size_t>(
                      (((z >> k) * level.size[1]) + (y >> k)) * level.size[0] + (x >> k))] = shape;
          levels.push_back(std::move(level));
        }
        volume_shifts shifts = plan_volume_shifts(w, h, d, top, grids);
        make_first_grids(shifts);
        if (threads > 0) {
          count_view_shifts(shifts, v.view(), threads);
        } else {
          cube_pass pass = start_voxel_planes(shifts);
          std::vector<std::uint8_t> plane(static_cast<std::size_t>(w * h));
          for (std::int64_t z = 0; z < d; ++z) {
            for (std::size_t i = 0; i < plane.size(); ++i)
              plane[i] =
                  v.values[static_cast<std::size_t>(z * w * h) + i] != 0 ? shape : background;
            add_voxel_plane(pass, plane.data());
          }
          finish_voxel_planes(pass, shifts);
        }
        count_grid_shifts(shifts, levels, std::max(1U, threads));
        for (std::int32_t k = 1; k <= top; ++k) {
          const std::vector<grid_offset3> offsets = grid_positions3(k, grids);
          for (std::size_t n = 1; n < offsets.size(); ++n)
            EXPECT_EQ(shifted_count(shifts, k, n), brute_count(v, k, offsets[n], false, false))
                << "level " << k << " shift " << offsets[n].x << "," << offsets[n].y << ","
                << offsets[n].z;
        }
      }
}

TEST(MeasureVolume, OnePlaneIsMeasuredAsTheSamePicture) {
  // Cubes over a single plane are the squares over the picture, and the six-neighbour outline
  // with no neighbours above or below is the picture's outline.
  const small_volume v = random_volume(45, 38, 1, 0.6, 99);
  image* mask = try_alloc_image(45, 38, 1, false);
  for (std::size_t i = 0; i < v.values.size(); ++i)
    mask->data[i] = v.values[i] != 0 ? shape : background;
  for (bool edge : {false, true}) {
    measure_settings settings;
    settings.edge = edge;
    const measurement volume = measure_volume(v.view(), settings);
    const measurement picture = measure_mask(mask, settings);
    EXPECT_EQ(volume.counts, picture.counts);
    EXPECT_EQ(volume.warnings, picture.warnings);
    EXPECT_EQ(volume.fit.dimension, picture.fit.dimension);
  }
  free_image(mask);
}

TEST(MeasureVolume, StridedAndWideElementsAreReadInPlace) {
  // The same volume as 16-bit elements, planes reversed through a negative stride.
  const small_volume v = random_volume(11, 6, 5, 0.4, 3);
  std::vector<std::uint16_t> wide(v.values.size());
  const std::size_t plane = 11 * 6;
  for (std::size_t z = 0; z < 5; ++z)
    for (std::size_t i = 0; i < plane; ++i)
      wide[(4 - z) * plane + i] = static_cast<std::uint16_t>(v.values[z * plane + i] * 1000);
  volume_view view = {reinterpret_cast<const std::uint8_t*>(wide.data() + 4 * plane),
                      11,
                      6,
                      5,
                      -static_cast<std::ptrdiff_t>(plane * 2),
                      22,
                      2,
                      2,
                      false,
                      0};
  measure_settings settings;
  settings.start = 0;
  settings.end = 2;
  EXPECT_EQ(measure_volume(view, settings).counts, measure_volume(v.view(), settings).counts);
}

TEST(MeasureVolume, FilledCubeAndWarnings) {
  small_volume full{16, 16, 16, std::vector<std::uint8_t>(4096, 1)};
  measure_settings settings;
  const measurement m = measure_volume(full.view(), settings);
  EXPECT_EQ(m.counts, (std::vector<std::int64_t>{4096, 512, 64, 8, 1}));
  EXPECT_DOUBLE_EQ(m.fit.dimension, 3.0);
  // A volume that is all shape is most likely measured against the wrong background.
  EXPECT_EQ(m.warnings, std::vector<std::string>{warning_full});
  settings.edge = true;
  const measurement outline = measure_volume(full.view(), settings);
  // No voxel has a background neighbour inside the volume: the outline is empty.
  EXPECT_EQ(outline.counts[0], 0);
  EXPECT_EQ(outline.warnings, (std::vector<std::string>{warning_blank, warning_edge_border}));
  // With background around it, the cube's surface: 16³ - 14³ voxels.
  EXPECT_EQ(measure_volume(full.view(), settings, true).counts[0], 4096 - 14 * 14 * 14);
}

TEST(MeasureVolume, SizesOutsideTheLimitsAreErrorsBeforeAnyReading) {
  int reads = 0;
  const plane_source source = [&](std::int64_t, std::uint8_t*, std::vector<std::string>&) {
    ++reads;
    return std::string();
  };
  measure_settings settings;
  EXPECT_NE(measure_volume_planes(4097, 1, 1, settings, source).error.find("too large"),
            std::string::npos);
  EXPECT_NE(measure_volume_planes(3, 0, 3, settings, source).error.find("empty"),
            std::string::npos);
  EXPECT_EQ(reads, 0);
  // A failing plane is the measurement's error, and nothing else is kept.
  const plane_source failing = [](std::int64_t z, std::uint8_t* plane, std::vector<std::string>&) {
    std::fill(plane, plane + 4, shape);
    return z == 2 ? std::string("slice 2 is damaged") : std::string();
  };
  const measurement m = measure_volume_planes(2, 2, 4, settings, failing);
  EXPECT_EQ(m.error, "slice 2 is damaged");
  EXPECT_TRUE(m.counts.empty());
}

TEST(MeasureVolume, GridPositionsStartUnshiftedThenHalfACubeEveryWay) {
  const std::vector<grid_offset3> eight = grid_positions3(3, 8);
  ASSERT_EQ(eight.size(), 8U);
  EXPECT_EQ(std::make_tuple(eight[0].x, eight[0].y, eight[0].z), std::make_tuple(0, 0, 0));
  EXPECT_EQ(std::make_tuple(eight[1].x, eight[1].y, eight[1].z), std::make_tuple(4, 4, 4));
  std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> distinct;
  for (const grid_offset3& o : grid_positions3(2, 64)) distinct.insert({o.x, o.y, o.z});
  EXPECT_EQ(distinct.size(), 64U);               // every quarter shift once
  EXPECT_EQ(grid_positions3(0, 8).size(), 1U);   // a single voxel has one position
  EXPECT_EQ(grid_positions3(1, 27).size(), 8U);  // side 2: at most 2 x 2 x 2
}

TEST(MeasureVolume, LabelVolumesMeasureEachObjectInItsBox) {
  small_volume labels{6, 5, 4, std::vector<std::uint8_t>(120, 0)};
  auto set = [&](std::int64_t x, std::int64_t y, std::int64_t z, std::uint8_t label) {
    labels.values[static_cast<std::size_t>((z * 5 + y) * 6 + x)] = label;
  };
  for (std::int64_t z = 1; z < 3; ++z)
    for (std::int64_t y = 1; y < 4; ++y)
      for (std::int64_t x = 2; x < 5; ++x) set(x, y, z, 9);
  set(0, 0, 3, 4);
  measure_settings settings;
  settings.start = 0;
  settings.end = 1;
  settings.edge = true;
  const volume_labels_measurement found = measure_volume_labels(labels.view(), false, settings);
  ASSERT_EQ(found.error, "");
  // Objects measured on several threads come back in the same order with the same results.
  const volume_labels_measurement threaded =
      measure_volume_labels(labels.view(), false, settings, 3);
  ASSERT_EQ(threaded.objects.size(), found.objects.size());
  for (std::size_t i = 0; i < found.objects.size(); ++i) {
    EXPECT_EQ(threaded.objects[i].label, found.objects[i].label);
    EXPECT_EQ(threaded.objects[i].result.counts, found.objects[i].result.counts);
  }
  ASSERT_EQ(found.objects.size(), 2U);
  const labelled_volume_object& dot = found.objects[0];
  EXPECT_EQ(dot.label, 4U);
  EXPECT_EQ(std::make_tuple(dot.plane0, dot.row0, dot.column0, dot.plane1, dot.row1, dot.column1),
            std::make_tuple(3, 0, 0, 4, 1, 1));
  const labelled_volume_object& block = found.objects[1];
  EXPECT_EQ(std::make_tuple(block.plane0, block.row0, block.column0, block.plane1, block.row1,
                            block.column1),
            std::make_tuple(1, 1, 2, 3, 4, 5));
  // 2 x 3 x 3 voxels, all on the surface of the box, which has background around it.
  EXPECT_EQ(block.result.counts[0], 18);
  EXPECT_EQ(block.result.depth, 2);

  std::vector<std::int8_t> negative(8, 0);
  negative[5] = -2;
  const volume_view signed_view = {
      reinterpret_cast<const std::uint8_t*>(negative.data()), 2, 2, 2, 4, 2, 1, 1, false, 0};
  EXPECT_EQ(measure_volume_labels(signed_view, true, settings).error,
            "negative label -2 at plane 1, row 0, column 1");
}
