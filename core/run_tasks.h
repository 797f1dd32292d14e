// Work shared out among threads of a call's own, for the core's long calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Runs task(i, worker) for i in 0 .. count - 1 on up to `threads` threads, each taking the next
// indices; `worker` (below max(threads, 1)) tells the threads apart, for state of their own.
// The first exception any of them throws is thrown here once all have stopped.
template <class Task>
void run_tasks(std::size_t count, unsigned threads, const Task& task) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  std::atomic<bool> failed{false};
  const std::size_t chunk = std::max<std::size_t>(1, count / (64 * std::max(threads, 1U)));
  auto work = [&](std::size_t worker) {
    try {
      // Indices are taken a few at a time: thousands of small tasks would otherwise contend for
      // the counter more than they work.
      for (std::size_t first = next.fetch_add(chunk); first < count && !failed;
           first = next.fetch_add(chunk))
        for (std::size_t i = first; i < std::min(count, first + chunk) && !failed; ++i)
          task(i, worker);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  if (count == 0) return;
  const std::size_t helpers = std::min<std::size_t>(threads == 0 ? 1 : threads, count) - 1;
  std::vector<std::thread> pool;
  try {
    for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(work, i + 1);
  } catch (...) {
    // Too few threads could start: the ones that did and this one finish the work.
  }
  work(0);
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

// A thread's own state, on cache lines of its own: state side by side in one list would be
// written to by several threads at once.
template <class T>
struct alignas(64) own_state {
  T value;
};

// Runs part(0) .. part(parts - 1), each on a thread of its own as far as threads can start.
template <class Part>
void run_parts(std::int64_t parts, const Part& part) {
  if (parts <= 0) return;
  run_tasks(static_cast<std::size_t>(parts), static_cast<unsigned>(parts),
            [&](std::size_t k, std::size_t) { part(static_cast<std::int64_t>(k)); });
}
