// The scheduler: threads take the pictures in order, a memory budget admits them, results come
// back in order.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "batch/batch.h"

namespace {

struct shared_state {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next_claim = 0;   // the next item a thread takes
  std::size_t next_ticket = 0;  // handed out as estimates come back
  std::size_t next_start = 0;   // tickets are admitted in order: this one is next
  std::size_t running = 0;
  std::uint64_t in_use = 0;  // estimated bytes of the running items
  std::vector<std::optional<measurement>> results;
};

void work(shared_state& state, std::size_t count, std::uint64_t budget,
          const std::function<std::uint64_t(std::size_t)>& estimate,
          const std::function<measurement(std::size_t)>& measure) {
  for (;;) {
    std::size_t item;
    {
      std::lock_guard<std::mutex> hold(state.lock);
      if (state.next_claim == count) return;
      item = state.next_claim++;
    }
    // May wait (a FIFO for its writer): the queue for the budget is joined after it.
    const std::uint64_t need = estimate(item);
    {
      std::unique_lock<std::mutex> hold(state.lock);
      const std::size_t ticket = state.next_ticket++;
      // A picture larger than the whole budget waits until nothing else runs.
      state.changed.wait(hold, [&] {
        return state.next_start == ticket &&
               (state.running == 0 || (need <= budget && state.in_use + need <= budget));
      });
      ++state.next_start;
      ++state.running;
      state.in_use += need;
    }
    state.changed.notify_all();
    measurement result = measure(item);
    {
      std::lock_guard<std::mutex> hold(state.lock);
      --state.running;
      state.in_use -= need;
      state.results[item] = std::move(result);
    }
    state.changed.notify_all();
  }
}

}  // namespace

void run_batch(std::size_t count, std::int32_t jobs, std::uint64_t budget,
               const std::function<std::uint64_t(std::size_t)>& estimate,
               const std::function<measurement(std::size_t)>& measure,
               const std::function<void(std::size_t, measurement&)>& deliver) {
  shared_state state;
  state.results.resize(count);
  const std::size_t threads = std::min(count, static_cast<std::size_t>(std::max(jobs, 1)));
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t)
    workers.emplace_back(work, std::ref(state), count, budget, std::cref(estimate),
                         std::cref(measure));
  for (std::size_t item = 0; item < count; ++item) {
    measurement result;
    {
      std::unique_lock<std::mutex> hold(state.lock);
      state.changed.wait(hold, [&] { return state.results[item].has_value(); });
      result = std::move(*state.results[item]);
      state.results[item].reset();
    }
    deliver(item, result);
  }
  for (std::thread& worker : workers) worker.join();
}
