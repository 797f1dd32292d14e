// Fuzz entry point: any bytes, taken as a PNG file, go through the whole run.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/box_counting.h"
#include "analysis/edge.h"
#include "cli/errors.h"
#include "cli/settings.h"
#include "core/measure.h"
#include "images/png_io.h"
#include "overlay/overlay.h"

namespace {

// Bigger pads (a 32768 x 1 strip pads to a gigabyte) are read but not analysed here: one such
// input would take seconds, and the hostile-size tests measure them instead.
constexpr std::int32_t max_analysed_side = 2048;
// Pictures up to this many pixels also get overlays drawn, written and read back.
constexpr std::int64_t max_overlay_pixels = 128 * 128;

// Where each input is put for read_image, and where the overlay goes; made once per process.
struct scratch_files {
  int input_fd;
  std::string input;  // a Linux memory file, reopened by name so read_image opens it as any file
  std::string dir;
  std::string overlay;

  scratch_files() {
    input_fd = memfd_create("fuzz-input", 0);
    if (input_fd < 0) std::abort();
    input = "/proc/self/fd/" + std::to_string(input_fd);
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessimeter-fuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    overlay = dir + "/overlay.png";
  }
  ~scratch_files() {
    unlink(overlay.c_str());
    rmdir(dir.c_str());
  }
};

const scratch_files& scratch() {
  static const scratch_files files;
  return files;
}

void store_input(const std::uint8_t* data, std::size_t size) {
  const int fd = scratch().input_fd;
  if (ftruncate(fd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

// libpng clears a buffer of an ancillary chunk's declared length before reading into it: a
// chunk claiming far more than the input holds costs a gigabyte and a second per run and ends in
// the same read error every time (the reader's tests cover such files), so it is skipped here.
bool claims_far_beyond_input(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t slack = std::size_t{16} << 20;
  for (std::size_t at = 8; at + 8 <= size;) {
    const std::size_t length = std::size_t{data[at]} << 24 | std::size_t{data[at + 1]} << 16 |
                               std::size_t{data[at + 2]} << 8 | std::size_t{data[at + 3]};
    if (length > size - at + slack) return true;
    at += 12 + length;
  }
  return false;
}

std::int32_t count_levels(const mipmap* list) {
  std::int32_t n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// Draws every level, writes the middle one and checks that it reads back sample for sample.
void check_overlays(const image* in, const mipmap* list) {
  const std::int32_t chosen = count_levels(list) / 2;
  for (const mipmap* node = list; node != nullptr; node = node->next) {
    image* overlay = draw_boxes(in, node->image, node->level);
    if (node->level == chosen) {
      const char* path = scratch().overlay.c_str();
      TM_ASSERT(write_image(overlay, path) == 0);
      image* back = read_image(path);
      TM_ASSERT(back != nullptr);
      TM_ASSERT(back->width == overlay->width && back->height == overlay->height);
      const std::size_t bytes = std::size_t(back->width) * std::size_t(back->height) * 3;
      TM_ASSERT(std::memcmp(back->data, overlay->data, bytes) == 0);
      free_image(back);
    }
    free_image(overlay);
  }
}

// Counts the pyramid of one mask, checks the counts against each other and fits the dimension
// where the default radii allow it: compute_dimension ends the run on a radius out of range.
// With `in` given, the overlays of the pyramid are checked too. Returns the shape pixel count.
std::int32_t measure(const image* mask, const image* in) {
  image* padded = pad_image(mask);
  mipmap* levels = generate_mipmaps(padded);
  count_boxes(levels);
  // Each box of a level covers four of the level below: at least a quarter, at most all of
  // their occupied boxes.
  for (const mipmap* node = levels; node->next != nullptr; node = node->next) {
    const std::int32_t coarser = node->next->count;
    TM_ASSERT(coarser <= node->count && coarser >= (node->count + 3) / 4);
  }
  const std::int32_t n = count_levels(levels);
  if (args.start_radius >= 0 && args.start_radius < n && args.end_radius <= last_fit_level(n)) {
    const double d = compute_dimension(levels);
    TM_ASSERT(!(d < 0));
  }
  if (in != nullptr) check_overlays(in, levels);
  const std::int32_t shape_pixels = levels->count;
  free_mipmaps(levels);
  return shape_pixels;
}

// Pixels of another colour than the background, counted straight from the picture.
std::int32_t count_shape_pixels(const image* in) {
  std::int32_t n = 0;
  const std::size_t pixels = std::size_t(in->width) * std::size_t(in->height);
  for (std::size_t i = 0; i < pixels; ++i)
    n += std::memcmp(in->data + 3 * i, args.mask_colour, 3) != 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (claims_far_beyond_input(data, size)) return 0;
  store_input(data, size);
  image* in = read_image(scratch().input.c_str());
  if (in == nullptr) {
    // The measurement library's quiet reader refuses it too, with a reason.
    TM_ASSERT(!measure_file(scratch().input.c_str(), measure_settings{}).error.empty());
    return 0;
  }
  TM_ASSERT(in->channels == 3 && in->width > 0 && in->height > 0);
  if (in->width <= max_analysed_side && in->height <= max_analysed_side) {
    image* mask = mask_image(in, args.mask_colour);
    image* edges = edge_image(mask);
    const bool small = std::int64_t{in->width} * in->height <= max_overlay_pixels;
    const std::int32_t shape_pixels = measure(mask, small ? in : nullptr);
    TM_ASSERT(shape_pixels == count_shape_pixels(in));
    // The library reads the same picture, alpha kept, to the same shape.
    const measurement m = measure_file(scratch().input.c_str(), measure_settings{});
    TM_ASSERT(m.error.empty() && m.width == in->width && m.height == in->height);
    TM_ASSERT(m.counts[0] == shape_pixels);
    // The outline keeps some of the shape's pixels and adds none.
    const std::int32_t outline_pixels = measure(edges, nullptr);
    TM_ASSERT(outline_pixels <= shape_pixels);
    free_image(edges);
    free_image(mask);
  }
  free_image(in);
  return 0;
}
