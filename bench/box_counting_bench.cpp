// The box-counting stages one at a time, on the line drawing (drawing:0) and the noisy fill (1).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "analysis/box_counting.h"
#include "bench/pictures.h"
#include "cli/settings.h"

namespace {

constexpr std::uint8_t white[3] = {255, 255, 255};

void set_pixels(benchmark::State& state, std::int64_t pixels) {
  state.SetItemsProcessed(state.iterations() * pixels);
}

// Times a stage that makes a new mask from `in`, releasing each result as the run would.
template <typename Stage>
void time_stage(benchmark::State& state, const image* in, Stage stage) {
  for (auto _ : state) {
    image* out = stage(in);
    benchmark::DoNotOptimize(out->data);
    free_image(out);
  }
  set_pixels(state, bench_side * bench_side);
}

void BM_mask_image(benchmark::State& state) {
  image* in = make_rgb_record(bench_canvas(static_cast<int>(state.range(0))));
  time_stage(state, in, [](const image* rgb) { return mask_image(rgb, white); });
  free_image(in);
}
BENCHMARK(BM_mask_image)->ArgName("drawing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A mask narrower and lower than its square, so the padding writes tails and rows below.
void BM_pad_image(benchmark::State& state) {
  image* in = alloc_image(static_cast<std::int32_t>(bench_side * 3 / 4),
                          static_cast<std::int32_t>(bench_side * 3 / 4), 1);
  time_stage(state, in, pad_image);
  free_image(in);
}
BENCHMARK(BM_pad_image)->Unit(benchmark::kMillisecond);

image* make_mask(int drawing) {
  image* in = make_rgb_record(bench_canvas(drawing));
  image* mask = mask_image(in, white);
  free_image(in);
  return mask;
}

void BM_downscale_image(benchmark::State& state) {
  image* mask = make_mask(static_cast<int>(state.range(0)));
  time_stage(state, mask, downscale_image);
  free_image(mask);
}
BENCHMARK(BM_downscale_image)->ArgName("drawing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void free_levels(mipmap* list, bool with_level_0) {
  while (list != nullptr) {
    mipmap* next = list->next;
    if (with_level_0 || list->level != 0) free_image(list->image);
    std::free(list);
    list = next;
  }
}

// Every level above 0: a third of the padded mask's bytes written.
void BM_generate_mipmaps(benchmark::State& state) {
  image* mask = make_mask(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    mipmap* levels = generate_mipmaps(mask);
    benchmark::DoNotOptimize(levels);
    free_levels(levels, false);
  }
  set_pixels(state, bench_side * bench_side);
  free_image(mask);
}
BENCHMARK(BM_generate_mipmaps)->ArgName("drawing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_count_boxes(benchmark::State& state) {
  mipmap* levels = generate_mipmaps(make_mask(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    count_boxes(levels);
    benchmark::DoNotOptimize(levels->count);
  }
  set_pixels(state, bench_side * bench_side);
  free_levels(levels, true);
}
BENCHMARK(BM_count_boxes)->ArgName("drawing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_compute_dimension(benchmark::State& state) {
  mipmap* levels = generate_mipmaps(make_mask(0));
  count_boxes(levels);
  for (auto _ : state) benchmark::DoNotOptimize(compute_dimension(levels));
  free_levels(levels, true);
}
BENCHMARK(BM_compute_dimension);

}  // namespace
