// The batch's system calls on Windows: physical memory, consoles, binary streams.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "batch/batch.h"

std::uint64_t physical_memory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

void use_binary_mode(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

bool error_stream_is_terminal() {
  return _isatty(_fileno(stderr)) != 0;
}

const char* path_separators() {
  return "/\\:";
}
