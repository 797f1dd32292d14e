// PNG output: an 8-bit RGB record as a truecolour PNG at the strongest compression.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "core/check.h"
#include "core/png.h"

namespace {

// Everything one write acquires, kept outside the frame that libpng's long jump returns to.
struct png_writer {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytepp rows = nullptr;

  png_writer() = default;
  png_writer(const png_writer&) = delete;
  png_writer& operator=(const png_writer&) = delete;
  ~png_writer() { release(); }
  void release() {
    std::free(rows);
    rows = nullptr;
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    png = nullptr;
    info = nullptr;
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
};

enum class encode_result { done, library_error, out_of_memory };

// libpng long-jumps back here on any error: nothing in this frame has a destructor.
encode_result encode_png(png_writer& writer, const image& im) {
  if (setjmp(png_jmpbuf(writer.png))) return encode_result::library_error;

  png_init_io(writer.png, writer.file);
  png_set_compression_level(writer.png, 9);
  png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(im.width),
               static_cast<png_uint_32>(im.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer.png, writer.info);

  const std::size_t height = static_cast<std::size_t>(im.height);
  const std::size_t stride = static_cast<std::size_t>(im.width) * 3;
  writer.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * (height + 1)));
  if (writer.rows == nullptr) return encode_result::out_of_memory;
  // libpng takes the rows where they lie; it does not write through these pointers.
  for (std::size_t y = 0; y < height; ++y) writer.rows[y] = im.data + y * stride;

  png_write_image(writer.png, writer.rows);
  std::free(writer.rows);
  writer.rows = nullptr;
  png_write_end(writer.png, nullptr);
  return encode_result::done;
}

}  // namespace

int write_png_file(const image* im, const char* filename) {
  CORE_ASSERT(im);
  CORE_ASSERT(im->channels == 3);
  png_writer writer;
  // The structures come before the file, so failing to make them leaves no file behind.
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (writer.png == nullptr) return 1;
  writer.info = png_create_info_struct(writer.png);
  if (writer.info == nullptr) return 1;
  writer.file = std::fopen(filename, "wb");
  if (writer.file == nullptr) return 1;

  switch (encode_png(writer, *im)) {
    case encode_result::done:
      break;
    case encode_result::library_error:
      return 1;
    case encode_result::out_of_memory:
      writer.release();
      return 2;
  }
  std::FILE* file = writer.file;
  writer.file = nullptr;
  writer.release();
  // Buffered bytes reach the disk only here; a full disk shows up as a failed close.
  return std::fclose(file) == 0 ? 0 : 1;
}
