// The core's system calls on Windows.
#include <windows.h>

#include "core/system.h"

std::uint64_t physical_memory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

const char* path_separators() {
  return "/\\:";
}
