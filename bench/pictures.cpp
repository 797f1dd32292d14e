// Benchmark pictures, drawn from a fixed seed so every machine measures the same files.
#include "bench/pictures.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "images/image.h"

namespace {

// Draws square canvases in memory and turns them into PNG files or RGB records. Both outputs take
// their rows from fill_row, which is what keeps a record equal to the pixels of its rgb file. Each
// drawing starts its own generator, so the picture depends on the side alone, and on the order in
// which the numbers are drawn.
struct xorshift {
  // Must not be zero: the shifts and xors would then give zero for ever.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

void draw_segment(canvas& c, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                  std::uint8_t shade) {
  // The longer axis moves one pixel a step, so the line has no gaps: (0,0) to (4,2) takes 4 steps,
  // with y at 0, 0, 1, 1, 2. Equal ends give one pixel.
  const std::int64_t steps = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
  for (std::int64_t i = 0; i <= steps; ++i) {
    const std::int64_t x = x0 + (steps == 0 ? 0 : (x1 - x0) * i / steps);
    const std::int64_t y = y0 + (steps == 0 ? 0 : (y1 - y0) * i / steps);
    // Segments may run off the canvas; the pixels outside are skipped.
    if (x >= 0 && y >= 0 && x < c.side && y < c.side)
      c.ink[static_cast<std::size_t>(y * c.side + x)] = shade;
  }
}

// One row of `c` in the file's layout.
void fill_row(const canvas& c, std::int64_t y, kind k, png_byte* row) {
  const std::uint8_t* ink = c.ink.data() + y * c.side;
  for (std::int64_t x = 0; x < c.side; ++x) {
    const std::uint8_t v = ink[x];
    const bool is_shape = v != 255;
    const auto at = static_cast<std::size_t>(x);
    switch (k) {
      case kind::rgb:
      case kind::rgba: {
        // Shape colours are never white: red stays below 255.
        const std::size_t n = k == kind::rgb ? 3 : 4;
        // Shade 10 gives 10, 245, 80, and alpha 138 in rgba. Shape alpha is at least 128, so
        // shapes vary in opacity without vanishing.
        row[at * n + 0] = v;
        row[at * n + 1] = is_shape ? static_cast<png_byte>(255 - v) : 255;
        row[at * n + 2] = is_shape ? static_cast<png_byte>(v ^ 0x5a) : 255;
        if (n == 4) row[at * n + 3] = is_shape ? static_cast<png_byte>(v | 0x80) : 255;
        break;
      }
      case kind::grey:
        row[at] = v;
        break;
      case kind::bit:
        // The row buffer is reused, so each byte is cleared at its first pixel. Background is a 1
        // bit: pixel 10 sets 0x20 in byte 1.
        if (at % 8 == 0) row[at / 8] = 0;
        if (!is_shape) row[at / 8] = static_cast<png_byte>(row[at / 8] | (0x80u >> (at % 8)));
        break;
    }
  }
}

// libpng long-jumps back here: only plain pointers live in this frame; `row` is the caller's.
bool encode(const canvas& c, kind k, std::FILE* file, png_structp png, png_infop info,
            std::vector<png_byte>& row) {
  // An error in any libpng call below comes back here and ends as false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  const int colour_type = k == kind::rgb    ? PNG_COLOR_TYPE_RGB
                          : k == kind::rgba ? PNG_COLOR_TYPE_RGBA
                                            : PNG_COLOR_TYPE_GRAY;
  const auto side = static_cast<png_uint_32>(c.side);
  png_set_IHDR(png, info, side, side, k == kind::bit ? 1 : 8, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // libpng knows the row size once the header is set: for side 2048 that is 6144 bytes in rgb,
  // 8192 in rgba, 2048 in grey and 256 in bit.
  row.resize(png_get_rowbytes(png, info));
  for (std::int64_t y = 0; y < c.side; ++y) {
    fill_row(c, y, k, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

canvas draw_lines(std::int64_t side) {
  canvas c{side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side), 255)};
  xorshift random;
  // At least 1, so that the remainders below never divide by zero on tiny sides.
  const std::int64_t reach = std::max<std::int64_t>(1, side / 4);
  for (std::int64_t n = 0; n < std::max<std::int64_t>(1, side / 4); ++n) {
    const auto x = static_cast<std::int64_t>(random.next() % std::uint64_t(side));
    const auto y = static_cast<std::int64_t>(random.next() % std::uint64_t(side));
    // For side 2048 the offset runs from -512 to 511.
    const auto dx = static_cast<std::int64_t>(random.next() % std::uint64_t(2 * reach)) - reach;
    const auto dy = static_cast<std::int64_t>(random.next() % std::uint64_t(2 * reach)) - reach;
    // Shades stay below 200, clear of the 255 that means background.
    draw_segment(c, x, y, x + dx, y + dy, static_cast<std::uint8_t>(random.next() % 200));
  }
  return c;
}

canvas draw_noise(std::int64_t side) {
  canvas c{side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side), 255)};
  xorshift random;
  const std::int64_t r = side * 7 / 16;
  const std::int64_t centre = side / 2;
  for (std::int64_t y = 0; y < side; ++y)
    for (std::int64_t x = 0; x < side; ++x) {
      const std::int64_t dx = x - centre;
      const std::int64_t dy = y - centre;
      // Taken for every pixel, inside the disc or not. The lowest bit decides shape or background,
      // and the bits from the eighth up give a shade of 0 to 254.
      const std::uint64_t bits = random.next();
      if (dx * dx + dy * dy <= r * r && (bits & 1) != 0)
        c.ink[static_cast<std::size_t>(y * side + x)] =
            static_cast<std::uint8_t>((bits >> 8) % 255);
    }
  return c;
}

bool write_picture(const canvas& c, kind k, const char* path) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row;
  // A null info also covers a null png, so encode gets both or isn't called.
  const bool written = info != nullptr && encode(c, k, file, png, info, row);
  png_destroy_write_struct(&png, &info);
  // The file is closed first, whatever encode returned; buffered bytes that fail to reach the disk
  // count as failure. A partial file is left in place.
  return std::fclose(file) == 0 && written;
}

image* make_rgb_record(const canvas& c) {
  const auto side = static_cast<std::int32_t>(c.side);
  image* im = alloc_image(side, side, 3);
  for (std::size_t y = 0; y < static_cast<std::size_t>(side); ++y)
    fill_row(c, static_cast<std::int64_t>(y), kind::rgb,
             im->data + y * static_cast<std::size_t>(side) * 3);
  return im;
}

// The first call draws both canvases, whichever is asked for; they then last until the process
// ends.
const canvas& bench_canvas(int drawing) {
  static const canvas lines = draw_lines(bench_side);
  static const canvas noise = draw_noise(bench_side);
  return drawing == 0 ? lines : noise;
}
