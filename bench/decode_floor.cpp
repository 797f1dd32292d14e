// The floor of every run: decodes a PNG exactly as read_image does, into one buffer, and stops.
//
//   decode_floor FILE
//
// Same libpng calls and transformations, one malloc of height x rowbytes and a table of row
// pointers; no record, no copy, nothing after the decode. Exit status 1 if the file can't be read.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

// Plain pointers only: libpng's long jump returns into this frame.
png_bytep decode(std::FILE* file, png_structp png, png_infop info, png_bytepp* rows) {
  if (setjmp(png_jmpbuf(png))) return nullptr;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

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
