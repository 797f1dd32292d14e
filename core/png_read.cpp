// PNG input: any colour type, bit depth and interlace method, as a record or row by row.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/check.h"
#include "core/clones.h"
#include "core/memory.h"
#include "core/png.h"
#include "core/png_transforms.h"

namespace {

// Everything one read acquires. It lives outside the frames that call libpng, which its long
// jump never skips, so the error path finds and releases whatever exists at the moment of the
// jump.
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
};

constexpr std::size_t file_buffer_size = std::size_t{1} << 20;

// How a read ended, finer than read_failure so that read_image keeps its old answers.
enum class read_status {
  done,
  cannot_open,
  not_png,
  no_library,
  library_error,  // also a picture beyond the 32-bit size bound: it cannot be read
  too_large,
  out_of_memory,
  stopped  // by the picture_rows
};

// Copies libpng's message where read_picture's caller finds it, then returns to the setjmp of
// the frame that called libpng. Nothing here has a destructor.
[[noreturn]] void keep_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<png_reader*>(png_get_error_ptr(png));
  std::snprintf(reader->report->message, sizeof reader->report->message, "%s", message);
  reader->report->from_library = true;
  png_longjmp(png, 1);
}

// Warnings (a bad checksum in an ancillary chunk, say) do not stop the reading: dropped.
void drop_warning(png_structp, png_const_charp) {}

// libpng's blocks, the largest noted in the report.
png_voidp noted_malloc(png_structp png, png_alloc_size_t size) {
  auto* reader = static_cast<png_reader*>(png_get_mem_ptr(png));
  reader->report->largest_block = std::max<std::size_t>(reader->report->largest_block, size);
  return std::malloc(size);
}
void noted_free(png_structp, png_voidp block) {
  std::free(block);
}

void set_message(read_report* report, const char* message) {
  if (report != nullptr) std::snprintf(report->message, sizeof report->message, "%s", message);
}

// Opens the file, checks the signature and makes libpng's structures: with report null
// libpng's default handlers print, else its messages go to report->message.
read_status start_png(png_reader& reader, const char* filename, read_report* report) {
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

  reader.png = report == nullptr
                   ? png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)
                   : png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &reader, keep_error,
                                              drop_warning, &reader, noted_malloc, noted_free);
  if (reader.png == nullptr) {
    set_message(report, "out of memory");
    return read_status::no_library;
  }
  reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) {
    set_message(report, "out of memory");
    return read_status::no_library;
  }
  return read_status::done;
}

// The caller's limits and chunk handling, then up to the header. libpng long-jumps back here on
// any error: this frame holds nothing with a destructor, and everything to release lives in
// `reader`, outside it.
read_status read_header(png_reader& reader, const png_read_settings& settings) {
  if (setjmp(png_jmpbuf(reader.png))) return read_status::library_error;
#ifdef PNG_SET_USER_LIMITS_SUPPORTED
  const png_limits& limits = settings.limits;
  if (limits.width != 0 || limits.height != 0)
    png_set_user_limits(reader.png, limits.width != 0 ? limits.width : PNG_USER_WIDTH_MAX,
                        limits.height != 0 ? limits.height : PNG_USER_HEIGHT_MAX);
#endif
  // libpng would allocate a block of the size an ancillary chunk declares (up to 2 GB for a
  // file of a few hundred bytes) before finding out the file ends sooner. A negative count:
  // every ancillary chunk libpng knows but tRNS, and all unknown ones; PLTE and the chunks of
  // the samples are still read.
  if (settings.skip_unused_chunks)
    png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_init_io(reader.png, reader.file);
  png_set_sig_bytes(reader.png, 8);
  png_read_info(reader.png, reader.info);
  return read_status::done;
}

// The opening steps of every entry point: the file opened and its signature checked, libpng's
// structures made with the caller's handlers, limits and chunk handling, and the header read.
read_status open_reader(png_reader& reader, const char* filename,
                        const png_read_settings& settings) {
  const read_status status = start_png(reader, filename, settings.report);
  return status == read_status::done ? read_header(reader, settings) : status;
}

// The settings of the entry points that word every failure and skip the unused chunks.
png_read_settings quiet_settings(read_report* report) {
  png_read_settings settings;
  settings.report = report;
  settings.skip_unused_chunks = true;
  return settings;
}

bool too_wide(const png_reader& reader) {
  return png_get_image_width(reader.png, reader.info) > png_uint_32(max_picture_side) ||
         png_get_image_height(reader.png, reader.info) > png_uint_32(max_picture_side);
}

