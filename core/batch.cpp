// The scheduler: threads take the pictures in order, a memory budget admits them, results come
// back in order. Also the budget's default and written sizes, and a listed file's measurement.
#include "core/batch.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/system.h"

namespace {

struct shared_state {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next_claim = 0;   // the next item a thread takes
  bool stopped = false;         // the caller wants no more items
  bool started = false;         // every thread that could start has
  std::size_t working = 0;      // threads 0 .. working - 1 take items; the others end at once
  bool go = false;              // those others have ended: items may start
  std::size_t next_ticket = 0;  // handed out as estimates come back
  std::size_t next_start = 0;   // tickets are admitted in order: this one is next
  std::size_t running = 0;
  std::uint64_t in_use = 0;  // estimated bytes of the running items
  std::vector<std::optional<measurement>> results;
};

void work(shared_state& state, std::size_t thread, std::size_t count, std::uint64_t budget,
          const std::function<std::uint64_t(std::size_t)>& estimate,
          const std::function<measurement(std::size_t)>& measure) {
  {
    std::unique_lock<std::mutex> hold(state.lock);
    state.changed.wait(hold, [&] { return state.started; });
    if (thread >= state.working) return;
    state.changed.wait(hold, [&] { return state.go; });
  }
  for (;;) {
    std::size_t item;
    {
      std::lock_guard<std::mutex> hold(state.lock);
      if (state.next_claim == count || state.stopped) return;
      item = state.next_claim++;
    }
    // May wait (a FIFO for its writer): the queue for the budget is joined after it.
    const std::uint64_t need = estimate(item);
    {
      std::unique_lock<std::mutex> hold(state.lock);
      const std::size_t ticket = state.next_ticket++;
      // A picture larger than the whole budget waits until nothing else runs.
      state.changed.wait(hold, [&] {
        return state.stopped ||
               (state.next_start == ticket &&
                (state.running == 0 || (need <= budget && state.in_use + need <= budget)));
      });
      if (state.stopped) return;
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
               const std::function<bool(std::size_t, measurement&)>& deliver) {
  shared_state state;
  state.results.resize(count);
  const std::size_t threads = std::min(count, static_cast<std::size_t>(std::max(jobs, 1)));
  std::vector<std::thread> workers;
  workers.reserve(threads);
  bool all_started = true;
  try {
    for (std::size_t t = 0; t < threads; ++t)
      workers.emplace_back(work, std::ref(state), t, count, budget, std::cref(estimate),
                           std::cref(measure));
  } catch (const std::system_error&) {
    all_started = false;
  }
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.started = true;
    // Out of threads or of memory for their stacks: half of those that started end at once and
    // leave their memory to the pictures; with none, this thread measures everything first and
    // delivers afterwards.
    state.working = all_started ? workers.size() : std::max<std::size_t>(workers.size() / 2, 1);
  }
  state.changed.notify_all();
  for (std::size_t t = state.working; t < workers.size(); ++t) workers[t].join();
  if (state.working < workers.size()) workers.resize(state.working);
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.go = true;
  }
  state.changed.notify_all();
  if (workers.empty()) work(state, 0, count, budget, estimate, measure);
  for (std::size_t item = 0; item < count; ++item) {
    measurement result;
    {
      std::unique_lock<std::mutex> hold(state.lock);
      state.changed.wait(hold, [&] { return state.results[item].has_value(); });
      result = std::move(*state.results[item]);
      state.results[item].reset();
    }
    if (!deliver(item, result)) {
      {
        std::lock_guard<std::mutex> hold(state.lock);
        state.stopped = true;
      }
      state.changed.notify_all();
      break;
    }
  }
  for (std::thread& worker : workers) worker.join();
}

std::uint64_t default_memory_budget() {
  std::uint64_t budget = physical_memory() / 2;
  if (budget == 0) budget = std::uint64_t{1} << 30;
  // A 32-bit process has at most 2 to 4 GiB of addresses, whatever the machine holds.
  if (sizeof(void*) == 4) budget = std::min(budget, std::uint64_t{3} << 29);
  return budget;
}

bool parse_bytes(const char* text, std::uint64_t& bytes) {
  const char* end = text + std::strlen(text);
  std::uint64_t value = 0;
  const std::from_chars_result r = std::from_chars(text, end, value);
  if (r.ec != std::errc() || r.ptr == text) return false;
  int shift = 0;
  if (r.ptr != end) {
    if (end - r.ptr != 1) return false;
    switch (std::toupper(static_cast<unsigned char>(*r.ptr))) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      case 'T':
        shift = 40;
        break;
      default:
        return false;
    }
  }
  if (value == 0 || value > (UINT64_MAX >> shift)) return false;
  bytes = value << shift;
  return true;
}

std::string folder_error(const std::string& name) {
  // "pics/" and "pics" alike give "pics/*.png".
  std::string folder = name;
  while (folder.size() > 1 && std::strchr(path_separators(), folder.back()) != nullptr &&
         folder.back() != ':')
    folder.pop_back();
  const bool ends_in_separator = std::strchr(path_separators(), folder.back()) != nullptr;
  return "is a folder: give its pictures (" + folder + (ends_in_separator ? "" : "/") +
         "*.png) or a list (find " + folder + " -name '*.png' -print0 | tessimeter-report -0 -)";
}

namespace {

// Names are UTF-8 on every system, Windows too.
bool is_folder(const std::string& name) {
  std::error_code error;
  return std::filesystem::is_directory(std::u8string(name.begin(), name.end()), error);
}

}  // namespace

std::uint64_t estimate_listed_file_bytes(const picture_file* file,
                                         const measure_settings& settings) {
  std::int32_t width = 0, height = 0;
  if (!read_picture_size(file, &width, &height, nullptr)) return 0;
  return static_cast<std::uint64_t>(estimate_peak_bytes(width, height, settings));
}

measurement measure_listed_file(opened_picture file, const std::string& name,
                                const measure_settings& settings, const measure_control& control) {
  measurement result = measure_opened_file(std::move(file), settings, control);
  if (!result.error.empty() && is_folder(name))
    fail_measurement(result, error_kind::folder, folder_error(name));
  return result;
}
