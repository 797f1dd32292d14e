// PNG input: any colour type, bit depth and interlace method to an 8-bit RGB record.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/clones.h"
#include "core/memory.h"
#include "images/png_io.h"
#include "images/png_transforms.h"

namespace {

// Everything one read acquires. It lives in read_image's frame, which libpng's long jump never
// skips, so the error path finds and releases whatever exists at the moment of the jump.
struct png_reader {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep pixels = nullptr;     // the decoding buffer, all rows back to back
  png_bytepp rows = nullptr;      // row pointers into `pixels`
  char* file_buffer = nullptr;    // the file's stdio buffer, freed after the file is closed
  read_report* report = nullptr;  // where libpng's messages go when they are not printed

  png_reader() = default;
  png_reader(const png_reader&) = delete;
  png_reader& operator=(const png_reader&) = delete;
  ~png_reader() { release(); }
  void release() {
    std::free(rows);
    rows = nullptr;
    std::free(pixels);
    pixels = nullptr;
    release_library();
  }
  void release_library() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    png = nullptr;
    info = nullptr;
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    std::free(file_buffer);
    file_buffer = nullptr;
  }
};

struct decoded_layout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 0;  // 3 or 4 after the transformations, 8 bits each
  std::size_t rowbytes = 0;
  bool streamed = false;  // the rows went to a picture_rows as they were decoded
};

constexpr std::size_t file_buffer_size = std::size_t{1} << 20;

enum class decode_result { done, library_error, too_large, out_of_memory, stopped };
// library_error also stands for a picture beyond the 32-bit size bound: it cannot be read.

// libpng long-jumps back here on any error: this frame holds nothing with a destructor, and
// everything to release lives in `reader`, outside it.
decode_result decode_png(png_reader& reader, decoded_layout& layout, picture_rows* rows) {
  if (setjmp(png_jmpbuf(reader.png))) return decode_result::library_error;

  png_init_io(reader.png, reader.file);
  png_set_sig_bytes(reader.png, 8);
  png_read_info(reader.png, reader.info);

  const png_uint_32 width = png_get_image_width(reader.png, reader.info);
  const png_uint_32 height = png_get_image_height(reader.png, reader.info);
  if (width > max_picture_side || height > max_picture_side) return decode_result::too_large;

  // 8-bit RGB or RGBA samples; the alpha byte is dropped after the decode.
  set_read_transforms(reader.png, reader.info);

  layout.width = static_cast<std::int32_t>(width);
  layout.height = static_cast<std::int32_t>(height);
  layout.channels = png_get_channels(reader.png, reader.info);
  layout.rowbytes = png_get_rowbytes(reader.png, reader.info);
  CORE_ASSERT(layout.channels == 3 || layout.channels == 4);
  CORE_ASSERT(layout.rowbytes == std::size_t(width) * std::size_t(layout.channels));

  // Both the decoding buffer and the record must stay within 32-bit sizes.
  const std::int32_t samples = size_product(layout.width, layout.height, layout.channels);
  if (samples < 0) return decode_result::library_error;

  // Row by row through one row's buffer: the picture's pages are never touched.
  if (rows != nullptr && png_get_interlace_type(reader.png, reader.info) == PNG_INTERLACE_NONE) {
    if (!rows->begin(layout.width, layout.height, layout.channels)) return decode_result::stopped;
    reader.pixels = static_cast<png_bytep>(std::malloc(layout.rowbytes));
    if (reader.pixels == nullptr) return decode_result::out_of_memory;
    for (std::int32_t y = 0; y < layout.height; ++y) {
      png_read_row(reader.png, reader.pixels, nullptr);
      rows->row(y, reader.pixels);
    }
    png_read_end(reader.png, nullptr);
    layout.streamed = true;
    return decode_result::done;
  }

  const std::size_t buffer_size = static_cast<std::size_t>(samples);
  reader.pixels = static_cast<png_bytep>(std::malloc(buffer_size));
  if (reader.pixels == nullptr) return decode_result::out_of_memory;
  advise_large_block(reader.pixels, buffer_size);
  reader.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
  if (reader.rows == nullptr) return decode_result::out_of_memory;
  for (png_uint_32 y = 0; y < height; ++y) reader.rows[y] = reader.pixels + y * layout.rowbytes;

  png_read_image(reader.png, reader.rows);
  std::free(reader.rows);
  reader.rows = nullptr;
  png_read_end(reader.png, nullptr);
  return decode_result::done;
}

