// Memory tuning for glibc on Linux.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "core/memory.h"

void tune_memory() {
  // Large blocks come from the heap rather than from mmap, and freed ones are not given back:
  // a stage's record then lands in pages that an earlier, released record already faulted in.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void advise_large_block(void* block, std::size_t size) {
  // Transparent huge pages: one fault per 2 MiB instead of one per 4 KiB. Below a few huge
  // pages the advice buys nothing.
  constexpr std::size_t worth_it = std::size_t{8} << 20;
  if (size < worth_it) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + size) / page * page;
  // Only advice: a kernel without huge pages refuses and nothing changes.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
