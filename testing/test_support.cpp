// Test helpers: temporary files, shared fixtures, small pictures. Running the program and making
// the temporary root are in the platform's file (test_support-posix.cpp, test_support-win32.cpp).
#include "testing/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <zlib.h>

#include "images/png_io.h"

namespace {

// This process's temporary directory, removed with its files when the process ends.
struct temp_root {
  std::string path = make_temp_root();
  ~temp_root() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Most significant byte first, as PNG stores its numbers: 258 becomes 00 00 01 02.
std::string be32(std::uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  return s;
}

}  // namespace

std::string png_chunk(const char* type, const std::string& body) {
  // The checksum covers the type and the body but not the length, which counts the body alone.
  const std::string typed = std::string(type, 4) + body;
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return be32(static_cast<std::uint32_t>(body.size())) + typed +
         be32(static_cast<std::uint32_t>(crc));
}

// True only for a nonzero status with output in which each non-blank line holds one of the
// messages below. A silent failure, or a single line of another kind, counts as the program's own
// result, so that a real failure isn't hidden by another start.
bool wine_failed_start(int status, const std::string& out, const std::string& err) {
  // start.exe's, when it cannot start a program (it prints on standard output), and the
  // loader's, when it cannot lay out the process's memory (on standard error).
  static const char* const wine_messages[] = {
      "Application could not be started",
      "ShellExecuteEx failed",
      "failed to map the shared",
      "failed to reserve range",
  };
  if (status == 0) return false;
  // The newline keeps an unfinished last line of out from joining the first of err, where one
  // message would vouch for both.
  std::istringstream lines(out + "\n" + err);
  bool any = false;
  for (std::string line; std::getline(lines, line);) {
    // getline leaves the \r of a Windows line ending, and a line of just that must pass as blank.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    bool own = false;
    for (const char* message : wine_messages) own = own || line.find(message) != std::string::npos;
    if (!own) return false;
    any = true;
  }
  return any;
}

program_result run_program(const std::string& name, const std::vector<std::string>& words,
                           const std::string& stdout_path) {
  return run_program_at(TESSIMETER_PROGRAM, name, words, stdout_path);
}

std::string make_temp_dir() {
  // Made at the first call and shared by later ones, which get the subdirectories 0, 1, 2 and so
  // on.
  static const temp_root root;
  static int counter = 0;
  const std::string dir = root.path + "/" + std::to_string(counter++);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string test_file(const std::string& relative) {
  return std::string(TESSIMETER_TEST_FILES) + "/" + relative;
}

// A file that can't be opened reads as empty, the same as one with no bytes.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The first row sets the width, so there must be at least one row and none may be longer than the
// first. The caller frees the result with free_image.
image* picture_from_rows(const std::vector<std::string>& rows) {
  const auto height = static_cast<std::int32_t>(rows.size());
  const auto width = static_cast<std::int32_t>(rows.at(0).size());
  image* im = alloc_image(width, height, 3);
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x)
      for (std::size_t n = 0; n < 3; ++n)
        im->data[(y * std::size_t(width) + x) * 3 + n] = rows[y][x] == '#' ? 0 : 255;
  return im;
}

image* mask_from_rows(const std::vector<std::string>& rows) {
  const auto height = static_cast<std::int32_t>(rows.size());
  const auto width = static_cast<std::int32_t>(rows.at(0).size());
  image* im = alloc_image(width, height, 1);
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x)
      im->data[y * std::size_t(width) + x] = rows[y][x] == '#' ? 0 : 255;
  return im;
}

std::vector<std::string> rows_of_mask(const image* mask) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < mask->height; ++y) {
    std::string row;
    for (std::int32_t x = 0; x < mask->width; ++x)
      row +=
          mask->data[std::size_t(y) * std::size_t(mask->width) + std::size_t(x)] == 0 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

std::string write_picture(const std::string& dir, const std::string& name,
                          const std::vector<std::string>& rows) {
  image* im = picture_from_rows(rows);
  const std::string path = dir + "/" + name;
  if (write_image(im, path.c_str()) != 0) std::abort();
  free_image(im);
  return path;
}

// The checksums match, so a reader gets as far as the claimed size; the image data is a few bytes
// whatever that size is.
std::string png_claiming_size(std::uint32_t width, std::uint32_t height, int depth, int type) {
  std::string ihdr = be32(width) + be32(height);
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(type);
  ihdr += std::string(3, '\0');
  const std::string scrap = "\x78\x9c\x63\x00\x00\x00\x01\x00\x01";
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", scrap) +
         png_chunk("IEND", "");
}

// Recounts from the pixels at each level instead of merging levels, as a plain reference. Entry k
// is the number of occupied boxes of side 2^k. With background_around false, what lies outside
// counts as shape, so a shape filling the picture has no edge pixels.
std::vector<std::int64_t> brute_force_counts(const image* mask, bool edge, bool background_around) {
  const std::int64_t w = mask->width, h = mask->height;
  auto shape_at = [&](std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return !background_around;
    return mask->data[y * w + x] == 0;
  };
  // An edge pixel has background on at least one of its four sides; diagonals don't matter. A 6 x
  // 6 block inside a larger picture keeps 36 - 16 = 20.
  auto counted = [&](std::int64_t x, std::int64_t y) {
    if (mask->data[y * w + x] != 0) return false;
    if (!edge) return true;
    return !(shape_at(x - 1, y) && shape_at(x + 1, y) && shape_at(x, y - 1) && shape_at(x, y + 1));
  };
  // The first level whose single box covers the longer side: 16 gives 4, 20 gives 5, 1 gives 0.
  std::int32_t top = 0;
  while ((std::int64_t{1} << top) < std::max(w, h)) ++top;
  std::vector<std::int64_t> counts;
  for (std::int32_t k = 0; k <= top; ++k) {
    // Rounds up, so a partly filled last box counts: width 20 at k = 2 gives (19 >> 2) + 1 = 5
    // columns.
    const std::int64_t columns = ((w - 1) >> k) + 1, rows = ((h - 1) >> k) + 1;
    // One flag per box, so many pixels in a box count once. In a 20 x 20 mask at k = 2, pixel (5,
    // 13) sets flag 3 * 5 + 1 = 16.
    std::vector<bool> occupied(static_cast<std::size_t>(columns * rows));
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x)
        if (counted(x, y)) occupied[static_cast<std::size_t>((y >> k) * columns + (x >> k))] = true;
    counts.push_back(std::count(occupied.begin(), occupied.end(), true));
  }
  return counts;
}