// Drops the alpha byte of every pixel in place, leaving packed RGB at the front of the buffer.
// Writing never overtakes reading (3 bytes out for 4 in), which the compiler can't prove in
// place; a small block gathered whole before it is stored lets it vectorise the gathering.
TM_VECTOR_CLONES void drop_alpha(png_bytep pixels, std::size_t count) {
  constexpr std::size_t block = 16;
  std::size_t i = 0;
  for (; i + block <= count; i += block) {
    const png_byte* from = pixels + 4 * i;
    png_byte rgb[3 * block];
    for (std::size_t k = 0; k < block; ++k) {
      rgb[3 * k] = from[4 * k];
      rgb[3 * k + 1] = from[4 * k + 1];
      rgb[3 * k + 2] = from[4 * k + 2];
    }
    std::memcpy(pixels + 3 * i, rgb, sizeof rgb);
  }
  for (; i < count; ++i) std::memmove(pixels + 3 * i, pixels + 4 * i, 3);
}

// How a read ended, finer than read_failure so that read_image keeps its old answers.
enum class read_status {
  done,
  cannot_open,
  not_png,
  no_library,
  library_error,
  too_large,
  out_of_memory,
  stopped  // by the picture_rows
};

// Copies libpng's message where read_picture's caller finds it, then returns to decode_png's
// setjmp. Nothing here has a destructor.
[[noreturn]] void keep_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<png_reader*>(png_get_error_ptr(png));
  std::snprintf(reader->report->message, sizeof reader->report->message, "%s", message);
  reader->report->from_library = true;
  png_longjmp(png, 1);
}

// Warnings (a bad checksum in an ancillary chunk, say) do not stop the reading: dropped.
void drop_warning(png_structp, png_const_charp) {}

void set_message(read_report* report, const char* message) {
  if (report != nullptr) std::snprintf(report->message, sizeof report->message, "%s", message);
}

// The reading both entry points share. With report null libpng's default handlers print; else
// libpng's messages go to report->message.
// With `rows` the picture goes there instead of into a record, and *out stays null.
read_status read_png(const char* filename, bool keep_alpha, read_report* report, image** out,
                     picture_rows* rows = nullptr) {
  *out = nullptr;
  png_reader reader;
  reader.report = report;
  reader.file = std::fopen(filename, "rb");
  if (reader.file == nullptr) {
    if (report != nullptr)
      std::snprintf(report->message, sizeof report->message, "couldn't open the file: %s",
                    std::strerror(errno));
    return read_status::cannot_open;
  }
  // libpng reads a few kilobytes at a time; each read of the file itself is a system call, or
  // under emscripten a call out to its JavaScript file system: a large buffer makes them few.
  reader.file_buffer = static_cast<char*>(std::malloc(file_buffer_size));
  if (reader.file_buffer != nullptr)
    std::setvbuf(reader.file, reader.file_buffer, _IOFBF, file_buffer_size);

  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, reader.file) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    set_message(report, "not a PNG file");
    return read_status::not_png;
  }

  reader.png =
      report == nullptr
          ? png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)
          : png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, keep_error, drop_warning);
  if (reader.png == nullptr) {
    set_message(report, "out of memory");
    return read_status::no_library;
  }
  reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) {
    set_message(report, "out of memory");
    return read_status::no_library;
  }

  decoded_layout layout;
  switch (decode_png(reader, layout, rows)) {
    case decode_result::done:
      break;
    case decode_result::library_error:
      // libpng's message is already there; a size beyond 32 bits jumps here without one.
      if (report != nullptr && !report->from_library)
        set_message(report, "picture too large: more than 2^31 - 1 bytes of samples");
      return read_status::library_error;
    case decode_result::too_large:
      if (report != nullptr)
        std::snprintf(report->message, sizeof report->message,
                      "picture too large: at most %d pixels wide and high can be measured",
                      max_picture_side);
      return read_status::too_large;
    case decode_result::out_of_memory:
      set_message(report, "out of memory");
      return read_status::out_of_memory;
    case decode_result::stopped:
      return read_status::stopped;
  }
  reader.release_library();
  if (layout.streamed) return read_status::done;
  if (rows != nullptr) {
    if (!rows->begin(layout.width, layout.height, layout.channels)) return read_status::stopped;
    for (std::int32_t y = 0; y < layout.height; ++y)
      rows->row(y, reader.pixels + static_cast<std::size_t>(y) * layout.rowbytes);
    return read_status::done;
  }

  // The decoding buffer becomes the record's samples: no second copy of the picture.
  const std::size_t pixel_count = std::size_t(layout.width) * std::size_t(layout.height);
  std::int32_t channels = layout.channels;
  if (layout.channels == 4 && !keep_alpha) {
    drop_alpha(reader.pixels, pixel_count);
    if (void* smaller = std::realloc(reader.pixels, pixel_count * 3)) {
      reader.pixels = static_cast<png_bytep>(smaller);
    }
    channels = 3;
  }
  auto* im = static_cast<image*>(std::malloc(sizeof(image)));
  if (im == nullptr) {
    set_message(report, "out of memory");
    return read_status::out_of_memory;
  }
  *im = {layout.width, layout.height, channels, reader.pixels};
  reader.pixels = nullptr;
  *out = im;
  return read_status::done;
}

}  // namespace

