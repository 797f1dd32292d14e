// Test helpers; running the program uses POSIX process control.
#include "testing/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "images/png_io.h"

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct temp_root {
  std::string path;
  temp_root() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessimeter-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~temp_root() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

temp_root& root() {
  static temp_root r;
  return r;
}

}  // namespace

std::string make_temp_dir() {
  static int counter = 0;
  const std::string dir = root().path + "/" + std::to_string(counter++);
  std::filesystem::create_directories(dir);
  return dir;
}

program_result run_program(const std::string& name, const std::vector<std::string>& words,
                           const std::string& stdout_path) {
  const std::string dir = make_temp_dir();
  const std::string out_path = stdout_path.empty() ? dir + "/stdout" : stdout_path;
  const std::string err_path = dir + "/stderr";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid;
  program_result result;
  if (posix_spawn(&pid, TESSIMETER_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (stdout_path.empty()) result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

std::string shared_file(const std::string& relative) {
  return std::string(TESSIMETER_SHARED_DIR) + "/" + relative;
}

std::string read_file(const std::string& path) {
  return slurp(path);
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
