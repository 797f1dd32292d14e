// Test helpers: temporary files, shared fixtures, small pictures. Running the program and making
// the temporary root are in the platform's file (test_support-posix.cpp, test_support-win32.cpp).
#include "testing/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <zlib.h>

#include "analysis/box_counting.h"
#include "analysis/edge.h"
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

std::string be32(std::uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  return s;
}

}  // namespace

std::string png_chunk(const char* type, const std::string& body) {
  const std::string typed = std::string(type, 4) + body;
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return be32(static_cast<std::uint32_t>(body.size())) + typed +
         be32(static_cast<std::uint32_t>(crc));
}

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
  std::istringstream lines(out + "\n" + err);
  bool any = false;
  for (std::string line; std::getline(lines, line);) {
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
  static const temp_root root;
  static int counter = 0;
  const std::string dir = root.path + "/" + std::to_string(counter++);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string test_file(const std::string& relative) {
  return std::string(TESSIMETER_TEST_FILES) + "/" + relative;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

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

std::string png_claiming_size(std::uint32_t width, std::uint32_t height, int depth, int type) {
  std::string ihdr = be32(width) + be32(height);
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(type);
  ihdr += std::string(3, '\0');
  const std::string scrap = "\x78\x9c\x63\x00\x00\x00\x01\x00\x01";
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", scrap) +
         png_chunk("IEND", "");
}

std::vector<std::int64_t> count_like_tessimeter(image* mask, bool edge, mipmap** kept) {
  if (edge) {
    image* edges = edge_image(mask);
    free_image(mask);
    mask = edges;
  }
  image* padded = pad_image(mask);
  free_image(mask);
  mipmap* levels = generate_mipmaps(padded);
  count_boxes(levels);
  std::vector<std::int64_t> counts;
  for (const mipmap* node = levels; node != nullptr; node = node->next)
    counts.push_back(node->count);
  if (kept != nullptr)
    *kept = levels;
  else
    free_mipmaps(levels);
  return counts;
}
