// The scheduler without pictures: order of results, the memory budget, the budget's sizes, and
// the advice for a folder in a list.
#include "core/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(Batch, DeliversInInputOrderWhateverFinishesFirst) {
  constexpr std::size_t count = 60;
  std::vector<int> delays(count);
  std::mt19937 random(7);
  for (int& d : delays) d = static_cast<int>(random() % 3000);
  for (const std::int32_t jobs : {1, 4, 32}) {
    SCOPED_TRACE(jobs);
    std::vector<std::size_t> order;
    run_batch(
        count, jobs, 1000, [](std::size_t) { return 1; },
        [&](std::size_t i) {
          std::this_thread::sleep_for(std::chrono::microseconds(delays[i]));
          measurement m;
          m.width = static_cast<std::int32_t>(i);
          return m;
        },
        [&](std::size_t i, measurement& m) {
          EXPECT_EQ(m.width, static_cast<std::int32_t>(i));
          order.push_back(i);
          return true;
        });
    ASSERT_EQ(order.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
  }
}

TEST(Batch, KeepsWithinTheMemoryBudgetAndRunsAHugePictureAlone) {
  // Item sizes against a budget of 10: the 25 exceeds it and must run with nothing beside it.
  const std::vector<std::uint64_t> sizes = {4, 4, 4, 25, 3, 3, 3, 3, 6, 6, 1, 1, 1, 1, 9, 2};
  std::atomic<std::uint64_t> in_use{0};
  std::atomic<int> running{0};
  std::atomic<bool> over{false};
  std::atomic<bool> not_alone{false};
  std::atomic<int> most{0};
  run_batch(
      sizes.size(), 8, 10, [&](std::size_t i) { return sizes[i]; },
      [&](std::size_t i) {
        const std::uint64_t now = in_use += sizes[i];
        const int together = ++running;
        if (sizes[i] <= 10 && now > 10) over = true;
        if (sizes[i] > 10 && together != 1) not_alone = true;
        int seen = most;
        while (together > seen && !most.compare_exchange_weak(seen, together)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        --running;
        in_use -= sizes[i];
        return measurement{};
      },
      [](std::size_t, measurement&) { return true; });
  EXPECT_FALSE(over);
  EXPECT_FALSE(not_alone);
  EXPECT_GT(most, 1);  // the budget still lets small ones run side by side
}

TEST(Batch, StopsStartingItemsOnceADeliveryFails) {
  for (const std::int32_t jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    std::mutex lock;
    std::condition_variable changed;
    bool refused = false;
    std::size_t before_refusal = 0, after_refusal = 0;
    std::vector<std::size_t> delivered;
    run_batch(
        1000, jobs, 1000, [](std::size_t) { return 1; },
        [&](std::size_t i) {
          std::unique_lock<std::mutex> hold(lock);
          ++(refused ? after_refusal : before_refusal);
          // Items after the refused delivery are held until it has happened, whatever the
          // machine's load; those that start while the refusal is on its way take a while, so
          // that the batch's own lock is free for the refusal to be taken in (some systems'
          // locks let a thread that takes them again and again go first).
          if (i > 2) changed.wait_for(hold, std::chrono::seconds(20), [&] { return refused; });
          hold.unlock();
          if (i > 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return measurement{};
        },
        [&](std::size_t i, measurement&) {
          delivered.push_back(i);
          if (i < 2) return true;
          const std::lock_guard<std::mutex> hold(lock);
          refused = true;
          changed.notify_all();
          return false;
        });
    EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2}));
    // Those already running finish, one a thread; without the stop all 1000 would be measured.
    EXPECT_LE(before_refusal, 3u + static_cast<std::size_t>(jobs));
    EXPECT_LT(after_refusal, 100u);
  }
}

// An estimate that waits (a FIFO's header before its writer comes) holds back no item behind it:
// here item 0's estimate can only return once item 3 has been measured.
TEST(Batch, AnEstimateThatWaitsHoldsBackNoOther) {
  std::mutex lock;
  std::condition_variable changed;
  bool third_measured = false;
  bool waited_in_vain = false;
  std::vector<std::size_t> order;
  run_batch(
      6, 2, 10,
      [&](std::size_t i) -> std::uint64_t {
        if (i != 0) return 4;
        std::unique_lock<std::mutex> hold(lock);
        // A bound only so that a stalled batch fails instead of hanging.
        waited_in_vain =
            !changed.wait_for(hold, std::chrono::seconds(20), [&] { return third_measured; });
        return 4;
      },
      [&](std::size_t i) {
        if (i == 3) {
          const std::lock_guard<std::mutex> hold(lock);
          third_measured = true;
          changed.notify_all();
        }
        return measurement{};
      },
      [&](std::size_t i, measurement&) {
        order.push_back(i);
        return true;
      });
  EXPECT_FALSE(waited_in_vain);
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(Batch, ReadsSizesOfMemory) {
  const std::pair<const char*, std::uint64_t> good[] = {{"1", 1},           {"1000", 1000},
                                                        {"64K", 65536},     {"3m", 3u << 20},
                                                        {"2G", 2ull << 30}, {"1T", 1ull << 40}};
  for (const auto& [text, bytes] : good) {
    std::uint64_t value = 0;
    EXPECT_TRUE(parse_bytes(text, value)) << text;
    EXPECT_EQ(value, bytes) << text;
  }
  for (const char* text :
       {"", "0", "0K", "-1", "1.5G", "1KB", "K", "2 G", "99999999999999999999", "17179869184G"}) {
    std::uint64_t value = 0;
    EXPECT_FALSE(parse_bytes(text, value)) << text;
  }
}

TEST(Batch, FolderAdvice) {
  const std::string advice = " -name '*.png' -print0 | tessimeter-report -0 -)";
  EXPECT_EQ(folder_error("pics"),
            "is a folder: give its pictures (pics/*.png) or a list (find pics" + advice);
  EXPECT_EQ(folder_error("a/pics//"),
            "is a folder: give its pictures (a/pics/*.png) or a list (find a/pics" + advice);
  EXPECT_EQ(folder_error("/"),
            "is a folder: give its pictures (/*.png) or a list (find /" + advice);
}

}  // namespace
