// Grid positions at 8192 x 8192: the positions beyond the unshifted grid, on a line drawing
// (drawing:0) and on noise (1). Goal: each position beyond the first at most 2 ms; the counter
// per_position gives it (the time over the positions counted, grids - 1 of them).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "analysis/box_counting.h"
#include "core/grids.h"
#include "examples/drawing.h"

namespace {

constexpr std::int32_t side = 8192;

// The pyramid of a Koch curve across the picture, or of 10 % noise.
std::vector<image*> make_levels(int drawing) {
  image* mask = alloc_image(side, side, 1);
  std::memset(mask->data, background, std::size_t(side) * side);
  if (drawing == 0) {
    image* rgb = alloc_image(side, side, 3);
    std::memset(rgb->data, 255, std::size_t(side) * side * 3);
    draw_koch(rgb, 0, side * 0.6, side - 1, side * 0.6, 8);
    for (std::size_t i = 0; i < std::size_t(side) * side; ++i)
      if (rgb->data[3 * i] == 0) mask->data[i] = shape;
    free_image(rgb);
  } else {
    std::mt19937 random(7);
    for (std::size_t i = 0; i < std::size_t(side) * side; ++i)
      if (random() % 10 == 0) mask->data[i] = shape;
  }
  std::vector<image*> levels{mask};
  while (levels.back()->width > 1) levels.push_back(downscale_image(levels.back()));
  return levels;
}

void BM_grid_positions(benchmark::State& state) {
  const std::vector<image*> levels = make_levels(static_cast<int>(state.range(0)));
  const std::vector<const image*> view(levels.begin(), levels.end());
  measure_settings settings;
  settings.grids = static_cast<std::int32_t>(state.range(1));
  measurement result;
  for (const image* level : levels) result.counts.push_back(count_shape(level));
  for (auto _ : state) {
    count_grid_positions(view, side, side, settings, result);
    benchmark::DoNotOptimize(result.min_counts.data());
  }
  state.counters["per_position"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(settings.grids - 1),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (image* level : levels) free_image(level);
}
BENCHMARK(BM_grid_positions)
    ->ArgNames({"drawing", "grids"})
    ->Args({0, 16})
    ->Args({1, 16})
    ->Args({0, 64})
    ->Unit(benchmark::kMillisecond);

}  // namespace
