// Decoding: read_image on each colour type, from files written once per process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pictures.h"
#include "images/png_io.h"

namespace {

// Times read_image on one line drawing stored in four layouts. Each benchmark passes its layout to
// read_image_kind, which writes the file, decodes it in the loop and removes it, so only decoding
// and freeing are timed. The layout's name is part of the path, which keeps the four files apart.
const char* kind_name(kind k) {
  switch (k) {
    case kind::rgb:
      return "rgb";
    case kind::rgba:
      return "rgba";
    case kind::grey:
      return "grey";
    case kind::bit:
      return "bit";
  }
  return "";
}

// The file of the line drawing in this layout, written on first use under $TMPDIR.
std::string picture_file(kind k) {
  const char* dir = std::getenv("TMPDIR");
  const std::string path =
      std::string(dir != nullptr ? dir : "/tmp") + "/tessimeter_bench-" + kind_name(k) + ".png";
  // Written at every call, because read_image_kind removes the file after its loop. A failed write
  // ends the whole process.
  if (!write_picture(bench_canvas(0), k, path.c_str())) std::abort();
  return path;
}

void read_image_kind(benchmark::State& state, kind k) {
  const std::string path = picture_file(k);
  for (auto _ : state) {
    image* im = read_image(path.c_str());
    benchmark::DoNotOptimize(im->data);
    free_image(im);
  }
  std::remove(path.c_str());
  // Counted in pixels, not bytes, so the rates of the four layouts compare directly.
  state.SetItemsProcessed(state.iterations() * bench_side * bench_side);
}

void BM_read_image_rgb(benchmark::State& state) {
  read_image_kind(state, kind::rgb);
}
void BM_read_image_rgba(benchmark::State& state) {
  read_image_kind(state, kind::rgba);
}
void BM_read_image_grey(benchmark::State& state) {
  read_image_kind(state, kind::grey);
}
void BM_read_image_bit(benchmark::State& state) {
  read_image_kind(state, kind::bit);
}
BENCHMARK(BM_read_image_rgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_image_rgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_image_grey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_image_bit)->Unit(benchmark::kMillisecond);

}  // namespace