image* read_image(const char* filename, read_failure* why) {
  if (why != nullptr) *why = read_failure::unreadable;
  image* im = nullptr;
  switch (read_png(filename, false, nullptr, &im)) {
    case read_status::done:
      return im;
    case read_status::too_large:
      if (why != nullptr) *why = read_failure::too_large;
      return nullptr;
    case read_status::out_of_memory:
      if (why != nullptr) *why = read_failure::out_of_memory;
      return nullptr;
    default:
      return nullptr;
  }
}

namespace {

// Why a read that did not end well failed, as read_picture reports it.
read_failure failure_of(read_status status) {
  switch (status) {
    case read_status::too_large:
      return read_failure::too_large;
    case read_status::out_of_memory:
    case read_status::no_library:
      return read_failure::out_of_memory;
    default:
      return read_failure::unreadable;
  }
}

}  // namespace

image* read_picture(const char* filename, bool keep_alpha, read_report* report) {
  *report = read_report{};
  image* im = nullptr;
  const read_status status = read_png(filename, keep_alpha, report, &im);
  if (status == read_status::done) return im;
  report->why = failure_of(status);
  return nullptr;
}

bool read_picture_rows(const char* filename, read_report* report, picture_rows& rows) {
  *report = read_report{};
  image* none = nullptr;
  const read_status status = read_png(filename, true, report, &none, &rows);
  if (status == read_status::done) return true;
  report->why = failure_of(status);
  return false;
}

namespace {

// Like decode_png, up to the header only.
bool decode_header(png_reader& reader, std::int32_t* width, std::int32_t* height) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_init_io(reader.png, reader.file);
  png_set_sig_bytes(reader.png, 8);
  png_read_info(reader.png, reader.info);
  *width = static_cast<std::int32_t>(
      std::min<png_uint_32>(png_get_image_width(reader.png, reader.info), INT32_MAX));
  *height = static_cast<std::int32_t>(
      std::min<png_uint_32>(png_get_image_height(reader.png, reader.info), INT32_MAX));
  return true;
}

}  // namespace

bool read_picture_header(const char* filename, std::int32_t* width, std::int32_t* height,
                         read_report* report) {
  *report = read_report{};
  png_reader reader;
  reader.report = report;
  reader.file = std::fopen(filename, "rb");
  if (reader.file == nullptr) {
    std::snprintf(report->message, sizeof report->message, "couldn't open the file: %s",
                  std::strerror(errno));
    return false;
  }
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, reader.file) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    set_message(report, "not a PNG file");
    return false;
  }
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, keep_error, drop_warning);
  if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) {
    report->why = read_failure::out_of_memory;
    set_message(report, "out of memory");
    return false;
  }
  if (!decode_header(reader, width, height)) return false;
  return true;
}
