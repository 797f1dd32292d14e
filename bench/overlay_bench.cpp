// Overlays: draw_boxes at single pixels, small and large boxes, and one write_image for scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/box_counting.h"
#include "bench/pictures.h"
#include "images/png_io.h"
#include "overlay/overlay.h"

namespace {

// Times drawing and writing separately, on pictures and mask levels that both benchmarks take from
// one cache. The first request for a drawing builds its entry, and later runs reuse it, so the
// benchmarks free only the overlays they make.
struct overlay_input {
  image* picture;
  mipmap* levels;
};

const overlay_input& input(int drawing) {
  static overlay_input inputs[2] = {};
  overlay_input& in = inputs[drawing];
  // A null picture marks an entry not built yet; static storage starts out zeroed.
  if (in.picture == nullptr) {
    constexpr std::uint8_t white[3] = {255, 255, 255};
    in.picture = make_rgb_record(bench_canvas(drawing));
    in.levels = generate_mipmaps(pad_image(mask_image(in.picture, white)));
  }
  return in;
}

// The level has to be in the list: the walk stops only at a match.
const image* level_mask(const mipmap* list, std::int64_t level) {
  while (list->level != level) list = list->next;
  return list->image;
}

// Arguments: the drawing, then the level.
void BM_draw_boxes(benchmark::State& state) {
  // Fetched before the loop, so building the levels is never timed.
  const overlay_input& in = input(static_cast<int>(state.range(0)));
  const auto level = static_cast<std::int32_t>(state.range(1));
  const image* mask = level_mask(in.levels, level);
  for (auto _ : state) {
    image* overlay = draw_boxes(in.picture, mask, level);
    benchmark::DoNotOptimize(overlay->data);
    free_image(overlay);
  }
  state.SetItemsProcessed(state.iterations() * bench_side * bench_side);
}
// The product of 2 drawings and 4 levels makes 8 runs.
BENCHMARK(BM_draw_boxes)
    ->ArgNames({"drawing", "level"})
    ->ArgsProduct({{0, 1}, {0, 1, 3, 6}})
    ->Unit(benchmark::kMillisecond);

// What every overlay costs on top of its drawing: libpng and zlib at level 9.
void BM_write_image(benchmark::State& state) {
  const overlay_input& in = input(static_cast<int>(state.range(0)));
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/tessimeter_bench-out.png";
  // Drawn once, at level 3, so the loop times the write alone. Each iteration overwrites the same
  // file.
  image* overlay = draw_boxes(in.picture, level_mask(in.levels, 3), 3);
  for (auto _ : state) {
    if (write_image(overlay, path.c_str()) != 0) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * bench_side * bench_side);
  free_image(overlay);
  // Reached after a failed write too, since SkipWithError doesn't leave the function.
  std::remove(path.c_str());
}
BENCHMARK(BM_write_image)->ArgName("drawing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
