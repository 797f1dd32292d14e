// Work shared out among threads that may fail to start.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

// Runs part(0) .. part(parts - 1) on threads of their own, the first on this one; a part
// whose thread cannot start runs here too.
template <class Part>
void run_parts(std::int64_t parts, const Part& part) {
  std::vector<std::thread> pool;
  std::int64_t started = 1;
  try {
    for (; started < parts; ++started) pool.emplace_back(part, started);
  } catch (...) {
    // Fewer threads: this one takes the parts left.
  }
  part(0);
  for (std::int64_t k = started; k < parts; ++k) part(k);
  for (std::thread& thread : pool) thread.join();
}
