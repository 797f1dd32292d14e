// The floor of every run: decodes a PNG exactly as read_image does, into one buffer, and stops.
//
//   decode_floor FILE
//
// Same libpng calls and the reader's own transformations, one malloc of height x rowbytes and a
// table of row pointers; no record, no copy, nothing after the decode. Exit status 1 if the file
// can't be read.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "core/png_transforms.h"

namespace {

// Plain pointers only: libpng's long jump returns into this frame.
png_bytep decode(std::FILE* file, png_structp png, png_infop info, png_bytepp* rows) {
  if (setjmp(png_jmpbuf(png))) return nullptr;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  set_read_transforms(png, info);
  const png_uint_32 height = png_get_image_height(png, info);

  const std::size_t rowbytes = png_get_rowbytes(png, info);
  auto* pixels = static_cast<png_bytep>(std::malloc(rowbytes * height));
  *rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
  if (pixels == nullptr || *rows == nullptr) return nullptr;
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = pixels + y * rowbytes;
  png_read_image(png, *rows);
  png_read_end(png, nullptr);
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 1;
  png_byte signature[8];
  if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) return 1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_bytepp rows = nullptr;
  png_bytep pixels = decode(file, png, info, &rows);
  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  // Like the program, the picture stays until the process ends.
  return pixels != nullptr ? 0 : 1;
}