// After the header, the whole picture as 8-bit RGB or RGBA (the alpha byte is dropped later).
// Like read_header, a frame that libpng's long jump may end.
read_status decode_png(png_reader& reader, decoded_layout& layout) {
  if (setjmp(png_jmpbuf(reader.png))) return read_status::library_error;
  if (too_wide(reader)) return read_status::too_large;

  const png_uint_32 width = png_get_image_width(reader.png, reader.info);
  const png_uint_32 height = png_get_image_height(reader.png, reader.info);
  set_read_transforms(reader.png, reader.info);

  layout.width = static_cast<std::int32_t>(width);
  layout.height = static_cast<std::int32_t>(height);
  layout.channels = png_get_channels(reader.png, reader.info);
  layout.rowbytes = png_get_rowbytes(reader.png, reader.info);
  CORE_ASSERT(layout.channels == 3 || layout.channels == 4);
  CORE_ASSERT(layout.rowbytes == std::size_t(width) * std::size_t(layout.channels));

  // Both the decoding buffer and the record must stay within 32-bit sizes.
  const std::int32_t samples = size_product(layout.width, layout.height, layout.channels);
  if (samples < 0) return read_status::library_error;

  const std::size_t buffer_size = static_cast<std::size_t>(samples);
  reader.pixels = static_cast<png_bytep>(std::malloc(buffer_size));
  if (reader.pixels == nullptr) return read_status::out_of_memory;
  advise_large_block(reader.pixels, buffer_size);
  reader.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
  if (reader.rows == nullptr) return read_status::out_of_memory;
  for (png_uint_32 y = 0; y < height; ++y) reader.rows[y] = reader.pixels + y * layout.rowbytes;

  png_read_image(reader.png, reader.rows);
  std::free(reader.rows);
  reader.rows = nullptr;
  png_read_end(reader.png, nullptr);
  return read_status::done;
}

