// The batch's system calls on POSIX systems: physical memory, terminals, binary streams.
#include <unistd.h>

#include "batch/batch.h"

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

void use_binary_mode(std::FILE*) {}

bool error_stream_is_terminal() {
  return isatty(STDERR_FILENO) != 0;
}

const char* path_separators() {
  return "/";
}
