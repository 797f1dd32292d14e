// The edge filter on the line drawing (drawing:0) and the noisy fill (1).
#include <benchmark/benchmark.h>

#include "analysis/box_counting.h"
#include "analysis/edge.h"
#include "bench/pictures.h"

namespace {

// Times edge_image alone: picture and mask are made before the loop, and each result is freed
// inside it, so memory doesn't grow with the iterations.
void BM_edge_image(benchmark::State& state) {
  constexpr std::uint8_t white[3] = {255, 255, 255};
  image* in = make_rgb_record(bench_canvas(static_cast<int>(state.range(0))));
  image* mask = mask_image(in, white);
  for (auto _ : state) {
    image* edges = edge_image(mask);
    benchmark::DoNotOptimize(edges->data);
    free_image(edges);
  }
  // An item is a pixel: 2048 x 2048 = 4194304 an iteration.
  state.SetItemsProcessed(state.iterations() * bench_side * bench_side);
  free_image(mask);
  free_image(in);
}
BENCHMARK(BM_edge_image)->ArgName("drawing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