// After the header: the transformations of the rows path, which widens nothing it need not.
// Grey of 1, 2 or 4 bits and palettes stay packed indices into `layout.colours`; other grey
// stays grey (with alpha from tRNS); 16 bits become 8 and tRNS becomes alpha as in
// set_read_transforms, so that every sample is the one the RGB picture would hold.
void set_row_transforms(png_structp png, png_infop info, row_layout& layout) {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  layout.index_bits = 0;
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    layout.index_bits = bit_depth;
    png_colorp palette = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &palette, &entries);
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (transparency) png_get_tRNS(png, info, &alpha, &alphas, nullptr);
    // libpng's expansion gives indices beyond the palette black, as here.
    for (int i = 0; i < 256; ++i) {
      std::uint8_t* c = layout.colours[i];
      c[0] = i < entries ? palette[i].red : 0;
      c[1] = i < entries ? palette[i].green : 0;
      c[2] = i < entries ? palette[i].blue : 0;
      c[3] = i < alphas ? alpha[i] : 255;
    }
  } else if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8 && !transparency) {
    layout.index_bits = bit_depth;
    const int top = (1 << bit_depth) - 1;
    for (int i = 0; i < 256; ++i) {
      const auto level = static_cast<std::uint8_t>(i <= top ? i * 255 / top : 0);
      std::uint8_t* c = layout.colours[i];
      c[0] = c[1] = c[2] = level;
      c[3] = 255;
    }
  } else {
    if (transparency) png_set_expand(png);
    if (bit_depth == 16) png_set_strip_16(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout.width = static_cast<std::int32_t>(width);
  layout.height = static_cast<std::int32_t>(height);
  layout.channels = png_get_channels(png, info);
}

// After the header, the rows to `rows` in the form set_row_transforms gives; one row's buffer
// unless the picture is interlaced. Like read_header, a frame that libpng's long jump may end.
read_status decode_rows(png_reader& reader, picture_rows& rows, row_layout& layout) {
  if (setjmp(png_jmpbuf(reader.png))) return read_status::library_error;
  if (too_wide(reader)) return read_status::too_large;

  // The bound of the RGB picture the other entry points make, so that both read the same files.
  const bool alpha = (png_get_color_type(reader.png, reader.info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                     png_get_valid(reader.png, reader.info, PNG_INFO_tRNS) != 0;
  if (size_product(static_cast<std::int32_t>(png_get_image_width(reader.png, reader.info)),
                   static_cast<std::int32_t>(png_get_image_height(reader.png, reader.info)),
                   alpha ? 4 : 3) < 0)
    return read_status::library_error;

  set_row_transforms(reader.png, reader.info, layout);
  const std::size_t rowbytes = png_get_rowbytes(reader.png, reader.info);
  const bool interlaced = png_get_interlace_type(reader.png, reader.info) != PNG_INTERLACE_NONE;
  if (!rows.begin(layout)) return read_status::stopped;

  const auto height = static_cast<std::size_t>(layout.height);
  reader.pixels = static_cast<png_bytep>(std::malloc(interlaced ? rowbytes * height : rowbytes));
  if (reader.pixels == nullptr) return read_status::out_of_memory;
  if (!interlaced) {
    for (std::int32_t y = 0; y < layout.height; ++y) {
      png_read_row(reader.png, reader.pixels, nullptr);
      if (!rows.row(y, reader.pixels)) return read_status::stopped;
    }
  } else {
    // The passes need the whole picture.
    advise_large_block(reader.pixels, rowbytes * height);
    reader.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
    if (reader.rows == nullptr) return read_status::out_of_memory;
    for (std::size_t y = 0; y < height; ++y) reader.rows[y] = reader.pixels + y * rowbytes;
    png_read_image(reader.png, reader.rows);
    for (std::int32_t y = 0; y < layout.height; ++y)
      if (!rows.row(y, reader.rows[y])) return read_status::stopped;
  }
  png_read_end(reader.png, nullptr);
  return read_status::done;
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

// Why a read that did not end well failed, as the core's entry points report it, with the
// messages that have none from libpng.
read_failure failure_of(read_status status, read_report* report) {
  switch (status) {
    case read_status::library_error:
      // libpng's message is already there; a size beyond 32 bits comes here without one.
      if (!report->from_library)
        set_message(report, "picture too large: more than 2^31 - 1 bytes of samples");
      return read_failure::unreadable;
    case read_status::too_large:
      set_message(report, picture_too_large);
      return read_failure::too_large;
    case read_status::out_of_memory:
      set_message(report, "out of memory");
      return read_failure::out_of_memory;
    case read_status::no_library:
      return read_failure::out_of_memory;
    case read_status::cannot_open:
      return read_failure::cannot_open;
    case read_status::not_png:
      return read_failure::not_png;
    default:
      return read_failure::unreadable;
  }
}

// The whole picture as a record.
read_status read_png(const char* filename, bool keep_alpha, const png_read_settings& settings,
                     image** out) {
  *out = nullptr;
  png_reader reader;
  read_status status = open_reader(reader, filename, settings);
  decoded_layout layout;
  if (status == read_status::done) status = decode_png(reader, layout);
  if (status != read_status::done) return status;
  reader.release_library();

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
  if (im == nullptr) return read_status::out_of_memory;
  *im = {layout.width, layout.height, channels, reader.pixels};
  reader.pixels = nullptr;
  *out = im;
  return read_status::done;
}

}  // namespace

image* read_whole_png(const char* filename, bool keep_alpha, const png_read_settings& settings,
                      read_failure* why) {
  read_report* report = settings.report;
  if (report != nullptr) *report = read_report{};
  image* im = nullptr;
  const read_status status = read_png(filename, keep_alpha, settings, &im);
  if (status == read_status::done) return im;
  read_failure failure = read_failure::unreadable;
  if (report != nullptr) {
    failure = report->why = failure_of(status, report);
  } else if (status == read_status::too_large) {
    failure = read_failure::too_large;
  } else if (status == read_status::out_of_memory) {
    // Without libpng's own structures (no_library) the file counts as unreadable, as ever.
    failure = read_failure::out_of_memory;
  }
  if (why != nullptr) *why = failure;
  return nullptr;
}

image* read_picture(const char* filename, bool keep_alpha, read_report* report) {
  return read_whole_png(filename, keep_alpha, quiet_settings(report), nullptr);
}

// A file opened and its header read; the reader's report is `report`, which keeps the outcome
// of the opening for the caller that asks later.
struct opened_png {
  png_reader reader;
  read_report report;
  read_status status = read_status::done;
  bool decoded = false;
};

opened_png* open_png(const char* filename) {
  auto* png = new (std::nothrow) opened_png;
  if (png == nullptr) return nullptr;
  png->status = open_reader(png->reader, filename, quiet_settings(&png->report));
  if (png->status != read_status::done) {
    png->report.why = failure_of(png->status, &png->report);
    // Nothing more is read: the file and libpng's blocks go now.
    png->reader.release();
  }
  return png;
}

bool png_size(const opened_png* png, std::int32_t* width, std::int32_t* height,
              read_report* report) {
  if (png->status != read_status::done) {
    *report = png->report;
    return false;
  }
  *width = static_cast<std::int32_t>(
      std::min<png_uint_32>(png_get_image_width(png->reader.png, png->reader.info), INT32_MAX));
  *height = static_cast<std::int32_t>(
      std::min<png_uint_32>(png_get_image_height(png->reader.png, png->reader.info), INT32_MAX));
  return true;
}

bool read_png_rows(opened_png* png, read_report* report, picture_rows& rows) {
  CORE_ASSERT(!png->decoded);
  png->decoded = true;
  if (png->status == read_status::done) {
    row_layout layout;
    png->status = decode_rows(png->reader, rows, layout);
    if (png->status != read_status::done) png->report.why = failure_of(png->status, &png->report);
    png->reader.release();
  }
  *report = png->report;
  return png->status == read_status::done;
}

void close_png(opened_png* png) {
  delete png;
}

namespace {

// open_png for the entries that close the file before they return: null, with `report` saying
// so, when memory runs out.
std::unique_ptr<opened_png, decltype(&close_png)> open_for_call(const char* filename,
                                                                read_report* report) {
  std::unique_ptr<opened_png, decltype(&close_png)> png(open_png(filename), close_png);
  if (!png) {
    *report = read_report{};
    report->why = read_failure::out_of_memory;
    set_message(report, "out of memory");
  }
  return png;
}

}  // namespace

bool read_picture_rows(const char* filename, read_report* report, picture_rows& rows) {
  const auto png = open_for_call(filename, report);
  return png && read_png_rows(png.get(), report, rows);
}

bool read_picture_header(const char* filename, std::int32_t* width, std::int32_t* height,
                         read_report* report) {
  const auto png = open_for_call(filename, report);
  return png && png_size(png.get(), width, height, report);
}
