// Test helpers that use POSIX process control: running the program, the temporary root.
#include "testing/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

// Runs the program under test as a child process whose standard output and error go to files, read
// back after it has ended, so there is no pipe that could fill up and stall it.
extern char** environ;

std::string make_temp_root() {
  // Not const, because mkdtemp writes the name it picks over the X's.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tessimeter-test-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// The iterator's own descriptor is in the count, so a result means something only next to another
// one; -1 where /proc/self/fd can't be opened.
int count_open_files() {
  std::error_code missing;
  std::filesystem::directory_iterator descriptors("/proc/self/fd", missing);
  if (missing) return -1;
  int count = 0;
  for ([[maybe_unused]] const auto& entry : descriptors) ++count;
  return count;
}

program_result run_program_at(const char* program, const std::string& name,
                              const std::vector<std::string>& words,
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
  if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 3 gives 3; death by signal 11 gives 139, as a shell reports it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Output sent to a caller's path is not read back: /dev/full, for one, yields zeros without end.
  if (stdout_path.empty()) result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}
