// Benchmark pictures: sparse line drawings and noisy fills, written straight with libpng so that
// grey and 1-bit pictures stay grey and 1-bit on disk.
#pragma once

#include <cstdint>
#include <vector>

// One byte a pixel: 255 background, anything else a shape pixel of that shade.
struct canvas {
  std::int64_t side;
  std::vector<std::uint8_t> ink;
};

// Random segments of up to a quarter of the side: a few percent of the pixels are shape.
canvas draw_lines(std::int64_t side);

// A disc of random shades, half of them background, on a white field: data that barely
// compresses, so the decoder works hardest.
canvas draw_noise(std::int64_t side);

// The file layouts: 8-bit RGB, 8-bit RGBA, 8-bit grey, 1-bit grey.
enum class kind { rgb, rgba, grey, bit };

// Writes `c` as a PNG of that kind, libpng's default compression; false on any failure.
bool write_picture(const canvas& c, kind k, const char* path);

struct image;

// The canvas as the RGB record read_image would make of its rgb file.
image* make_rgb_record(const canvas& c);

// The pictures the stage benchmarks share, drawn once: 0 a line drawing, 1 a noisy fill.
const canvas& bench_canvas(int drawing);

// The side of the stage benchmarks' pictures: large enough that caches don't hold them.
constexpr std::int64_t bench_side = 2048;
